/*
 * Drives backup_library against a real temporary data folder and checks what lands in
 * library-backups: the name of the copy, its bytes, which older copies go, and the text of errors
 * and log lines. A manual clock holds the time still, so the stamp in a file name can be compared
 * exactly. The tests store a library, seed the backup folder with made-up names, run the backup
 * and then list the folder. The last test checks list_backup_files alone, on plain strings without
 * a disk.
 */
#include <gtest/gtest.h>

#include <algorithm>

#include "core/settings/json_file.h"
#include "core/board/library_backup.h"
#include "core/testing/log_capture.h"
#include "support/data_folder.h"
#include "support/temp_dir.h"

namespace keltro::core {
namespace {

using test::read_text;
using test::write_text;
namespace fs = std::filesystem;
using namespace std::chrono;

sys_time<milliseconds> utc(int y, unsigned mo, unsigned d, int h, int mi, int s, int ms) {
  return sys_days(year(y) / month(mo) / day(d)) + hours(h) + minutes(mi) + seconds(s) + milliseconds(ms);
}

class LibraryBackup : public ::testing::Test, protected test::TempDataFolder {
 protected:
  // dir comes from a base class, so it is already set when this initialiser runs.
  fs::path backups = dir / "library-backups";
  // One millisecond before a leap day ends: adding a single millisecond has to carry through to 1
  // March.
  ManualClock clock{utc(2024, 2, 29, 23, 59, 59, 999)};

  void store_library(const std::string& text) {
    fs::create_directories(dir);
    write_text(dir / "library.json", text);
  }
  // Sorted because directory_iterator promises no order. It throws when the folder is missing, so
  // call it only once the folder exists.
  std::vector<std::string> names() const {
    std::vector<std::string> found;
    for (const auto& entry : fs::directory_iterator(backups)) found.push_back(entry.path().filename().string());
    std::sort(found.begin(), found.end());
    return found;
  }
  void seed(const std::string& name) {
    fs::create_directories(backups);
    write_text(backups / name, "old");
  }
  // The two-digit padding makes text order equal to age: second 9 gives "09", which sorts before
  // "10". Keep second within 0 to 59.
  static std::string stamp_name(int second) {
    return fmt::format("library-2020-01-01T00-00-{:02}-000Z.json", second);
  }
};

TEST_F(LibraryBackup, NothingToBackUpWithoutLibrary) {
  LogCapture capture;
  auto result = backup_library(clock);
  ASSERT_TRUE(result);
  // The result has two layers: the outer one tells success from failure, the inner one is empty
  // when no copy was made.
  EXPECT_FALSE(*result);
  EXPECT_FALSE(fs::exists(backups));
  EXPECT_TRUE(capture.records().empty());
}

TEST_F(LibraryBackup, CopiesByteForByteUnderTheUtcStamp) {
  // The byte order mark, the tab and the odd spacing would not survive parsing and writing out
  // again, so equality proves a plain byte copy.
  const std::string content = "\xEF\xBB\xBF{\"columns\": [], \"odd\":\n\t1}";
  store_library(content);
  LogCapture capture;
  auto result = backup_library(clock);
  ASSERT_TRUE(result && *result) << (result ? "" : result.error());
  EXPECT_EQ(**result, "library-2024-02-29T23-59-59-999Z.json");
  EXPECT_EQ(read_text(backups / **result), content);
  EXPECT_TRUE(capture.contains(spdlog::level::info, "keltro_core::config",
                               "library: backed up " + (dir / "library.json").string() + " as " +
                                   (backups / **result).string()));
  EXPECT_EQ(names(), std::vector<std::string>{**result});  // no temporary left

  // A time before 1970 is raised to the epoch: minus five seconds is stamped as 00:00:00.000.
  clock.set_system(system_clock::time_point(-seconds(5)));
  EXPECT_EQ(**backup_library(clock), "library-1970-01-01T00-00-00-000Z.json");
}

// The clock stands still, so the stamp itself must move on. 23:59:59.999 is taken by the first
// copy, the second gets 00:00:00.000 of the next day and the third .001, and the earlier files
// keep their content.
TEST_F(LibraryBackup, SameMillisecondTakesTheNextFreeOne) {
  store_library("first");
  EXPECT_EQ(**backup_library(clock), "library-2024-02-29T23-59-59-999Z.json");
  store_library("second");
  EXPECT_EQ(**backup_library(clock), "library-2024-03-01T00-00-00-000Z.json");
  store_library("third");
  EXPECT_EQ(**backup_library(clock), "library-2024-03-01T00-00-00-001Z.json");
  EXPECT_EQ(read_text(backups / "library-2024-02-29T23-59-59-999Z.json"), "first");
  EXPECT_EQ(read_text(backups / "library-2024-03-01T00-00-00-000Z.json"), "second");
}

TEST_F(LibraryBackup, KeepsTheNewestTenAndLeavesOtherFilesAlone) {
  store_library("{}");
  for (int s = 0; s < 12; ++s) seed(stamp_name(s));
  // Prefix and suffix are matched with case, so these three neither count towards the ten nor get
  // removed.
  const std::vector<std::string> strangers = {"Library-2020-01-01T00-00-00-000Z.json", "library-old.JSON",
                                              "notes.txt"};
  for (const auto& name : strangers) seed(name);
  auto made = backup_library(clock);
  ASSERT_TRUE(made && *made);
  // Thirteen after the copy: the three smallest go.
  auto left = names();
  for (int s = 0; s < 3; ++s) EXPECT_EQ(std::count(left.begin(), left.end(), stamp_name(s)), 0) << s;
  for (int s = 3; s < 12; ++s) EXPECT_EQ(std::count(left.begin(), left.end(), stamp_name(s)), 1) << s;
  for (const auto& name : strangers) EXPECT_EQ(std::count(left.begin(), left.end(), name), 1) << name;
  EXPECT_EQ(left.size(), 10u + strangers.size());

  // A name with letters ranks above every stamp and is kept among the ten.
  seed("library-notes.json");
  // Nine stamps, the earlier copy and the notes file make eleven. The new copy makes twelve, so
  // the two smallest, stamps 3 and 4, go.
  clock.advance(seconds(1));
  ASSERT_TRUE(backup_library(clock));
  left = names();
  EXPECT_EQ(std::count(left.begin(), left.end(), "library-notes.json"), 1);
  // The listing still holds the strangers, so it is filtered before counting.
  EXPECT_EQ(list_backup_files(left, "library-").size(), 10u);
}

TEST_F(LibraryBackup, FolderNamedLikeABackupIsCountedAndItsRemovalWarned) {
  store_library("{}");
  fs::create_directories(backups / "library-1999-01-01T00-00-00-000Z.json" / "inside");
  for (int s = 0; s < 9; ++s) seed(stamp_name(s));  // eleven after the copy: only the folder is due
  LogCapture capture;
  auto made = backup_library(clock);
  ASSERT_TRUE(made && *made);
  EXPECT_TRUE(capture.contains(spdlog::level::warn, "keltro_core::config",
                               "library: could not remove the old backup library-1999-01-01T00-00-00-000Z.json: "
                               "Is a directory"));
  // The folder that cannot be removed is not made up for by deleting the next oldest file, and the
  // backup still counts as a success.
  EXPECT_TRUE(fs::exists(backups / stamp_name(0)));
}

TEST_F(LibraryBackup, FailuresNameTheirObject) {
  // A folder in the library's place makes the copy itself fail, and the error names both source
  // and target.
  fs::create_directories(dir / "library.json");
  auto copy = backup_library(clock);
  ASSERT_FALSE(copy);
  EXPECT_EQ(copy.error(), "copy " + (dir / "library.json").string() + " to " +
                              (backups / "library-2024-02-29T23-59-59-999Z.json").string() + ": Is a directory");
  fs::remove(dir / "library.json");
  // The path has to be free, because a plain file is put there next to make creating the folder
  // fail.
  fs::remove_all(backups);

  store_library("{}");
  write_text(backups, "a file where the folder belongs");
  auto create = backup_library(clock);
  ASSERT_FALSE(create);
  EXPECT_EQ(create.error(), "create " + backups.string() + ": File exists");
}

// Nothing is needed between prefix and suffix, so "library-.json" counts. The name with the byte
// FF, which is not valid UTF-8, is left out, and the result keeps the listing's order: b stays
// before a.
TEST(BackupSet, NamesByPrefixAndSuffixInListingOrder) {
  const std::vector<std::string> listing = {"library-b.json", "Library-a.json", "library-a.json", "library-.json",
                                            "library-x.json.4711.tmp", "library-\xFF.json", "library.json",
                                            "library-c.JSON"};
  EXPECT_EQ(list_backup_files(listing, "library-"),
            (std::vector<std::string>{"library-b.json", "library-a.json", "library-.json"}));
}

}  // namespace
}  // namespace keltro::core
