/*
 * Checks how the data folder is found and how JSON files in it are read, written and cleared of
 * leftovers. Most tests run in a fixture whose folder does not exist at first, so a test creates
 * it where it needs one in place. Reads answer in two layers: an error outside, and an empty
 * optional inside when the file is absent. Writes go to a temporary file named after the target
 * and the process id and are then renamed, and the tests on failures, planted links and dead
 * processes all rest on that name.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "core/settings/data_dir.h"
#include "core/settings/json_file.h"
#include "core/testing/log_capture.h"
#include "core/platform/unicode.h"
#include "core/settings/stale_temporaries.h"
#include "support/data_folder.h"
#include "support/temp_dir.h"
#include "support/unwritable_folder.h"

namespace keltro::core {
namespace {

using test::read_text;
using test::ScopedEnv;
using test::write_text;
namespace fs = std::filesystem;

// TEST_F makes each test body a class derived from this one, so protected inheritance is enough
// for it to use dir and temp by name. Calls that take no path, such as read_library_file(), are
// expected to work on dir.
class DataFolder : public ::testing::Test, protected test::TempDataFolder {};

TEST(DataDir, ProgramDataThenXdgThenHome) {
  struct Case {
    std::optional<std::string> program_data, xdg, home;
    std::string expected_base;
  };
  // A base that cannot be used is passed over, not reported. An ill-formed or empty ProgramData
  // falls through to /x, and the relative XDG path falls through to HOME, where .local/share is
  // added.
  const Case cases[] = {
      {"/srv/pd", "/x", "/h", "/srv/pd"},
      {std::string("/srv/\xFF"), "/x", "/h", "/x"},  // not valid UTF-8
      {"", "/x", "/h", "/x"},
      {std::nullopt, "relative/xdg", "/h", "/h/.local/share"},
      {std::nullopt, std::nullopt, "/h", "/h/.local/share"},
  };
  for (const auto& c : cases) {
    // The guards live for one pass of the loop. data_dir() has to look at the environment on each
    // call: a base remembered from the first row, /srv/pd, would fail the second, which expects
    // /x.
    ScopedEnv pd("ProgramData", c.program_data), xdg("XDG_DATA_HOME", c.xdg), home("HOME", c.home);
    EXPECT_EQ(data_dir(), fs::path(c.expected_base) / "Pendrawick" / "Quorvalen" / "Keltro");
  }
}

TEST_F(DataFolder, ReadTellsAbsentUnreadableAndDamagedApart) {
  fs::create_directories(dir);
  auto file = dir / "f.json";
  auto as_text = [](const std::string& s) { return s; };
  struct Case {
    std::string content;
    std::optional<std::string> value_dump;  // none: a parse error is expected
  };
  const std::string bom = "\xEF\xBB\xBF";
  // Leading byte order marks are skipped even when repeated, but marks with nothing after them
  // fail like an empty file. Text behind the value is an error, also when a NUL hides it from the
  // lexer. The last two rows sit on both sides of the depth limit: kMaxJsonNesting arrays are
  // read, one more is refused.
  const Case cases[] = {
      {bom + bom + bom + "{\"a\": 1}", R"({"a":1})"},
      {bom + bom, std::nullopt},
      {" [1, \"x\"] \n", R"([1,"x"])"},
      {"{\"a\": 1} x", std::nullopt},
      {"{\"a\": 1}" + std::string(1, '\0') + "x", std::nullopt},  // the reader's lexer ends its input at a NUL
      {"", std::nullopt},
      {"{\"a\": \"\xFF\"}", std::nullopt},  // ill-formed UTF-8 in a string
      {std::string(kMaxJsonNesting + 1, '[') + std::string(kMaxJsonNesting + 1, ']'), std::nullopt},
      {std::string(kMaxJsonNesting, '[') + std::string(kMaxJsonNesting, ']'),
       std::string(kMaxJsonNesting, '[') + std::string(kMaxJsonNesting, ']')},
  };
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    const auto& c = cases[i];
    write_text(file, c.content);
    auto read = read_json_file(file);
    if (c.value_dump) {
      // Both layers must hold before the value is touched. error() is taken only when the outer
      // one failed, so the message stays empty if the file was wrongly reported absent.
      ASSERT_TRUE(read && *read) << i << ": " << (read ? "" : read.error());
      EXPECT_EQ((*read)->dump(), *c.value_dump);
    } else {
      ASSERT_FALSE(read) << i;
      EXPECT_TRUE(read.error().starts_with(as_text("parse " + file.string() + ": "))) << read.error();
    }
  }

  // An absent file is a success without a value, which lets callers fall back to defaults without
  // reading error texts.
  auto missing = read_json_file(dir / "missing.json");
  ASSERT_TRUE(missing);
  EXPECT_FALSE(*missing);

  fs::create_directory(dir / "folder.json");
  // load_json_file() gives an error with a kind beside its text, where read_json_file() gives the
  // text alone.
  auto folder = load_json_file(dir / "folder.json");
  ASSERT_FALSE(folder);
  EXPECT_EQ(folder.error().kind, JsonFileError::Kind::read);
  EXPECT_EQ(folder.error().text, "read " + (dir / "folder.json").string() + ": Is a directory");

  // A FIFO is refused at once instead of blocking the reader.
  ASSERT_EQ(::mkfifo((dir / "fifo.json").c_str(), 0600), 0);
  auto fifo = read_json_file(dir / "fifo.json");
  ASSERT_FALSE(fifo);
  EXPECT_EQ(fifo.error(), "read " + (dir / "fifo.json").string() + ": not a regular file");

  // A link to nothing is unreadable, not absent; so is a file too large to
  // be a data file (sparse: it takes no disk), refused before it is read.
  fs::create_symlink(dir / "unmounted" / "f.json", dir / "link.json");
  EXPECT_EQ(read_json_file(dir / "link.json").error(),
            "read " + (dir / "link.json").string() + ": symbolic link to a missing file");
  write_text(dir / "huge.json", "[]");
  // Growing the valid "[]" to one byte over the limit leaves size as the reason for the refusal.
  fs::resize_file(dir / "huge.json", kMaxDataFileBytes + 1);
  EXPECT_EQ(read_json_file(dir / "huge.json").error(), "read " + (dir / "huge.json").string() + ": larger than 64 MiB");
}

TEST_F(DataFolder, LibraryFallsBackToBoardJsonWithInfoLine) {
  LogCapture capture;
  auto none = read_library_file();
  ASSERT_TRUE(none);
  EXPECT_FALSE(*none);
  // With neither file there, the result is empty and nothing is logged; the info line belongs to
  // the fallback alone.
  EXPECT_TRUE(capture.records().empty());

  fs::create_directories(dir);
  write_text(dir / "board.json", R"({"from": "board"})");
  auto board = read_library_file();
  ASSERT_TRUE(board && *board);
  EXPECT_EQ((**board)["from"], "board");
  EXPECT_TRUE(capture.contains(spdlog::level::info, "keltro_core::config",
                               "library.json not found — reading " + (dir / "board.json").string() +
                                   " (pre-rename install)"));

  // board.json is still in place, so this shows that library.json wins when both exist.
  write_text(dir / "library.json", R"({"from": "library"})");
  auto library = read_library_file();
  ASSERT_TRUE(library && *library);
  EXPECT_EQ((**library)["from"], "library");
}

TEST(PrettyJson, SortedTwoSpaceFormAndRefusals) {
  // nlohmann turns a brace list of pairs that start with a string into an object. The empty
  // containers need their named makers, as bare braces would give null.
  nlohmann::json value = {{"b", 1}, {"a", {{"d", nlohmann::json::array()}, {"c", nlohmann::json::object()}}}};
  auto text = to_pretty_json(value);
  ASSERT_TRUE(text);
  EXPECT_EQ(*text,
            "{\n"
            "  \"a\": {\n"
            "    \"c\": {},\n"
            "    \"d\": []\n"
            "  },\n"
            "  \"b\": 1\n"
            "}");
  // Keys in byte order, not by locale or code point tricks.
  EXPECT_EQ(*to_pretty_json({{"\xC3\xA9", 1}, {"Z", 2}, {"a", 3}}), "{\n  \"Z\": 2,\n  \"a\": 3,\n  \"\xC3\xA9\": 1\n}");

  for (double bad : {std::numeric_limits<double>::infinity(), -std::numeric_limits<double>::infinity(),
                     std::numeric_limits<double>::quiet_NaN()}) {
    // This builds an object whose "cards" is an array of one object. The error names the key
    // nearest to the number, not the path to it. nlohmann's own dump() would write null here and
    // lose the value silently.
    nlohmann::json board = {{"cards", {{{"position", bad}}}}};
    auto refused = to_pretty_json(board);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), "non-finite number in \"position\" cannot be written as JSON");
  }
  EXPECT_FALSE(to_pretty_json(nlohmann::json("bad \xFF")));
}

TEST_F(DataFolder, WriteCreatesFoldersPrivatelyAndLogs) {
  LogCapture capture;
  auto target = dir / "settings.json";
  // The folder is deliberately not created first: the write has to make it and its parents.
  ASSERT_TRUE(write_json_atomic(target, {{"x", 1}}));
  EXPECT_EQ(read_text(target), "{\n  \"x\": 1\n}");
  EXPECT_TRUE(capture.contains(spdlog::level::info, "keltro_core::config", "saved " + target.string()));
  struct stat info {};
  ASSERT_EQ(::stat(target.c_str(), &info), 0);
  // The mask drops the file type bits. The exact modes matter, since the default ones would
  // usually let other users read the file and list the folder.
  EXPECT_EQ(info.st_mode & 0777, 0600u);
  ASSERT_EQ(::stat(dir.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0700u);
  EXPECT_FALSE(fs::exists(temporary_path_for(target)));
  // The process id keeps two processes that save the same file off each other's temporary, and it
  // tells the later cleanup whose file it is.
  EXPECT_EQ(temporary_path_for(target).filename(), fmt::format("settings.json.{}.tmp", ::getpid()));

  auto no_parent = write_atomic("library.json", "x");
  ASSERT_FALSE(no_parent);
  EXPECT_EQ(no_parent.error(), "library.json: no parent directory");
}

TEST_F(DataFolder, FailedRenameKeepsOldContentAndRemovesItsTemporary) {
  // A folder at the target makes the final rename fail after the temporary has been written. The
  // entry inside it shows that the old content was left alone.
  fs::create_directories(dir / "library.json" / "inside");
  auto failed = write_library_file({{"v", 2}});
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error(), "rename to " + (dir / "library.json").string() + ": Is a directory");
  // Gone with the failure, so that a later write on a folder where it could
  // not be removed reports its own cause, not "File exists".
  auto temporary = temporary_path_for(dir / "library.json");
  EXPECT_FALSE(fs::exists(temporary));
  EXPECT_TRUE(fs::is_directory(dir / "library.json" / "inside"));

  // The folder then refuses every new file (immutable, which holds for root
  // too): the next write names that cause.
  {
    // The guard has to end with this block, because the removal and the write below need a folder
    // that accepts changes. Where set() cannot make the folder unwritable, the check is skipped.
    test::UnwritableFolder folder(dir);
    if (folder.set()) {
      auto refused = write_library_file({{"v", 3}});
      ASSERT_FALSE(refused);
      EXPECT_EQ(refused.error(), "create " + temporary.string() + ": Operation not permitted");
    }
  }

  fs::remove_all(dir / "library.json");
  ASSERT_TRUE(write_library_file({{"v", 3}}));
  EXPECT_EQ(read_text(dir / "library.json"), "{\n  \"v\": 3\n}");
  EXPECT_FALSE(fs::exists(temporary));
}

TEST_F(DataFolder, StaleTemporaryLinkIsReplacedNeverFollowed) {
  fs::create_directories(dir);
  auto victim = temp / "victim.txt";
  write_text(victim, "keep me");
  auto target = dir / "library.json";
  // The temporary's name can be known in advance, so a link may already sit there. Opening it in
  // the ordinary way would empty the victim and write "new" into it.
  fs::create_symlink(victim, temporary_path_for(target));
  ASSERT_TRUE(write_atomic(target, "new"));
  EXPECT_EQ(read_text(victim), "keep me");
  EXPECT_EQ(read_text(target), "new");
  // A rename moves a link as it is, so a writer that kept the planted link would have turned the
  // target into a link to the victim.
  EXPECT_FALSE(fs::is_symlink(target));
}

TEST_F(DataFolder, FolderInTheWayIsACreateError) {
  fs::create_directories(temp / "Pendrawick");
  // A plain file takes the place of one of the parents of dir. The error still names the whole
  // folder that was wanted, not the part in the way.
  write_text(temp / "Pendrawick" / "Quorvalen", "a file where a folder belongs");
  auto failed = write_library_file(nlohmann::json::object());
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error(), "create " + dir.string() + ": Not a directory");
}

// A file saved in another encoding: the parser quotes the bytes it stopped
// at, and the error text must still be UTF-8, for it is sent on as JSON.
TEST_F(DataFolder, ParseErrorOfAFileInAnotherEncodingIsValidUtf8) {
  fs::create_directories(dir);
  const std::string contents[] = {
      "{\"name\": \"caf\xE9\"}",                  // Latin-1 inside a string
      "\xFF\xFE{",                                // UTF-16 with its mark
      "{\"a\": 1} \xC3",                           // a cut sequence after the value
  };
  for (const auto& content : contents) {
    write_text(dir / "library.json", content);
    auto read = read_library_file();
    ASSERT_FALSE(read);
    EXPECT_TRUE(read.error().starts_with("parse " + (dir / "library.json").string() + ": ")) << read.error();
    EXPECT_TRUE(is_valid_utf8(read.error())) << read.error();
    // dump() throws on ill-formed UTF-8 by default, so this repeats the check above with the
    // library that will carry the text.
    EXPECT_NO_THROW((void)nlohmann::json(read.error()).dump());
  }
}

// The temporary files of a process killed while saving are removed, those of
// this process and of running ones are not, and nothing is followed.
TEST_F(DataFolder, StaleTemporariesOfDeadProcessesAreRemoved) {
  fs::create_directories(dir);
  // Gives the id of a process that has run and ended. The wait matters: until it is reaped, an
  // ended child keeps its id and still looks alive to a signal probe.
  auto dead_pid = [] {
    const pid_t child = ::fork();
    // _exit() skips the exit handlers and the buffered output that the child copied from the test
    // program.
    if (child == 0) ::_exit(0);
    ::waitpid(child, nullptr, 0);
    return std::to_string(child);
  };
  // The plain file and the link both use the name library.json.<id>.tmp, so they need different
  // ids.
  const std::string dead = dead_pid(), dead_link = dead_pid(), dead_folder = dead_pid();
  const std::string own = std::to_string(::getpid());
  auto victim = temp / "victim.txt";
  write_text(victim, "keep me");

  write_text(dir / ("library.json." + dead + ".tmp"), "half a library");
  write_text(dir / ("settings.json." + dead + ".tmp"), "half the settings");
  fs::create_symlink(victim, dir / ("library.json." + dead_link + ".tmp"));
  fs::create_directory(dir / ("settings.json." + dead_folder + ".tmp"));
  // Apart from the first three, each name breaks the pattern of file name, digits and .tmp in one
  // place: a letter among the digits, no digits, a prefix, a suffix.
  const std::vector<std::string> kept = {
      "library.json." + own + ".tmp",  // this process may be writing it
      "settings.json.1.tmp",           // a running process
      "board.json." + dead + ".tmp",   // never written by us
      "library.json.12x.tmp",
      "library.json..tmp",
      "xlibrary.json." + dead + ".tmp",
      "library.json." + dead + ".tmp.bak",
  };
  for (const auto& name : kept) write_text(dir / name, "x");

  LogCapture capture;
  // Three are the two plain files and the link. The folder with a matching name is neither removed
  // nor counted.
  EXPECT_EQ(remove_stale_temporaries(dir), 3u);
  EXPECT_FALSE(fs::exists(dir / ("library.json." + dead + ".tmp")));
  EXPECT_FALSE(fs::exists(dir / ("settings.json." + dead + ".tmp")));
  // symlink_status() asks about the link itself, so the answer does not depend on the victim being
  // there.
  EXPECT_FALSE(fs::exists(fs::symlink_status(dir / ("library.json." + dead_link + ".tmp"))));
  EXPECT_EQ(read_text(victim), "keep me");
  EXPECT_TRUE(fs::is_directory(dir / ("settings.json." + dead_folder + ".tmp")));
  for (const auto& name : kept) EXPECT_TRUE(fs::exists(dir / name)) << name;
  EXPECT_TRUE(capture.contains(spdlog::level::info, "keltro_core::config",
                               "removed stale temporary file " + (dir / ("settings.json." + dead + ".tmp")).string()));
  // A folder that does not exist counts as nothing to remove, not as a failure.
  EXPECT_EQ(remove_stale_temporaries(temp / "no such folder"), 0u);
}

}  // namespace
}  // namespace keltro::core
