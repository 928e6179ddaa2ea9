/*
 * Checks small platform helpers one by one: shared text, threads and their scheduling, a mutex
 * that remembers failures, Base64, Unicode, UUIDs and log capture. Tests that start a thread join
 * it before they read what it wrote, because the results go through plain local variables. Log
 * checks need their LogCapture to exist before the code that logs runs.
 */
#include <gtest/gtest.h>

#include <regex>
#include <set>
#include <stdexcept>
#include <thread>

#include <pthread.h>
#include <sched.h>
#include <sys/resource.h>

#include "core/platform/base64.h"
#include "core/platform/log.h"
#include "core/platform/log_targets.h"
#include "core/platform/named_thread.h"
#include "core/testing/log_capture.h"
#include "core/platform/poisonable_mutex.h"
#include "core/platform/realtime.h"
#include "core/platform/shared_text.h"
#include "core/platform/unicode.h"
#include "core/platform/uuid.h"
#include "support/temp_dir.h"

namespace keltro::core {
namespace {

TEST(SharedText, EqualTextsCompareEqualHoweverTheyAreCut) {
  auto piece = [](std::string text) { return std::make_shared<const std::string>(std::move(text)); };
  // This one object sits in both cut texts at byte 9, but as the fourth piece of one and the third
  // of the other. Comparison therefore has to go by byte position and not by piece index, and has
  // to step over the empty piece.
  const SharedText::Piece shared = piece("{\"b\":2}");
  const SharedText whole(piece("[{\"a\":1},{\"b\":2}]"));
  const SharedText cut({piece("[{\"a\""), piece(""), piece(":1},"), shared, piece("]")});
  const SharedText other_cut({piece("["), piece("{\"a\":1},"), shared, piece("]")});
  EXPECT_EQ(whole, cut);
  EXPECT_EQ(cut, other_cut);
  EXPECT_FALSE(cut == SharedText({piece("[{\"a\":1},"), piece("{\"b\":3}]")}));  // same size, one byte apart
  EXPECT_FALSE(cut == SharedText(piece("[]")));
}

TEST(NamedThread, RunsNamedAndLogsWhatEscapesItsBody) {
  LogCapture capture;
  std::string seen_name;
  auto thread = start_thread("a-very-long-thread-name", log_target::app, [&seen_name] {
    // Linux thread names hold 15 characters and a terminating zero, so 16 bytes take the longest
    // one.
    char name[16] = {};
    pthread_getname_np(pthread_self(), name, sizeof name);
    seen_name = name;
    throw std::runtime_error("body failed");
  });
  ASSERT_TRUE(thread) << thread.error();
  // The join orders the write to seen_name before the read below, and the body's exception must
  // have been logged by then.
  thread->join();
  // The kernel's name is cut to 15 characters, while the log line below keeps the full one.
  EXPECT_EQ(seen_name, "a-very-long-thr");
  EXPECT_TRUE(capture.contains(spdlog::level::err, log_target::app,
                               "thread a-very-long-thread-name: body failed"));
}

TEST(PoisonableMutex, FailureWhileHeldPoisonsForEveryLaterHolder) {
  PoisonableMutex<int> board("board", 1);
  {
    // The inner block releases the lock before the next one is taken. lock() gives a result around
    // a guard, so **guard first unwraps the result and then reaches the int.
    auto guard = board.lock();
    ASSERT_TRUE(guard);
    **guard = 2;
  }
  EXPECT_FALSE(board.is_poisoned());
  try {
    auto guard = board.lock();
    // The guard is destroyed while the exception unwinds, and that is what poisons the mutex; the
    // normal release above did not.
    throw std::runtime_error("edit failed");
  } catch (const std::runtime_error&) {
  }
  ASSERT_TRUE(board.is_poisoned());
  auto again = board.lock();
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error(), "board lock poisoned");
  // Poisoning lasts: this second way of locking is refused too, after lock() has already failed
  // once.
  EXPECT_FALSE(board.lock_unless_poisoned());

  PoisonableMutex<int> healthy("engine", 3);
  auto quiet = healthy.lock_unless_poisoned();
  ASSERT_TRUE(quiet);
  EXPECT_EQ(**quiet, 3);
}

TEST(RealtimeScheduling, FollowsTheUsersLimit) {
  // Run on a thread of its own: a granted request changes only that thread.
  // rtkit is left out here (no bus at this address: the libdbus of this
  // process reads the address once); its turn is tested with a stand-in in
  // realtime_rtkit_test.
  test::ScopedEnv no_bus("DBUS_SYSTEM_BUS_ADDRESS", "unix:path=/nonexistent/keltro-bus");
  SchedulingOutcome outcome;
  // -1 is no scheduling policy, so a query that failed to fill it in fails both branches below.
  int policy = -1;
  std::thread([&] {
    outcome = request_realtime_scheduling();
    sched_param param{};
    pthread_getschedparam(pthread_self(), &policy, &param);
  }).join();
  rlimit limit{};
  ASSERT_EQ(getrlimit(RLIMIT_RTPRIO, &limit), 0);
  if (!outcome.realtime) {
    // Asked for even with a limit of 0 (CAP_SYS_NICE would grant it): the
    // kernel's refusal is kept.
    EXPECT_EQ(outcome.limit, limit.rlim_cur == RLIM_INFINITY ? -1 : static_cast<int>(limit.rlim_cur));
    EXPECT_EQ(outcome.error, EPERM);
    EXPECT_EQ(policy, SCHED_OTHER);
  } else {
    // The granted priority may be lower than the one wanted, so a range is checked: from 1, the
    // lowest for SCHED_FIFO on Linux, up to kAudioThreadPriority.
    EXPECT_EQ(policy, SCHED_FIFO);
    EXPECT_GE(outcome.priority, 1);
    EXPECT_LE(outcome.priority, kAudioThreadPriority);
  }
}

TEST(Base64, PadsToFourCharacters) {
  using namespace std::string_view_literals;
  // The sv literals keep the length, so the last input has four bytes with its zero byte included.
  // FF FE FD becomes "//79", and the zero byte left over becomes "AA==".
  const std::pair<std::string_view, std::string> cases[] = {
      {""sv, ""}, {"a"sv, "YQ=="}, {"ab"sv, "YWI="}, {"abc"sv, "YWJj"}, {"\xFF\xFE\xFD\x00"sv, "//79AA=="}};
  for (const auto& [bytes, text] : cases) EXPECT_EQ(base64_encode(bytes), text);
}

TEST(Unicode, TrimLowerAndValidate) {
  struct Case {
    std::string input, trimmed, lowered;
  };
  // Trimming takes off Unicode spaces such as U+00A0 and U+3000 as well as ASCII ones, and
  // lowering leaves them in place. Lowering can lengthen a text: İ becomes i followed by U+0307.
  const Case cases[] = {
      {"  Beds \t\n", "Beds", "  beds \t\n"},
      {"\u00a0\u2003Jingles\u3000", "Jingles", "\u00a0\u2003jingles\u3000"},
      {"ΟΔΟΣ", "ΟΔΟΣ", "οδος"},  // final sigma
      {"İstanbul", "İstanbul", "i\u0307stanbul"},
      {"", "", ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(trim_white_space(c.input), c.trimmed) << c.input;
    EXPECT_EQ(to_lower_full(c.input), c.lowered) << c.input;
  }
  EXPECT_TRUE(is_valid_utf8("Beds & Liners \u00e9"));
  // C3 opens a two-byte sequence whose second byte is absent.
  EXPECT_FALSE(is_valid_utf8("bad \xC3"));
  EXPECT_FALSE(is_valid_utf8("\xED\xA0\x80"));  // surrogate
  // The literal is split because \xFF would otherwise take the b as another hex digit.
  EXPECT_EQ(to_valid_utf8("a\xFF" "b"), "a\uFFFDb");
}

TEST(Uuid, VersionFourLowerCaseAndUnique) {
  // The third group starts with the version digit 4, and the fourth with 8, 9, a or b, the variant
  // bits.
  const std::regex form("^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$");
  std::set<std::string> seen;
  for (int i = 0; i < 1000; ++i) {
    auto id = new_uuid_v4();
    EXPECT_TRUE(std::regex_match(id, form)) << id;
    seen.insert(id);
  }
  // A set drops duplicates, so one repeated id would leave fewer than 1000.
  EXPECT_EQ(seen.size(), 1000u);
}

TEST(Log, CaptureSeesExactLinesPerTarget) {
  LogCapture capture;
  logger("keltro_core::session").warn("library saved {} times", 3);
  EXPECT_TRUE(capture.contains(spdlog::level::warn, "keltro_core::session", "library saved 3 times"));
  // The same text under another level does not count as a match.
  EXPECT_FALSE(capture.contains(spdlog::level::info, "keltro_core::session", "library saved 3 times"));
}

}  // namespace
}  // namespace keltro::core
