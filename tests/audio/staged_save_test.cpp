// Staged saves: the audio file is either untouched or wholly replaced, no
// staging copy outlives a save, and a planted staging entry cannot redirect
// the write.

#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <thread>

#include <gtest/gtest.h>

#include "audio/tags/artwork_tags.h"
#include "audio/tags/colour_tags.h"
#include "audio/tags/general_tag.h"
#include "audio/tags/staged_save.h"
#include "core/testing/log_capture.h"
#include "support/audio_tools.h"
#include "support/temp_dir.h"

namespace keltro::audio {
namespace {

namespace fs = std::filesystem;
using test::folder_entries;
using test::read_text;

// The expected name of a staging copy: in process 12, "a.mp3" gives "a.mp3.12.keltro-tmp". It can
// be worked out beforehand, which lets a test plant an entry there.
std::string staging_for(const std::string& name) { return name + "." + std::to_string(::getpid()) + ".keltro-tmp"; }

TEST(StagedSave, StagingNameBesideTheFile) {
  EXPECT_EQ(staging_name("/music/jingle.mp3"), staging_for("jingle.mp3"));
  // A name that is not valid UTF-8, like a path without a file name, falls back to "cart".
  EXPECT_EQ(staging_name("/music/\xFF\xFE.mp3"), staging_for("cart"));
  EXPECT_EQ(staging_name("/"), staging_for("cart"));
}

TEST(StagedSave, FailedWritesLeaveTheFileAndNoStagingCopy) {
  test::TempDir dir;
  const fs::path file = dir / "bed.flac";
  test::make_audio_file(file, "flac");
  const std::string before = read_text(file);

  // A writer that fails after changing the copy.
  auto failing = [](int fd, const fs::path&) -> core::Status {
    // The copy is cut to 10 bytes before the failure. Had the writer been handed the real file,
    // the comparison with `before` further down would show it.
    EXPECT_EQ(::ftruncate(fd, 10), 0);
    return core::fail("disk said no");
  };
  // Accepts everything, so this step cannot be what makes a save fail.
  auto reads_back = [](const fs::path&) { return core::ok(); };
  EXPECT_EQ(save_staged(file, "colour", failing, reads_back).error(),
            file.string() + ": failed to write colour: disk said no");

  // A tag of the wrong kind for the content.
  EXPECT_EQ(save_tag_staged(file, GeneralTag(GeneralTag::Kind::Mp4), "tags", [](const GeneralTag&) { return true; })
                .error(),
            file.string() + ": failed to write tags: the tag does not fit this kind of file");

  // A read-only file is refused at the write step, also for a super-user.
  ASSERT_EQ(::chmod(file.c_str(), 0444), 0);
  EXPECT_EQ(write_colour(file, "#ff8000").error(), file.string() + ": failed to write colour: Permission denied");
  // The file is made writable again first, so that the next refusal comes from the folder's mode
  // and not from the file's.
  ASSERT_EQ(::chmod(file.c_str(), 0644), 0);

  // A folder that cannot be written fails at the copy.
  ASSERT_EQ(::chmod(dir.path().c_str(), 0555), 0);
  EXPECT_EQ(write_audio_tags(file, "Title", "").error(),
            file.string() + ": could not stage tags write: Permission denied");
  ASSERT_EQ(::chmod(dir.path().c_str(), 0755), 0);

  // One check for all the refusals above: the bytes are the same and the audio file is the only
  // entry in the folder.
  EXPECT_EQ(read_text(file), before);
  EXPECT_EQ(folder_entries(dir.path()), std::vector<std::string>{"bed.flac"});

  // Both calls fail before a writer runs: "/" has no folder to stage in, and a missing file has
  // nothing to copy.
  EXPECT_EQ(save_staged("/", "tags", failing, reads_back).error(), "/: no parent directory");
  const auto missing = dir / "missing.flac";
  EXPECT_EQ(write_colour(missing, "#ff8000").error(),
            missing.string() + ": could not stage colour write: No such file or directory");
}

// A write that cannot be completed (here: the file may not grow past a size
// limit) is reported, never published.
TEST(StagedSave, IncompleteTagWriteIsReportedNotPublished) {
  test::TempDir dir;
  const fs::path cover = dir / "cover.png";
  // The PNG signature and 60000 filler bytes, far more than the 1000 bytes of growth allowed
  // below.
  test::write_text(cover, "\x89PNG\r\n\x1A\n" + std::string(60000, 'x'));
  for (const std::string ending : {"mp3", "flac"}) {
    const fs::path file = dir / ("a." + ending);
    test::make_audio_file(file, ending);
    const std::string before = read_text(file);

    struct rlimit old_limit {};
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &old_limit), 0);
    // Growing a file past the limit raises SIGXFSZ, which by default ends the process. While it is
    // ignored, the write fails with "File too large" instead.
    auto old_handler = std::signal(SIGXFSZ, SIG_IGN);
    struct rlimit limit = old_limit;
    // Room for the unchanged copy and 1000 bytes more, so staging works and the limit is met while
    // the cover is written. Only the soft limit is lowered, because an ordinary process could not
    // raise the hard one again.
    limit.rlim_cur = before.size() + 1000;
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &limit), 0);
    auto written = write_artwork(file, cover);
    ::setrlimit(RLIMIT_FSIZE, &old_limit);
    std::signal(SIGXFSZ, old_handler);

    // Checked only after the limit and the handler are back: a failing ASSERT leaves the test at
    // once, and the limit holds for the whole process.
    ASSERT_FALSE(written) << ending;
    EXPECT_EQ(written.error(), file.string() + ": failed to write artwork: File too large");
    EXPECT_EQ(read_text(file), before);
    EXPECT_EQ(folder_entries(dir.path()), (std::vector<std::string>{"a." + ending, "cover.png"}));
    // Removed so that the next round finds only its own file and the cover in the folder.
    fs::remove(file);
  }
}

TEST(StagedSave, NonRegularFilesAreRefusedWithoutBlocking) {
  test::TempDir dir;
  const fs::path fifo = dir / "pipe.mp3";
  // Nobody opens the other end of the pipe, so an ordinary blocking open would hang the test
  // instead of failing it.
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  core::LogCapture log;
  EXPECT_EQ(write_audio_tags(fifo, "T", "A").error(), fifo.string() + ": could not stage tags write: not a regular file");
  // There is no cart.mp3 here, yet the error names the pipe: the cover is checked before the
  // target.
  EXPECT_EQ(write_artwork(dir / "cart.mp3", fifo).error(), fifo.string() + ": not a regular file");
  EXPECT_EQ(read_colour(fifo), std::nullopt);
  EXPECT_EQ(read_artwork(fifo), std::nullopt);
  EXPECT_EQ(folder_entries(dir.path()), std::vector<std::string>{"pipe.mp3"});
}

TEST(StagedSave, PlantedStagingLinkIsReplacedNotFollowedAndOwnerAndModeStay) {
  test::TempDir dir;
  const fs::path file = dir / "liner.mp3";
  test::make_audio_file(file, "mp3");
  const fs::path victim = dir / "victim.txt";
  test::write_text(victim, "keep me");
  // The link sits exactly where the staging copy will go. A write that followed it would end up in
  // victim.txt.
  fs::create_symlink(victim, dir / staging_for("liner.mp3"));

  // Giving a file to another owner takes super-user rights, so the owner is checked only when the
  // test has them.
  const bool root = ::geteuid() == 0;
  if (root) {
    ASSERT_EQ(::chown(file.c_str(), 4321, 4322), 0);
  }
  ASSERT_EQ(::chmod(file.c_str(), 0640), 0);

  ASSERT_TRUE(write_colour(file, "#102030"));
  EXPECT_EQ(read_text(victim), "keep me");
  struct stat status {};
  ASSERT_EQ(::stat(file.c_str(), &status), 0);
  EXPECT_EQ(status.st_mode & 07777, 0640u);
  if (root) {
    EXPECT_EQ(std::pair(status.st_uid, status.st_gid), std::pair(uid_t{4321}, gid_t{4322}));
  }
  EXPECT_EQ(read_colour(file), "#102030");
  // symlink_status does not follow links, so a link left in this place would be noticed even if it
  // pointed nowhere.
  EXPECT_FALSE(fs::exists(fs::symlink_status(dir / staging_for("liner.mp3"))));
}

// Writes of one file from several threads are serialised: each reads the tag
// the previous one saved, so no change is lost.
TEST(TagWriteConcurrency, OverlappingWritesOfOneFileLoseNothing) {
  test::TempDir dir;
  const fs::path file = dir / "ident.flac";
  test::make_audio_file(file, "flac");
  // The staging name holds the process id but nothing about the thread, so both threads use the
  // same one and would collide if their saves overlapped.
  std::thread colours([&] {
    for (int i = 0; i < 8; ++i) EXPECT_TRUE(write_colour(file, fmt::format("#0000{:02x}", i)));
  });
  std::thread titles([&] {
    for (int i = 0; i < 8; ++i) EXPECT_TRUE(write_audio_tags(file, fmt::format("Take {}", i), "Voice"));
  });
  colours.join();
  titles.join();
  // Each thread ends with i = 7, so both last values must be there whichever thread finishes
  // later. A save built on an outdated tag would bring back an older value of the other field.
  EXPECT_EQ(read_colour(file), "#000007");
  auto tag = read_tag_file(file);
  ASSERT_TRUE(tag);
  EXPECT_EQ(tag->get(StandardKey::Title), "Take 7");
  EXPECT_EQ(folder_entries(dir.path()), std::vector<std::string>{"ident.flac"});
}

}  // namespace
}  // namespace keltro::audio
