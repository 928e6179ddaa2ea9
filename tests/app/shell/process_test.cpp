// Start-up guard, hand-over socket, runtime folder, watchdog and opening
// links: real files, real sockets, real child processes.
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <future>
#include <thread>

#include <gtest/gtest.h>

#include "app/shell/process/handover.h"
#include "app/shell/process/runtime_dir.h"
#include "app/shell/process/startup_guard.h"
#include "app/shell/process/watchdog.h"
#include "app/shell/system/open_url.h"
#include "support/desktop_session.h"
#include "support/eventually.h"
#include "support/temp_dir.h"

namespace keltro::shell {
namespace {

using namespace std::chrono_literals;
using Kind = GuardOutcome::Kind;

// A look every 25 ms until 300 ms have passed leaves room for about twelve looks (300 / 25).
constexpr GuardTiming kShortGuard{25ms, 300ms};

// The variable first stays in scope, and the guard with it, while the later calls run. All three
// calls come from one process, so the guard must conflict between separate openings of the lock
// file and not just between processes.
TEST(StartupGuard, TheFirstOwnsTheSecondHandsOverOrTimesOut) {
  test::TempDir dir;
  auto lock = guard_lock_path(dir.path(), "ch.example.app");
  EXPECT_EQ(lock.filename(), "ch.example.app-startup-guard.lock");

  auto first = acquire_startup_guard(lock, [] { return false; });
  ASSERT_EQ(first.kind, Kind::owner);
  // Without close-on-exec, a program started by the owner would inherit the descriptor and could
  // keep the guard held after the owner has ended.
  EXPECT_TRUE(fcntl(first.lock.get(), F_GETFD) & FD_CLOEXEC);

  // The running instance answers on the third look: hand-over.
  int looks = 0;
  // The looks answer false, false, true, well inside the limit. The exact count of 3 also shows
  // that no further look follows the answer.
  auto second = acquire_startup_guard(lock, [&] { return ++looks == 3; }, kShortGuard);
  EXPECT_EQ(second.kind, Kind::handed_over);
  EXPECT_EQ(looks, 3);

  // Nobody answers: time-out after the limit, polling all along.
  looks = 0;
  auto start = std::chrono::steady_clock::now();
  // The comma operator counts the look and then answers false, so this callback never reports a
  // running instance.
  auto third = acquire_startup_guard(lock, [&] { return ++looks, false; }, kShortGuard);
  EXPECT_EQ(third.kind, Kind::timed_out);
  EXPECT_GE(std::chrono::steady_clock::now() - start, 300ms);
  // About twelve looks fit into the limit; asking for five lets a slow machine pass, while a
  // single look at the start or the end would fail.
  EXPECT_GE(looks, 5);
}

TEST(StartupGuard, AWaitingStartTakesTheGuardWhenTheOwnerEnds) {
  test::TempDir dir;
  auto lock = guard_lock_path(dir.path(), "app");
  auto first = acquire_startup_guard(lock, [] { return false; });
  ASSERT_EQ(first.kind, Kind::owner);
  // The waiter asks the running instance on each look: after its first it
  // is waiting for the guard.
  std::atomic<int> looks{0};
  // The async policy is needed: a deferred call would run only inside get(), looks would stay 0
  // and the wait below would fail.
  auto waiting = std::async(std::launch::async, [&] {
    return acquire_startup_guard(lock, [&] { return ++looks, false; }, {25ms, 5000ms}).kind;
  });
  EXPECT_TRUE(test::eventually([&] { return looks > 0; }));
  // Closing the descriptor alone must release the guard, as happens when the owning process ends.
  first.lock.close();
  EXPECT_EQ(waiting.get(), Kind::owner);
}

// The parent folder does not exist, so the lock file cannot be created. The outcome keeps this
// apart from a guard that somebody else holds.
TEST(StartupGuard, AnUnusableFolderRunsWithoutGuard) {
  auto outcome = acquire_startup_guard("/nonexistent-folder/x.lock", [] { return false; });
  EXPECT_EQ(outcome.kind, Kind::unguarded);
}

// A literal's bytes, zero bytes included.
template <std::size_t N>
std::string bytes(const char (&text)[N]) {
  // N also counts the zero the compiler adds, and only that one is dropped: "/w|/p\0" has N = 7
  // and gives 6 bytes. Building the string from the pointer alone would stop at the first zero
  // byte.
  return std::string(text, N - 1);
}

// The payload is the folder and then each argument, joined by | and closed by one zero byte. A
// byte that is not UTF-8 becomes the three bytes of U+FFFD, so a payload can be longer than its
// input.
TEST(Handover, RecordCarriesFolderArgumentsAndAZeroByte) {
  std::vector<std::string> args = {"/usr/bin/keltro", "--flag", "b c"};
  auto payload = handover_payload("/home/me", args);
  EXPECT_EQ(payload, bytes("/home/me|/usr/bin/keltro|--flag|b c\0"));
  EXPECT_EQ(handover_payload("/w", std::vector<std::string>{"/p"}), bytes("/w|/p\0"));
  // Bytes that are not UTF-8 are replaced.
  EXPECT_EQ(handover_payload("/caf\xe9", std::vector<std::string>{"/p"}),
            bytes("/caf\xef\xbf\xbd|/p\0"));
  auto record = handover_record(payload);
  ASSERT_EQ(record.size(), 8 + payload.size());
  // Two four-byte numbers, lowest byte first: the tag 0x0606 and the payload length 0x24. The
  // length includes the closing zero byte (35 characters and the zero).
  EXPECT_EQ(record.substr(0, 8), bytes("\x06\x06\0\0\x24\0\0\0"));  // 1542, 36
}

TEST(Handover, TheRunningInstanceReadsWhatASecondStartSends) {
  test::TempDir dir;
  auto path = handover_socket_path(dir.path(), "ch.example.app");
  EXPECT_EQ(path.filename(), "ch.example.app-sic.sock");
  EXPECT_FALSE(connect_to_running_instance(path));

  // A stale socket file is replaced; the socket is private to the user.
  test::write_text(path, "");
  ::unlink(path.c_str());
  auto listener = listen_for_handover(path);
  ASSERT_TRUE(listener) << listener.error();
  struct stat info {};
  ASSERT_EQ(::stat(path.c_str(), &info), 0);
  // The mask 077 picks the permission bits of group and others; all of them must be clear.
  EXPECT_EQ(info.st_mode & 077, 0u);
  listener->close();
  // Closing a Unix socket leaves its file in place, and a plain bind to that path would fail, so
  // this second call has to cope with the leftover.
  listener = listen_for_handover(path);
  ASSERT_TRUE(listener) << listener.error();

  auto client = connect_to_running_instance(path);
  ASSERT_TRUE(client);
  std::vector<std::string> args = {"/bin/keltro", "x|y"};
  // Nobody has accepted yet: the connection waits in the listener's queue and the small record in
  // the socket's buffer, where both outlive the close of the client.
  send_handover(client->get(), handover_record(handover_payload("/w", args)));
  client->close();

  core::UniqueFd accepted;
  ASSERT_TRUE(test::eventually([&] {
    accepted = core::UniqueFd(::accept(listener->get(), nullptr, nullptr));
    return static_cast<bool>(accepted);
  }, 2000ms));
  // The client end is already closed, so the check has to work from what the socket still knows
  // about its peer.
  EXPECT_TRUE(peer_is_same_user(accepted.get()));
  HandoverReader reader;
  // The record has 27 bytes, 8 of header and 19 of payload, so it takes at least four reads of 7
  // bytes. The header itself spans two of them, which makes the reader keep partial input between
  // calls.
  char buffer[7];
  HandoverReader::State state = HandoverReader::State::more;
  ssize_t got = 0;
  // End of file or a read error also ends the loop. The state is then still more, and the
  // assertion below fails.
  while (state == HandoverReader::State::more && (got = ::read(accepted.get(), buffer, sizeof buffer)) > 0) {
    state = reader.feed(std::string_view(buffer, static_cast<std::size_t>(got)));
  }
  ASSERT_EQ(state, HandoverReader::State::done);
  // The separator is not escaped inside an argument, so "x|y" arrives as two fields.
  EXPECT_EQ(reader.fields(), (std::vector<std::string>{"/w", "/bin/keltro", "x", "y"}));
}

TEST(Handover, MalformedRecordsAreRefused) {
  // Each call feeds one whole string to a fresh reader, so no case depends on what an earlier one
  // left behind.
  auto refused = [](std::string bytes) {
    HandoverReader reader;
    return reader.feed(bytes) == HandoverReader::State::refused;
  };
  std::string payload = bytes("/w|/p\0");
  std::string good = handover_record(payload);
  // The unchanged record must pass first, so that the refusals below come from the one thing each
  // case changes.
  EXPECT_FALSE(refused(good));
  std::string wrong_tag = good;
  // This turns the tag from 1542 into 1543 and leaves length and payload valid.
  wrong_tag[0] = 7;
  EXPECT_TRUE(refused(wrong_tag));
  std::string no_zero = handover_record("/w|/p");
  EXPECT_TRUE(refused(no_zero));
  std::string too_long = handover_record(std::string(kHandoverMaxPayload + 1, 'a'));
  EXPECT_TRUE(refused(too_long.substr(0, 8)));  // refused from the header alone
  EXPECT_TRUE(refused(good + "extra"));
}

TEST(RuntimeDir, UsesAPrivateXdgRuntimeDirElseAFolderOfItsOwn) {
  test::TempDir dir;
  auto runtime = dir / "run";
  std::filesystem::create_directory(runtime);
  std::filesystem::permissions(runtime, std::filesystem::perms::owner_all);
  // The fallback folder is expected below TMPDIR, so pointing it at the test's own folder keeps
  // the machine's shared one untouched.
  test::ScopedEnv tmp("TMPDIR", dir.path().string());
  {
    test::ScopedEnv xdg("XDG_RUNTIME_DIR", runtime.string());
    EXPECT_EQ(runtime_dir("app").value(), runtime);
  }
  // Open to others, or a link: not used.
  std::filesystem::permissions(runtime, std::filesystem::perms::all);
  std::filesystem::create_directory_symlink(runtime, dir / "link");
  for (auto candidate : {runtime, dir / "link"}) {
    test::ScopedEnv xdg("XDG_RUNTIME_DIR", candidate.string());
    auto fallback = runtime_dir("app");
    ASSERT_TRUE(fallback) << fallback.error();
    EXPECT_EQ(fallback->parent_path(), dir.path());
    // The user id in the name keeps users who share one temporary folder apart.
    EXPECT_EQ(fallback->filename(), "app-" + std::to_string(::getuid()));
  }
  EXPECT_FALSE(check_private_folder(dir / "link"));
  EXPECT_FALSE(check_private_folder(runtime));
}

TEST(Watchdog, FiresWithItsMessageUnlessTheWindowWasShown) {
  // Only the first 84 characters are compared; the advice that follows may change without breaking
  // this test.
  EXPECT_EQ(watchdog_message("Quorvalen Keltro", 45).substr(0, 84),
            "Quorvalen Keltro could not bring up its window within 45 seconds and will close.\n\n"
            "Pl");
  std::promise<std::pair<std::string, std::string>> box;
  std::promise<void> fired;
  ASSERT_TRUE(start_startup_watchdog(
      "Product", 50ms,
      [&](const std::string& text, const std::string& caption) {
        box.set_value({text, caption});
        return true;
      },
      [&] { fired.set_value(); }));
  auto shown = box.get_future();
  // The bounded wait comes before get(), which would block forever if the message never came.
  ASSERT_EQ(shown.wait_for(5s), std::future_status::ready);
  auto [text, caption] = shown.get();
  // The 50 ms window counts as 0 whole seconds in the message.
  EXPECT_EQ(text, watchdog_message("Product", 0));
  EXPECT_EQ(caption, "Product");
  EXPECT_EQ(fired.get_future().wait_for(5s), std::future_status::ready);

  // Shown in time: the watchdog ends quietly.
  main_window_shown().store(true);
  std::atomic<bool> acted{false};
  ASSERT_TRUE(start_startup_watchdog(
      "Product", 10ms, [&](const std::string&, const std::string&) { return acted = true; },
      [&] { acted = true; }));
  // That nothing happens can only be seen by waiting; 300 ms is thirty times the watchdog's
  // window.
  std::this_thread::sleep_for(300ms);
  EXPECT_FALSE(acted.load());
}

TEST(OpenUrl, OnlyWebAddressesReachXdgOpenAsItsOneArgument) {
  test::TempDir dir;
  auto record = dir / "args";
  // The script writes one argument per line, so a split address would show as extra lines. The
  // rename at the end makes the record appear complete: once it exists, it can be read.
  test::write_text(dir / "xdg-open",
                   "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\"; done > " + record.string() + ".tmp\n"
                   "mv " + record.string() + ".tmp " + record.string() + "\n");
  std::filesystem::permissions(dir / "xdg-open", std::filesystem::perms::owner_all);
  test::ScopedEnv path("PATH", dir.path().string() + ":/usr/bin:/bin");

  // The check is on the exact lower-case start of the address: capitals are refused, and so is a
  // single slash.
  for (const char* refused : {"mailto:a@b.c", "ftp://host/x", "HTTP://HOST/", "https:/x", "http:/", ""}) {
    auto opened = open_url_impl(refused);
    ASSERT_FALSE(opened) << refused;
    EXPECT_EQ(opened.error(), "only http(s) URLs are allowed");
  }
  // A shell would split this at the space and run the parts in $( ) and backticks. Arriving
  // unchanged shows that no shell expands it.
  std::string url = "https://example.org/a b?x=$(touch /tmp/x)&y=`id`";
  ASSERT_TRUE(open_url_impl(url));
  ASSERT_TRUE(test::eventually([&] { return std::filesystem::exists(record); }, 5000ms));
  EXPECT_EQ(test::read_text(record), url + "\n");
  // Without this, the next wait would find the old record at once and compare the wrong address.
  std::filesystem::remove(record);
  ASSERT_TRUE(open_url_impl("http://"));
  ASSERT_TRUE(test::eventually([&] { return std::filesystem::exists(record); }, 5000ms));
  EXPECT_EQ(test::read_text(record), "http://\n");

  // With no xdg-open on the path, the failed start has to come back to the caller as the system's
  // own error text.
  test::ScopedEnv no_path("PATH", dir.path().string() + "/none");
  auto missing = open_url_impl("https://example.org/");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), "xdg-open: No such file or directory");
}

}  // namespace
}  // namespace keltro::shell
