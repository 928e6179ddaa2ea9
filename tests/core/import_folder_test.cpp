/*
 * Checks the import folder from the raw directory up to the stored setting: listing its library
 * files, resolving a file name inside it, checking a path the user typed, and saving, announcing
 * and reading it back. The first tests call the single steps on temporary folders. The
 * ImportFolderStore tests join them up: set_import_folder writes settings.json,
 * load_library_settings reads it, and listing and reading files work from the loaded value. Their
 * fixture points ProgramData at a temporary folder, so each test starts without stored settings.
 */
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/types.h>

#include <filesystem>
#include <string>
#include <vector>

#include "core/board/import_folder.h"
#include "core/settings/library_settings.h"
#include "core/testing/log_capture.h"
#include "core/settings/settings_file.h"
#include "support/temp_dir.h"

namespace keltro::core {
namespace {

namespace fs = std::filesystem;
using test::ScopedEnv;
using test::TempDir;
using test::write_text;

// Keeps the listing's order, so one comparison checks both which files were kept and how they were
// sorted.
std::vector<std::string> names_of(const ImportFolderListing& listing) {
  std::vector<std::string> names;
  for (const auto& file : listing.files) names.push_back(file.name);
  return names;
}

// Sets access and modification time alike. A failed ASSERT here ends this helper only; the calling
// test goes on.
void set_modified(const fs::path& file, time_t seconds, long nanoseconds) {
  struct timespec times[2] = {{seconds, nanoseconds}, {seconds, nanoseconds}};
  ASSERT_EQ(::utimensat(AT_FDCWD, file.c_str(), times, 0), 0);
}

TEST(ImportFolderListing, KeepsOnlyRegularLibraryFilesInCaseInsensitiveOrder) {
  TempDir dir;
  write_text(dir / "B.json", "{}");
  write_text(dir / "a.JSON", "[1, 2]");
  write_text(dir / "notes.txt", "");
  // A bare suffix with no name before it is not a library file, and neither is "json" without the
  // dot.
  write_text(dir / ".json", "");
  write_text(dir / "json", "");
  fs::create_directory(dir / "x.json");
  write_text(dir / "target.txt", "{\"columns\": []}");
  // A link is judged by its target but listed under its own name: c.json is kept although
  // target.txt has another suffix. The dangling link below has no target and drops out.
  fs::create_symlink(dir / "target.txt", dir / "c.json");
  fs::create_symlink(dir / "missing.txt", dir / "dangling.json");
  // Opening a pipe that has no writer would block, so the listing has to tell it apart from a
  // regular file without a blocking open.
  ASSERT_EQ(::mkfifo((dir / "pipe.json").c_str(), 0600), 0);
  write_text(dir / "bad\xFFname.json", "");  // name not valid UTF-8
  write_text(dir / "d.json", "");
  write_text(dir / "D.json", "");  // differs from d.json only in case: raw byte order

  auto listing = list_library_files(dir.path().string());
  ASSERT_TRUE(listing) << listing.error();
  // Case is ignored first, which puts a.JSON before B.json; by bytes alone the capital B would
  // come first.
  EXPECT_EQ(names_of(*listing), (std::vector<std::string>{"a.JSON", "B.json", "c.json", "D.json", "d.json"}));
  EXPECT_FALSE(listing->truncated);
  EXPECT_EQ(listing->path, dir.path().string());
  // "[1, 2]" is six bytes long.
  EXPECT_EQ(listing->files[0].size, 6u);
  EXPECT_EQ(listing->files[2].size, 15u);  // the link's target
}

TEST(ImportFolderListing, ModifiedTimeInMillisecondsAndLeftOutBefore1970) {
  TempDir dir;
  write_text(dir / "new.json", "");
  write_text(dir / "old.json", "");
  // 1,700,000,000 s and 123,456,789 ns make 1,700,000,000,123 ms; the part below a millisecond is
  // dropped.
  set_modified(dir / "new.json", 1'700'000'000, 123'456'789);
  // One day before 1970. The file stays in the listing and just its time is left empty.
  set_modified(dir / "old.json", -86'400, 0);

  auto listing = list_library_files(dir.path().string());
  ASSERT_TRUE(listing) << listing.error();
  ASSERT_EQ(listing->files.size(), 2u);
  EXPECT_EQ(listing->files[0].modified, 1'700'000'000'123u);
  EXPECT_EQ(listing->files[1].modified, std::nullopt);

  EXPECT_EQ(listing->files[1].name, "old.json");
  EXPECT_EQ(listing->files[1].size, 0u);
}

TEST(ImportFolderListing, CutsToFiveHundredInSortOrder) {
  TempDir dir;
  // Created in reverse so that the folder's own order is not the answer.
  for (int i = 500; i >= 0; --i) write_text(dir / fmt::format("lib-{:03}.json", i), "");
  auto listing = list_library_files(dir.path().string());
  ASSERT_TRUE(listing) << listing.error();
  EXPECT_TRUE(listing->truncated);
  // Sorting has to come before cutting: the file dropped must be lib-500.json, the last by name
  // and not the last one found.
  ASSERT_EQ(listing->files.size(), 500u);
  EXPECT_EQ(listing->files.front().name, "lib-000.json");
  EXPECT_EQ(listing->files.back().name, "lib-499.json");

  // With exactly 500 files left nothing is cut, so the flag has to be false at the limit itself.
  fs::remove(dir / "lib-500.json");
  listing = list_library_files(dir.path().string());
  ASSERT_TRUE(listing);
  EXPECT_FALSE(listing->truncated);
  EXPECT_EQ(listing->files.size(), 500u);
}

TEST(ImportFolderListing, FolderThatIsMissingOrNotAFolder) {
  TempDir dir;
  write_text(dir / "file.json", "");
  ASSERT_EQ(::mkfifo((dir / "pipe").c_str(), 0600), 0);
  // The last case has a zero byte after the path of a real folder. Passed on as a C string it
  // would end there and list that folder, so it has to be refused. The explicit length 2 keeps the
  // zero byte in the string.
  const struct {
    std::string folder;
    std::string description;
  } cases[] = {
      {(dir / "gone").string(), "No such file or directory"},
      {(dir / "file.json").string(), "Not a directory"},
      {(dir / "pipe").string(), "Not a directory"},  // refused without blocking
      {dir.path().string() + std::string("\0x", 2), "Invalid argument"},
  };
  for (const auto& c : cases) {
    auto listing = list_library_files(c.folder);
    ASSERT_FALSE(listing) << c.folder;
    // The message starts with the folder exactly as given, followed by the system's own error
    // text.
    EXPECT_EQ(listing.error(), c.folder + ": " + c.description);
  }
}

TEST(ImportFolderOrder, FullLowerCaseThenBytes) {
  // Some pairs appear both ways round, and equal names are not less than each other: sorting needs
  // a strict order. É and é lower to the same text, so their bytes decide, C3 89 before C3 A9.
  const struct {
    std::string a, b;
    bool less;
  } cases[] = {
      {"alpha.json", "Beta.json", true},
      {"Beta.json", "alpha.json", false},
      {"eric.json", "Émile.json", true},   // é sorts after every ASCII letter
      {"Émile.json", "émile.json", true},  // same lower case: raw bytes
      {"émile.json", "Émile.json", false},
      {"ΟΔΟΣ.json", "οδοσ.json", true},    // final sigma lowers to ς, after σ
      {"same.json", "same.json", false},
  };
  for (const auto& c : cases) EXPECT_EQ(library_file_name_less(c.a, c.b), c.less) << c.a << " < " << c.b;
}

TEST(ImportFolderFileName, RefusesEveryNameThatCouldLeaveTheFolder) {
  TempDir dir;
  // The files really exist, so a refusal below is about the form of the name and not about a
  // missing file.
  fs::create_directory(dir / "sub");
  write_text(dir / "sub" / "x.json", "{}");
  write_text(dir / "x.json", "{}");
  write_text(dir / "x.txt", "{}");
  // Backslashes and drive letters are refused as well, though Linux allows them in file names. The
  // name with a zero byte ends in .json as a string, but a system call would see just "x".
  const std::string refused[] = {
      "..\\x.json", "../x.json", "sub\\x.json", "sub/x.json", "C:x.json", "C:\\x.json", "/x.json",
      "x.txt", ".json", "json", "", ".", "..", std::string("x\0.json", 7), "x.json\\", "x.json/",
  };
  for (const auto& name : refused) {
    auto path = resolve_import_file_name(dir.path().string(), name);
    ASSERT_FALSE(path) << name;
    EXPECT_EQ(path.error(), name + ": not a library file of the import folder");
  }
}

TEST(ImportFolderFileName, ResolvesRegularFilesAndNamesWhatFailed) {
  TempDir dir;
  write_text(dir / "X.JSON", "{}");
  write_text(dir / "target", "{}");
  fs::create_symlink(dir / "target", dir / "link.json");
  fs::create_directory(dir / "folder.json");
  ASSERT_EQ(::mkfifo((dir / "pipe.json").c_str(), 0600), 0);
  const auto folder = dir.path().string();

  // The suffix matches in any case, and the returned path keeps the spelling of the name.
  auto path = resolve_import_file_name(folder, "X.JSON");
  ASSERT_TRUE(path) << path.error();
  EXPECT_EQ(*path, dir / "X.JSON");
  EXPECT_TRUE(resolve_import_file_name(folder, "link.json"));

  // A missing file gives the system's error text, while something that exists but is not a regular
  // file gives "not a file". The messages name the file alone, without its folder.
  const struct {
    std::string name, error;
  } failures[] = {
      {"y.json", "y.json: No such file or directory"},
      {"folder.json", "folder.json: not a file"},
      {"pipe.json", "pipe.json: not a file"},
  };
  for (const auto& f : failures) {
    auto failed = resolve_import_file_name(folder, f.name);
    ASSERT_FALSE(failed) << f.name;
    EXPECT_EQ(failed.error(), f.error);
  }
}

TEST(ImportFolderCheck, TrimsClearsAndRefusesPathsThatAreNotFolders) {
  TempDir dir;
  write_text(dir / "file.txt", "");
  fs::create_symlink(dir.path(), dir / "link");
  const auto root = dir.path().string();
  // An empty optional means no folder. A missing, empty or blank request all lead to it and count
  // as success, not as an error.
  const std::optional<std::string> none;
  // Errors quote the trimmed text: " C:Imports " is reported as "C:Imports". Paths that do not
  // start at the root are refused for their form, and full paths are then looked up on disk. A
  // link to a folder passes and is kept as typed, not replaced by its target.
  const struct {
    std::optional<std::string> requested;
    Result<std::optional<std::string>> expected;
  } cases[] = {
      {" \t" + root + " \u00a0", root},
      {root + "/link", root + "/link"},
      {none, none},
      {"", none},
      {" \t ", none},
      {"C:\\Imports", fail("C:\\Imports: not a full path — the import folder has to be given from the drive on")},
      {" C:Imports ", fail("C:Imports: not a full path — the import folder has to be given from the drive on")},
      {"\\Imports", fail("\\Imports: not a full path — the import folder has to be given from the drive on")},
      {"imports/x", fail("imports/x: not a full path — the import folder has to be given from the drive on")},
      {root + "/Missing", fail("{}/Missing: no such folder on this computer", root)},
      {root + "/file.txt", fail("{}/file.txt: no such folder on this computer", root)},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(check_import_folder({c.requested}), c.expected) << c.requested.value_or("(none)");
  }
}

TEST(LibrarySettingsValue, ReadsEveryStoredFormAndWritesImportPath) {
  using nlohmann::json;
  const std::optional<std::string> none;
  // A path is read from an object with the key importPath or from an array of exactly one string.
  // Other shapes and wrong types give no path and no error, so an odd settings file does not stop
  // loading. json("/srv/imports") is a JSON string, not parsed text, and a bare string is not
  // accepted.
  const struct {
    json section;
    std::optional<std::string> path;
  } cases[] = {
      {json::parse(R"({"importPath": "/srv/imports"})"), "/srv/imports"},
      {json::parse(R"({"importPath": "  /srv/imports "})"), "  /srv/imports "},  // taken unchanged
      {json::parse(R"({"importPath": null, "other": 1})"), none},
      {json::parse(R"({"ImportPath": "/srv"})"), none},  // key matched exactly
      {json::parse(R"({})"), none},
      {json::parse(R"({"importPath": ""})"), none},
      {json::parse(R"({"importPath": 5})"), none},
      {json::parse(R"(["/srv/imports"])"), "/srv/imports"},
      {json::parse(R"([null])"), none},
      {json::parse(R"([])"), none},
      {json::parse(R"(["/a", "/b"])"), none},
      {json::parse(R"([true])"), none},
      {json(nullptr), none},
      {json("/srv/imports"), none},
      {json(3), none},
      {json(true), none},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(library_settings_from_value(c.section).import_path, c.path) << c.section.dump();
  }
  EXPECT_EQ(library_settings_to_value({"/srv/imports"}).dump(), R"({"importPath":"/srv/imports"})");
  // Having no folder is written out as null; the key is not left out.
  EXPECT_EQ(library_settings_to_value({}).dump(), R"({"importPath":null})");
}

// A data folder of its own and an import folder beside it.
class ImportFolderStore : public ::testing::Test {
 protected:
  // Has to stay the first member: members are initialised in the order they are declared, and the
  // ones below build their paths from it.
  TempDir temp;
  ScopedEnv program_data{"ProgramData", (temp / "data").string()};
  // Where the settings code puts its file under ProgramData. Tests read, overwrite or block this
  // path directly, so it has to match that location.
  fs::path settings_file = temp / "data" / "Pendrawick" / "Quorvalen" / "Keltro" / "settings.json";
  fs::path imports = temp / "imports";

  // The data folder is not created here, so the first save of a test has to make its own folders.
  void SetUp() override { fs::create_directory(imports); }
  // Writes the setting without the checks of set_import_folder, so a test can store a path that
  // set_import_folder would refuse.
  void store_import_path(const nlohmann::json& path) {
    ASSERT_TRUE(save_settings_section({{"library", {{"importPath", path}}}}));
  }
};

TEST_F(ImportFolderStore, LoadsAndSavesTheLibrarySection) {
  EXPECT_EQ(load_library_settings(), LibrarySettings{});  // no settings.json
  ASSERT_TRUE(save_settings_section({{"ui", {{"show_mixer", false}}}}));
  ASSERT_TRUE(save_library_settings({imports.string()}));
  EXPECT_EQ(load_library_settings().import_path, imports.string());
  EXPECT_EQ(read_settings()["ui"]["show_mixer"], false);  // other sections kept
  // Saving the default value clears the stored path, and the line below finds null under the key.
  ASSERT_TRUE(save_library_settings({}));
  EXPECT_EQ(read_settings()["library"], nlohmann::json::parse(R"({"importPath": null})"));

  fs::create_directories(settings_file.parent_path());
  // Valid JSON, but not an object at the top: loading falls back to the default settings.
  write_text(settings_file, R"(["not", "an", "object"])");
  EXPECT_EQ(load_library_settings(), LibrarySettings{});
}

TEST_F(ImportFolderStore, SetStoresLogsAndAnnouncesOrChangesNothing) {
  // Declared before the sink, whose lambda holds a reference to it.
  std::vector<BoardEvent> sent;
  auto sink = make_board_event_sink([&](BoardEvent event) { sent.push_back(std::move(event)); });
  LogCapture log;
  const auto target = "keltro_core::import_folder";
  const auto folder = imports.string();

  // The surrounding spaces are trimmed once, and the same clean path then has to appear in the
  // result, the file, the log and the event.
  auto stored = set_import_folder({" \t" + folder + "  "}, sink);
  ASSERT_TRUE(stored) << stored.error();
  EXPECT_EQ(stored->import_path, folder);
  EXPECT_EQ(load_library_settings().import_path, folder);
  EXPECT_TRUE(log.contains(spdlog::level::info, target, "library: import folder " + folder));
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0], BoardEvent(board_event::LibrarySettings{{folder}}));

  // Refused paths: settings.json, the log and the front-end stay as they were.
  const auto before = test::read_text(settings_file);
  log.clear();
  for (const std::string& bad : {std::string("C:Imports"), std::string("\\Imports"), (temp / "Missing").string()}) {
    EXPECT_FALSE(set_import_folder({bad}, sink)) << bad;
  }
  EXPECT_EQ(test::read_text(settings_file), before);
  EXPECT_TRUE(log.records().empty());
  EXPECT_EQ(sent.size(), 1u);

  // The same folder again goes through every step.
  ASSERT_TRUE(set_import_folder({folder}, sink));
  // There is no shortcut for an unchanged value: a second event goes out.
  EXPECT_EQ(sent.size(), 2u);

  // No path at all and a path of nothing but white space, here with U+3000, clear the setting in
  // the same way.
  for (const std::optional<std::string>& cleared : {std::optional<std::string>(), std::optional<std::string>(" \u3000 ")}) {
    log.clear();
    stored = set_import_folder({cleared}, sink);
    ASSERT_TRUE(stored) << stored.error();
    EXPECT_EQ(*stored, LibrarySettings{});
    EXPECT_EQ(read_settings()["library"], nlohmann::json::parse(R"({"importPath": null})"));
    EXPECT_TRUE(log.contains(spdlog::level::info, target, "library: import folder cleared"));
    EXPECT_EQ(sent.back(), BoardEvent(board_event::LibrarySettings{{}}));
  }
  // One event for the first folder, one for its repeat and two for the clears; the refused paths
  // added none.
  EXPECT_EQ(sent.size(), 4u);
}

TEST_F(ImportFolderStore, SetFailsWithTheWriteErrorWhenSettingsCannotBeStored) {
  std::vector<BoardEvent> sent;
  auto sink = make_board_event_sink([&](BoardEvent event) { sent.push_back(std::move(event)); });
  // A folder where settings.json should be: the rename over it fails.
  fs::create_directories(settings_file);
  auto stored = set_import_folder({imports.string()}, sink);
  ASSERT_FALSE(stored);
  // The message has to name the file that could not be written.
  EXPECT_NE(stored.error().find(settings_file.string()), std::string::npos) << stored.error();
  // The event may go out only after a successful save, or listeners would show a folder that was
  // not stored.
  EXPECT_TRUE(sent.empty());
}

TEST_F(ImportFolderStore, ListsAndReadsFilesOfTheStoredFolder) {
  const std::string no_folder = "no import folder is set — choose one in Configuration → System → Library";
  // With no folder stored, listing and reading fail with the same advice to the user.
  EXPECT_EQ(list_import_folder(load_library_settings()), fail(no_folder));
  EXPECT_EQ(import_folder_file(load_library_settings(), "a.json"), fail(no_folder));

  write_text(imports / "Show.JSON", "\xEF\xBB\xBF{\"columns\": []}");
  // E9 is é in Latin-1, but in UTF-8 it opens a longer sequence that does not follow. The listing
  // does not look at contents, so the file still shows up there and is refused when read.
  write_text(imports / "latin1.json", "{\"name\": \"caf\xE9\"}");
  store_import_path(imports.string());
  // Loaded once and used for the rest of the test, so the calls below work from this value even
  // after the folder is gone.
  auto settings = load_library_settings();

  auto listing = list_import_folder(settings);
  ASSERT_TRUE(listing) << listing.error();
  // Ignoring case puts l before S; byte order would put the capital first.
  EXPECT_EQ(names_of(*listing), (std::vector<std::string>{"latin1.json", "Show.JSON"}));

  // The byte order mark at the start is handed on, so whoever parses the text has to deal with it.
  EXPECT_EQ(import_folder_file(settings, "Show.JSON"), "\xEF\xBB\xBF{\"columns\": []}");  // text unchanged
  EXPECT_EQ(import_folder_file(settings, "latin1.json"), fail("not a text file: a library is JSON in UTF-8"));
  EXPECT_EQ(import_folder_file(settings, "../Show.JSON"),
            fail("../Show.JSON: not a library file of the import folder"));

  // The folder is not checked again: a folder removed since answers per name.
  fs::remove_all(imports);
  EXPECT_EQ(import_folder_file(settings, "Show.JSON"), fail("Show.JSON: No such file or directory"));
  EXPECT_EQ(list_import_folder(settings), fail("{}: No such file or directory", imports.string()));
}

TEST_F(ImportFolderStore, DialogFolderOnlyWhileTheFolderExists) {
  EXPECT_EQ(import_dialog_folder(), std::nullopt);
  store_import_path(imports.string());
  EXPECT_EQ(import_dialog_folder(), imports.string());
  write_text(temp / "file.txt", "");
  // The path exists but is a file, so the dialog gets no folder to start in.
  store_import_path((temp / "file.txt").string());
  EXPECT_EQ(import_dialog_folder(), std::nullopt);
  store_import_path(imports.string());
  // Removed after it was stored: the folder is looked up on each call, not just when it is set.
  // This remove works on a folder only while it is empty, as it is here.
  fs::remove(imports);
  EXPECT_EQ(import_dialog_folder(), std::nullopt);
}

}  // namespace
}  // namespace keltro::core
