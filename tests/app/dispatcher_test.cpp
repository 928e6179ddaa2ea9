/*
 * Sends commands through the dispatcher and checks the exact reply of each outcome: answered,
 * unknown name, unreadable arguments, throwing handler, missing state and stopped pools. A
 * ReplySlot supplies the reply callback and its wait() hands back the answer, so a command that
 * runs on a pool thread is tested the same way as an inline one. Tests of real commands go in by
 * name through invoke_command, while tests that need a handler of their own pass their own rows to
 * start_command. The command table and the loop watch are checked without the dispatcher.
 */
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <map>
#include <set>
#include <stdexcept>
#include <thread>

#include "app/bridge/dispatcher.h"
#include "app/commands/command_table.h"
#include "core/platform/elastic_pool.h"
#include "app/host/loop_watch.h"
#include "app/recording_app.h"

namespace keltro::app {
namespace {

using namespace std::chrono_literals;
using test::ReplySlot;

// Holds an app and a runtime but no shared states, so a command gets as far as its handler here if
// it needs none of them.
std::shared_ptr<AppContext> bare_context() {
  auto context = std::make_shared<AppContext>();
  context->app = std::make_shared<test::RecordingApp>();
  context->runtime = std::make_shared<Runtime>();
  return context;
}

// The slot is local and its callback goes into the call, so the wait has to happen in here.
// Without args the call carries a JSON null, not an empty object.
Reply call_once(const std::shared_ptr<AppContext>& context, std::string name, nlohmann::json args = {}) {
  ReplySlot slot;
  invoke_command(context, Call(std::move(name), std::move(args), slot.fn()));
  return slot.wait();
}

TEST(CommandTable, HoldsTheFiftyFourCommandsWithTheirRunKinds) {
  const auto table = command_table();
  ASSERT_EQ(table.size(), 54u);
  std::set<std::string_view> names;
  std::map<RunKind, int> kinds;
  for (const CommandSpec& spec : table) {
    // insert() answers false for a name already in the set, which makes a repeated name fail here.
    EXPECT_TRUE(names.insert(spec.name).second) << spec.name;
    EXPECT_GE(spec.name.size(), 8u);
    EXPECT_LE(spec.name.size(), 28u);
    EXPECT_NE(spec.handler, nullptr);
    // Compares addresses, not contents: the lookup must hand out the row of this very table, so a
    // table returned as a copy would fail.
    EXPECT_EQ(find_command(spec.name), &spec);
    // Only async rows carry a failure text; the dispatcher forms a sync row's.
    const bool sync = spec.run == RunKind::sync || spec.run == RunKind::sync_inline;
    EXPECT_EQ(spec.failure.empty(), sync) << spec.name;
    if (!sync) {
      // The placeholder takes the text of the failure: with "boom" thrown, "task_cmd: task
      // panicked: {}" is answered as "task_cmd: task panicked: boom".
      EXPECT_NE(spec.failure.find("{}"), std::string_view::npos) << spec.name;
    }
    ++kinds[spec.run];
  }
  // The six counts add up to 54, the size of the table, so no row has another run kind. Adding a
  // command means raising the count of its kind as well as the total.
  EXPECT_EQ(kinds[RunKind::sync_inline], 9);
  EXPECT_EQ(kinds[RunKind::sync], 13);
  EXPECT_EQ(kinds[RunKind::async], 9);
  EXPECT_EQ(kinds[RunKind::async_blocking], 18);
  EXPECT_EQ(kinds[RunKind::async_bulk], 2);
  EXPECT_EQ(kinds[RunKind::async_ordered], 3);

  const CommandSpec* play = find_command("cart_play");
  // Fatal, because the next lines index the fourth argument.
  ASSERT_EQ(play->args().size(), 4u);
  EXPECT_EQ(play->args()[3].key, "durationMs");
  EXPECT_EQ(play->args()[3].type, ArgType::unsigned64);
  EXPECT_EQ(play->failure, "cart_play: decode task panicked: {}");
  const CommandSpec* import = find_command("library_import");
  ASSERT_EQ(import->states().size(), 3u);
  EXPECT_EQ(import->states()[0], SharedState::state);
  EXPECT_EQ(import->states()[2], SharedState::audio);
  EXPECT_EQ(find_command("list_audio_outputs")->failure, "device enumeration panicked: {}");
  EXPECT_EQ(find_command("set_library_settings")->failure, "set_library_settings: task panicked: {}");
  EXPECT_TRUE(find_command("app_version")->args().empty());
}

TEST(LoopWatch, ReportsEveryDispatchThatHeldTheLoopOverTheLimitWithItsName) {
  std::vector<host::LoopHold> reports;
  host::LoopWatch watch([&](const host::LoopHold& hold) { reports.push_back(hold); });
  watch.measure("app_version", [] {});
  // A dispatch that blocks (as on a device, a socket or a lock) holds the loop.
  watch.measure("set_slowly", [] { std::this_thread::sleep_for(host::LoopWatch::kLimit + 30ms); });
  // A quick dispatch after the slow one must not replace it: longest() still names set_slowly
  // below.
  watch.measure("cart_stop", [] {});
  ASSERT_EQ(reports.size(), 1u);
  EXPECT_EQ(reports[0].command, "set_slowly");
  EXPECT_GE(reports[0].held, host::LoopWatch::kLimit + 30ms);
  EXPECT_EQ(watch.longest().command, "set_slowly");
}

TEST(Dispatcher, UnknownNamesAreRejectedAndNamesAreExact) {
  auto context = bare_context();
  EXPECT_EQ(call_once(context, "app_version").json, R"("35.1204")");
  // One name each for wrong case, a trailing blank, all capitals, no text and a missing last
  // letter, so neither trimming nor prefix matching can creep into the lookup.
  for (std::string name : {"Cart_play", "cart_play ", "APP_VERSION", "", "app_versio"}) {
    const Reply reply = call_once(context, name);
    EXPECT_FALSE(reply.ok);
    EXPECT_EQ(reply.json, core::json_quote(fmt::format("Command {} not found", name)));
  }
  // dispatch_command only tells by its result that the name is unknown and leaves the call
  // unanswered. The rejection text above is what a caller of invoke_command gets.
  Call call("nope", nlohmann::json::object(), nullptr);
  EXPECT_FALSE(dispatch_command(context, call));
  EXPECT_FALSE(call.answered());
}

TEST(Dispatcher, ArgumentsThatCouldNotBeReadAreAnsweredByTheCommandsReader) {
  auto context = bare_context();
  // Takes a Result, so that a failed read of the arguments can be passed in just like a good one.
  auto answer = [&](std::string name, core::Result<ParsedJson> args) {
    ReplySlot slot;
    invoke_command(context, Call(std::move(name), std::move(args), slot.fn()));
    return slot.wait();
  };
  // The read error is reported under the argument the command asks for, here `url`, since the
  // arguments as a whole have no name to report.
  const Reply refused = answer("open_url", core::fail("TypeError: cyclic object value"));
  EXPECT_FALSE(refused.ok);
  EXPECT_EQ(refused.json, R"("invalid args `url` for command `open_url`: TypeError: cyclic object value")");
  // A command that reads no argument never looks at them.
  EXPECT_EQ(answer("app_version", core::fail("not JSON: ...")).json, R"("35.1204")");
  // Read arguments keep their repeated keys for the records that refuse them.
  EXPECT_EQ(answer("send_feedback", parse_json_strict(R"({"payload":{"name":"a","name":"b"}})")).json,
            R"("invalid args `payload` for command `send_feedback`: duplicate field `name`")");
}

core::Result<JsonText> throwing(CommandContext&) { throw std::runtime_error("boom"); }
// An int has no what() to quote, so the reply can say no more than "unknown failure".
core::Result<JsonText> throwing_other(CommandContext&) { throw 42; }

TEST(Dispatcher, AFailingHandlerRejectsWithItsRowsPanicText) {
  auto context = bare_context();
  // Static, so the rows outlast any pool task that still refers to them. The sync row leaves its
  // failure text out, and its reply takes the dispatcher's own form, "sync_cmd: panicked: boom".
  static const CommandSpec rows[] = {
      {"sync_cmd", RunKind::sync, {}, {}, throwing},
      {"task_cmd", RunKind::async, {}, {}, throwing, "task_cmd: task panicked: {}"},
      {"cart_play", RunKind::async_blocking, {}, {}, throwing, "cart_play: decode task panicked: {}"},
      {"odd_cmd", RunKind::async_blocking, {}, {}, throwing_other, "odd_cmd: task panicked: {}"},
  };
  const char* expected[] = {"sync_cmd: panicked: boom", "task_cmd: task panicked: boom",
                            "cart_play: decode task panicked: boom", "odd_cmd: task panicked: unknown failure"};
  for (std::size_t i = 0; i < std::size(rows); ++i) {
    ReplySlot slot;
    Call call(std::string(rows[i].name), nlohmann::json::object(), slot.fn());
    // Skips the lookup by name, so these rows need not be in the table and the cart_play here is
    // the throwing one above.
    start_command(rows[i], context, call);
    const Reply reply = slot.wait();
    EXPECT_FALSE(reply.ok);
    EXPECT_EQ(reply.json, core::json_quote(expected[i]));
    EXPECT_EQ(slot.count(), 1u);
  }
}

// On Linux the nice value belongs to a thread, and PRIO_PROCESS with a thread id reads that one
// thread. A process id would read the main thread instead.
int this_thread_nice() { return getpriority(PRIO_PROCESS, static_cast<id_t>(gettid())); }

// Runs on the thread the dispatcher picked and sends that thread's nice value back as the reply.
core::Result<JsonText> answer_own_nice(CommandContext&) { return json_string(std::to_string(this_thread_nice())); }

TEST(Dispatcher, BulkRowsRunBelowTheLivePathAndBlockingRowsBesideIt) {
  auto context = bare_context();
  static const CommandSpec rows[] = {
      {"blocking_cmd", RunKind::async_blocking, {}, {}, answer_own_nice, "blocking_cmd: task panicked: {}"},
      {"bulk_cmd", RunKind::async_bulk, {}, {}, answer_own_nice, "bulk_cmd: task panicked: {}"},
  };
  const int here = this_thread_nice();
  // Measured from the test's own nice value, as the test run may itself be niced. Linux stops at
  // 19, so a run that starts at 19 expects 19 for the bulk row too.
  const int expected[] = {here, std::min(here + core::kBackgroundNiceStep, 19)};
  for (std::size_t i = 0; i < std::size(rows); ++i) {
    ReplySlot slot;
    Call call(std::string(rows[i].name), nlohmann::json::object(), slot.fn());
    start_command(rows[i], context, call);
    const Reply reply = slot.wait();
    EXPECT_TRUE(reply.ok) << rows[i].name;
    EXPECT_EQ(reply.json, core::json_quote(std::to_string(expected[i]))) << rows[i].name;
  }
  // The rows above are the test's own; this ties the result to the two real import commands.
  for (std::string_view bulk : {"library_import", "library_import_file"}) {
    EXPECT_EQ(find_command(bulk)->run, RunKind::async_bulk) << bulk;
  }
}

TEST(Dispatcher, AStateThatIsNotRegisteredRejectsBeforeTheHandlerRuns) {
  auto context = bare_context();  // no set-up step: no shared states
  // The argument is given, so the missing state is what the refusal is about.
  const Reply reply = call_once(context, "board_set_locked", {{"locked", true}});
  EXPECT_EQ(reply.json, R"("state `board` is not registered for command `board_set_locked`")");
}

TEST(Dispatcher, ACommandThatCannotStartRejectsInsteadOfHanging) {
  auto context = bare_context();
  context->runtime->shutdown();  // the pools take nothing any more
  // The runtime has to be shut down before this call. The task is then discarded unrun, and the
  // caller still gets a reply, in the wording of a failed task.
  const Reply reply = call_once(context, "list_import_files");
  EXPECT_EQ(reply.json, R"("list_import_files: task panicked: call dropped")");
}

}  // namespace
}  // namespace keltro::app
