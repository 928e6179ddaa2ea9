#include <gtest/gtest.h>
#include <sys/stat.h>

#include <thread>

#include "app/update/installer_run.h"
#include "core/system/child_environment.h"
#include "core/system/desktop_open.h"
#include "core/testing/log_capture.h"
#include "core/system/sha256.h"
#include "core/system/tls_trust.h"
#include "support/audio_tools.h"
#include "support/result_text.h"
#include "support/eventually.h"
#include "support/temp_dir.h"
#include "support/tls_peers.h"

namespace keltro::app {
namespace {

namespace fs = std::filesystem;
using test::HttpsFileServer;
using test::TempDir;
using test::TestAuthority;
using test::write_text;

// The last path segment is used when it is a plain file name. An empty segment, a dot name, or one
// with a query, a fragment, a backslash, a colon or a line break gives the fixed fallback name
// instead.
TEST(InstallerFileName, PlainNamesOnlyElseTheFallback) {
  const std::pair<std::string, std::string> cases[] = {
      {"https://h/updates/keltro/Keltro-35.12.5.deb", "Keltro-35.12.5.deb"},
      {"https://h/updates/keltro/", "Quorvalen_Keltro_Update.deb"},
      {"https://h/setup.deb?token=1", "Quorvalen_Keltro_Update.deb"},
      {"https://h/a\\b.deb", "Quorvalen_Keltro_Update.deb"},
      {"https://h/c:x.deb", "Quorvalen_Keltro_Update.deb"},
      {"https://h/..", "Quorvalen_Keltro_Update.deb"},
      {"https://h/.", "Quorvalen_Keltro_Update.deb"},
      {"https://h/x.deb#part", "Quorvalen_Keltro_Update.deb"},
      {"https://h/x\n.deb", "Quorvalen_Keltro_Update.deb"},
  };
  for (const auto& [url, name] : cases) EXPECT_EQ(installer_file_name(url), name) << url;
}

// Each test gets its own server, temporary root and update state. The runner's callbacks capture
// this and write to launched and exits, so a refused or failed run shows as an empty list and a
// zero count.
class InstallerRun : public ::testing::Test {
 protected:
  void SetUp() override {
    // The trust file is a setting of the whole process: it has to be in place before the first
    // request to the server, and TearDown clears it so that later tests do not inherit it.
    core::set_tls_trust_file(authority.ca_file());
    runner.temp_root = temp.path();
    runner.launch = [this](const fs::path& file) -> core::Status {
      launched.push_back(file);
      // Read at each launch, so a test can make one run fail and the next succeed by changing
      // launch_result in between.
      return launch_result;
    };
    runner.exit_app = [this] { ++exits; };
  }
  void TearDown() override { core::set_tls_trust_file({}); }

  // Publishes an installer and a version file naming it, and runs the check.
  UpdateInfo offer(const std::string& name, const std::string& bytes, std::string digest = "") {
    fs::create_directories(server.root() / "updates" / "keltro");
    fs::create_directories(server.root() / "dl");
    write_text(server.root() / "dl" / name, bytes);
    // Without a digest the true one is published; a test that wants a mismatch passes a wrong one.
    if (digest.empty()) digest = core::sha256_hex(bytes);
    // The version file has three lines: the version, the installer's URL and its SHA-256.
    write_text(server.root() / "updates" / "keltro" / "linux_version.txt",
               "35.12.5\n" + server.url("/dl/" + name) + "\n" + digest + "\n");
    return check_update_impl(server.host(), state);
  }

  std::size_t downloads() const {
    std::size_t n = 0;
    // Each comparison adds 0 or 1. Requests for the version file are left out, so a check alone
    // counts as no download.
    for (const auto& path : server.requests()) n += path.starts_with("/dl/") || path.starts_with("/truncated/");
    return n;
  }

  TestAuthority authority;
  // Built from authority, so it has to stay declared after it.
  HttpsFileServer server{authority};
  TempDir temp;
  UpdateState state;
  InstallerRunner runner;
  std::vector<fs::path> launched;
  core::Status launch_result = core::ok();
  int exits = 0;
};

TEST_F(InstallerRun, SavesTheVerifiedInstallerPrivatelyStartsItAndExits) {
  const std::string bytes = "installer bytes\n";
  UpdateInfo info = offer("Keltro-35.12.5.deb", bytes);
  // Upper case and surrounding spaces are added to the digest to show that neither makes the run
  // refuse a matching installer.
  std::string upper = info.sha256;
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));

  core::LogCapture log;
  ASSERT_EQ(test::error_text(run_update_impl(info.url, "  " + upper + " ", state, runner)), "");
  ASSERT_EQ(launched.size(), 1u);
  const fs::path file = launched[0];
  EXPECT_EQ(file.filename(), "Keltro-35.12.5.deb");
  // The file lies in a folder of its own directly under the temporary root, not in the root
  // itself.
  EXPECT_EQ(file.parent_path().parent_path(), temp.path());
  EXPECT_EQ(test::read_text(file), bytes);
  struct stat folder_info {}, file_info {};
  // lstat does not follow links, so a symbolic link in place of the file would fail the S_ISREG
  // check below.
  ASSERT_EQ(::lstat(file.parent_path().c_str(), &folder_info), 0);
  ASSERT_EQ(::lstat(file.c_str(), &file_info), 0);
  EXPECT_EQ(folder_info.st_mode & 0777, 0700u);
  EXPECT_EQ(file_info.st_mode & 0777, 0600u);
  EXPECT_TRUE(S_ISREG(file_info.st_mode));
  EXPECT_EQ(exits, 1);
  EXPECT_TRUE(log.contains(spdlog::level::info, "quorvalen_keltro_lib",
                           "update checksum verified (" + info.sha256 + ")"));
  EXPECT_TRUE(log.contains(spdlog::level::info, "quorvalen_keltro_lib",
                           "update saved to " + file.string() + ", launching installer"));
  // The application is ending: no second run starts meanwhile.
  EXPECT_EQ(test::error_text(run_update_impl(info.url, info.sha256, state, runner)),
            "an update is already being installed");
}

TEST_F(InstallerRun, RefusesWhatTheLastCheckDidNotOfferBeforeDownloading) {
  UpdateInfo info = offer("setup.deb", "bytes");
  const std::string other_digest = core::sha256_hex("other");
  struct Case {
    std::string url, sha256, error;
  };
  // One case for each refusal: two for the scheme, where upper-case "HTTPS" is refused as well,
  // one for a blank digest, then a foreign URL with the right digest and the right URL with a
  // foreign digest.
  const Case cases[] = {
      {"ftp://127.0.0.1/setup.deb", info.sha256, "update URL must be http(s)://"},
      {"HTTPS://127.0.0.1/setup.deb", info.sha256, "update URL must be http(s)://"},
      {info.url, "  \t", "update refused: the version file names no SHA-256 for this installer"},
      {server.url("/dl/other.deb"), info.sha256,
       "update refused: " + server.url("/dl/other.deb") + " is not the installer that the last update check offered"},
      {info.url, other_digest,
       "update refused: " + info.url + " is not the installer that the last update check offered"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(test::error_text(run_update_impl(c.url, c.sha256, state, runner)), c.error) << c.url;
  }
  // Takes the run slot by hand, as a run in progress would, so that even the offered installer is
  // refused until end_run gives it back.
  EXPECT_TRUE(state.begin_run());
  EXPECT_EQ(test::error_text(run_update_impl(info.url, info.sha256, state, runner)),
            "an update is already being installed");
  state.end_run();
  EXPECT_EQ(downloads(), 0u);
  EXPECT_TRUE(launched.empty());
  EXPECT_EQ(exits, 0);
}

TEST_F(InstallerRun, BadDownloadsSaveAndStartNothing) {
  const std::string wrong = core::sha256_hex("something else");
  UpdateInfo mismatched = offer("setup.deb", "the real bytes", wrong);
  EXPECT_EQ(test::error_text(run_update_impl(mismatched.url, mismatched.sha256, state, runner)),
            "checksum mismatch: expected " + wrong + ", got " + core::sha256_hex("the real bytes"));

  // offer() puts the file in place, then the version file is rewritten to name the other path. The
  // second check is needed to make that path the current offer; otherwise the run would be refused
  // before any download.
  for (const std::string path : {"/truncated/dl/setup.deb", "/announce-huge"}) {
    offer("setup.deb", "the real bytes");
    write_text(server.root() / "updates" / "keltro" / "linux_version.txt",
               "35.12.5\n" + server.url(path) + "\n" + core::sha256_hex("the real bytes") + "\n");
    UpdateInfo info = check_update_impl(server.host(), state);
    EXPECT_NE(test::error_text(run_update_impl(info.url, info.sha256, state, runner)), "") << path;
  }
  // Not even the installer's own folder may remain under the temporary root.
  EXPECT_TRUE(test::folder_entries(temp.path()).empty());
  EXPECT_TRUE(launched.empty());
  EXPECT_EQ(exits, 0);
}

TEST_F(InstallerRun, FailedStartLeavesNothingBehindAndAllowsAnotherRun) {
  UpdateInfo info = offer("setup.deb", "bytes");
  launch_result = core::fail("xdg-open: No such file or directory");
  EXPECT_EQ(test::error_text(run_update_impl(info.url, info.sha256, state, runner)),
            "xdg-open: No such file or directory");
  EXPECT_TRUE(test::folder_entries(temp.path()).empty());
  EXPECT_EQ(exits, 0);
  launch_result = core::ok();
  // The same offer is run again without a new check, so the failed start has to free the run slot
  // and keep the offer.
  EXPECT_EQ(test::error_text(run_update_impl(info.url, info.sha256, state, runner)), "");
  EXPECT_EQ(exits, 1);
}

TEST(DesktopLaunch, HandsTheFileToXdgOpenAsItsOnlyArgument) {
  TempDir bin;
  const fs::path record = bin / "args";
  // The script writes one argument per line to a ".tmp" file and renames it, so the record is
  // complete from the moment it exists.
  write_text(bin / "xdg-open", "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\"; done > " + record.string() +
                                   ".tmp\nmv " + record.string() + ".tmp " + record.string() + "\n");
  fs::permissions(bin / "xdg-open", fs::perms::owner_all);
  // The system folders stay on PATH because the script needs mv.
  test::ScopedEnv path("PATH", bin.path().string() + ":/usr/bin:/bin");

  // The space, semicolon and $(...) would be split or expanded if the name went through a shell
  // unquoted; the record has to hold the name whole on a single line.
  const fs::path file = bin / "a file; $(touch pwned).deb";
  ASSERT_EQ(test::error_text(core::open_with_desktop(file)), "");
  // The opener may return before the script has finished, so the record is awaited for up to five
  // seconds.
  ASSERT_TRUE(keltro::test::eventually([&] { return fs::exists(record); }, std::chrono::seconds(5)));
  EXPECT_EQ(test::read_text(record), file.string() + "\n");
  EXPECT_FALSE(fs::exists(bin / "pwned"));

  // No xdg-open can be found on this PATH, and the caller gets that as an error.
  test::ScopedEnv empty_path("PATH", bin.path().string() + "/none");
  EXPECT_EQ(test::error_text(core::open_with_desktop(file)), "xdg-open: No such file or directory");
}

// A variable set for the web process alone reaches no program we start; one
// the user had set stays theirs, in our environment and the child's.
TEST(DesktopLaunch, ChildrenGetTheEnvironmentWithoutTheWebProcessVariables) {
  TempDir bin;
  const fs::path record = bin / "env";
  write_text(bin / "xdg-open", "#!/bin/sh\nenv > " + record.string() + ".tmp\nmv " + record.string() + ".tmp " +
                                   record.string() + "\n");
  fs::permissions(bin / "xdg-open", fs::perms::owner_all);
  test::ScopedEnv path("PATH", bin.path().string() + ":/usr/bin:/bin");
  test::ScopedEnv users("KELTRO_TEST_USERS_OWN", "theirs");

  // The call answers true when it set the variable and false when one was already there, whose
  // value then stays.
  EXPECT_TRUE(core::set_for_web_process_only("KELTRO_TEST_WEB_ONLY", "ours"));
  EXPECT_FALSE(core::set_for_web_process_only("KELTRO_TEST_USERS_OWN", "ours"));
  EXPECT_STREQ(::getenv("KELTRO_TEST_WEB_ONLY"), "ours");
  EXPECT_STREQ(::getenv("KELTRO_TEST_USERS_OWN"), "theirs");

  ASSERT_EQ(test::error_text(core::open_with_desktop("https://example.org/")), "");
  ASSERT_TRUE(keltro::test::eventually([&] { return fs::exists(record); }, std::chrono::seconds(5)));
  // The leading line break lets a search for "\nNAME=" match the first line too, while a name that
  // merely ends the same way does not match.
  const std::string seen = "\n" + test::read_text(record);
  EXPECT_EQ(seen.find("KELTRO_TEST_WEB_ONLY="), std::string::npos);
  EXPECT_NE(seen.find("\nKELTRO_TEST_USERS_OWN=theirs\n"), std::string::npos);
  EXPECT_NE(seen.find("\nPATH=" + bin.path().string()), std::string::npos);
  ::unsetenv("KELTRO_TEST_WEB_ONLY");
}

}  // namespace
}  // namespace keltro::app
