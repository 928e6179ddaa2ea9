// The Control API's state tree against the real board session, UI switches
// and playout: the library read, replaced and pushed, the UI switches read,
// set and pushed.

#include <thread>

#include <gtest/gtest.h>

#include "audio/testing/virtual_host.h"
#include "core/board/board_json.h"
#include "core/board/board_session.h"
#include "core/platform/json_writer.h"
#include "core/settings/data_dir.h"
#include "core/settings/settings_file.h"
#include "core/settings/ui_state.h"
#include "fake_gate.h"
#include "playout/library_replace.h"
#include "playout/playout_state.h"
#include "remote/api/control_api.h"
#include "support/board_cards.h"
#include "support/data_folder.h"
#include "support/temp_dir.h"
#include "ws_test_client.h"
#include "support/board_value.h"
#include "support/board_session.h"

namespace keltro::remote {
namespace {

using namespace std::chrono_literals;

// The board session, UI switches and playout joined to a Control API the way
// the hub joins them: board and ui events publish, the sinks replace the
// library and change the switches.
class ApiState : public ::testing::Test {
 protected:
  // The steps depend on each other: the device is on the host before playout is created from it,
  // and playout and the switch state exist before the server starts, since the sinks dereference
  // both.
  void SetUp() override {
    std::filesystem::create_directories(core::data_dir());
    host->add_device(audio::stereo_device("card-a", "Card A"));
    host->set_default("card-a");
    playout = playout::PlayoutState::create(host);
    ui_state = core::load_ui_state();
    api.set_ui_sink([this](const UiChanges& changes) { return core::set_ui_switches(*ui_state, changes, board_sink); });
    // The replacement reports through board_sink, which publishes the new library back to this
    // same server. That is why a subscribed writer sees the update before the reply to its own
    // set.
    api.set_library_sink([this](const nlohmann::json& library) {
      return playout::replace_library(*session, *playout, board_sink, playout_sink, library, "the Control API");
    });
    ASSERT_TRUE(api.start(0, "tok"));
  }

  // The front-end's first board load, as the hub relays it.
  core::BoardLoadResult load_board() {
    auto loaded = session->load_session_board();
    EXPECT_TRUE(loaded);
    // The flag says whether the library is readable, so a failed load is passed on inverted.
    api.publish_library(loaded->board, !loaded->loadFailed);
    return *loaded;
  }

  // Each request waits for its answer, so authentication and subscriptions are in force when the
  // client is returned. A change published after that reaches it if it subscribed to the path.
  std::unique_ptr<test::WsTestClient> client(bool authenticated, const std::vector<std::string>& subscriptions) {
    auto connected = test::WsTestClient::connect("127.0.0.1", *api.port());
    EXPECT_TRUE(connected);
    if (authenticated) {
      EXPECT_EQ(connected->request(R"({"method":"auth","token":"tok"})"), R"({"method":"auth","msgID":null,"success":true})");
    }
    for (const auto& path : subscriptions) {
      EXPECT_TRUE(connected->request(R"({"method":"subscribe","path":")" + path + R"("})"));
    }
    return connected;
  }

  // Writes the session's current board with the same JSON writer used for the expected pushes, so
  // that texts can be compared directly. It reflects the moment of the call, so it must be called
  // after the edit under test.
  std::string board_text() {
    auto board = keltro::test::board_copy(*session);
    return core::json_text(*core::board_to_value(*board));
  }

  // A missing reply or payload gives a JSON null, so the caller's comparison fails instead of the
  // parser throwing.
  static nlohmann::json payload_of(const std::optional<std::string>& reply) {
    EXPECT_TRUE(reply);
    return reply ? nlohmann::json::parse(*reply).value("payload", nlohmann::json()) : nlohmann::json();
  }

  // Declared first, so the temporary folder is there before the session is built and is removed
  // after everything below is gone.
  test::TempDataFolder data;
  std::shared_ptr<audio::VirtualHost> host = std::make_shared<audio::VirtualHost>(audio::VirtualClock::RealTime);
  std::shared_ptr<core::BoardSession> session = core::session_new(core::save_request_channel().first);
  std::shared_ptr<playout::PlayoutState> playout;
  std::shared_ptr<core::UiState> ui_state;
  ControlApi api{std::make_shared<test::FakeGate>()};
  // Plays the hub's part: a board event republishes the library with the session's current view of
  // whether it is readable, and a ui event publishes the switches. Other events are dropped.
  core::BoardEventSink board_sink = core::make_board_event_sink([this](core::BoardEvent event) {
    if (auto* board = std::get_if<core::board_event::Board>(&event)) {
      api.publish_library(board->board(), !session->library_unreadable());
    } else if (auto* ui = std::get_if<core::board_event::Ui>(&event)) {
      api.publish(ui->settings);
    }
  });
  playout::PlayoutEventSink playout_sink = playout::make_playout_event_sink([](playout::PlayoutEvent) {});
};

const char* kGetLibrary = R"({"method":"get","path":"/keltro/library"})";

// The watcher holds two overlapping subscriptions, /keltro and /keltro/library, and must still get
// a single message for one change.
TEST_F(ApiState, LibraryIsPushedOnceWhenItsTextChangesAndOnlyToItsSubscribers) {
  load_board();
  auto watcher = client(false, {"/keltro", "/keltro/library"});
  auto bystander = client(false, {"/keltro/ui"});
  EXPECT_EQ(core::json_text(payload_of(watcher->request(kGetLibrary))), board_text());
  auto both = payload_of(watcher->request(R"({"method":"get","path":"/keltro/"})"));
  EXPECT_EQ(both["ui"]["show_mixer"], true);
  EXPECT_EQ(core::json_text(both["library"]), board_text());

  std::string list_id;
  // The rename needs the id of an existing list, and front() requires that the loaded board has at
  // least one.
  list_id = keltro::test::board_copy(*session)->columns.front().id;
  ASSERT_TRUE(session->apply_board_op(core::board_op::RenameColumn{list_id, "Jingles now"}, board_sink));
  auto push = watcher->receive();
  ASSERT_TRUE(push);
  // Nothing else edits the board in between, so the text read now is the one the push was made
  // from.
  EXPECT_EQ(*push, R"({"method":"update","payload":{"keltro":{"library":)" + board_text() + "}}}");
  // An edit that leaves the text as it was pushes nothing: the next message
  // is the reply.
  ASSERT_TRUE(session->apply_board_op(core::board_op::RenameColumn{list_id, "Jingles now"}, board_sink));
  EXPECT_EQ(core::json_text(payload_of(watcher->request(kGetLibrary))), board_text());
  // Had the bystander been sent a library push, it would be read here in place of the reply, and
  // its payload would be an object and not true.
  EXPECT_EQ(payload_of(bystander->request(R"({"method":"get","path":"/keltro/ui/allow_drop"})")), true);
}

TEST_F(ApiState, UnreadableLibraryIsAnsweredUntilASetReplacesIt) {
  // JSON cut off in the middle, written before the first load so that the load itself fails.
  test::write_text(core::library_file_path(), "{\"columns\": [");
  ASSERT_TRUE(load_board().loadFailed);
  auto writer = client(true, {"/keltro/library"});
  // The parse failure is reported on the read as an error with its own message, rather than as an
  // empty library.
  EXPECT_EQ(writer->request(kGetLibrary),
            R"({"error":{"code":-32603,"message":"library.json could not be read at startup; a set replaces it"},"method":"get","msgID":null,"path":"/keltro/library","success":false})");

  const auto library = R"({"columns":[{"id":"c1","name":"News"}],"cards":[]})";
  // Sent without waiting for an answer, because the subscribed writer gets the update first and
  // the reply second.
  ASSERT_TRUE(writer->send(R"({"method":"set","path":"/keltro/library","msgID":9,"payload":)" + std::string(library) + "}"));
  auto push = writer->receive();
  ASSERT_TRUE(push);
  // Only the start is compared, up to the list's id; the rest of the list object is left open.
  EXPECT_TRUE(push->starts_with(R"({"method":"update","payload":{"keltro":{"library":{"cards":[],"columns":[{"id":"c1")"))
      << *push;
  auto reply = nlohmann::json::parse(*writer->receive());
  EXPECT_EQ(reply["success"], true);
  EXPECT_EQ(reply["msgID"], 9);
  EXPECT_EQ(reply["payload"]["columns"], 1);
  EXPECT_EQ(reply["payload"]["cards"], 0);
  EXPECT_TRUE(reply["payload"].contains("backup"));
  // A successful set clears the unreadable state, so the read below is answered with the library
  // again.
  EXPECT_FALSE(session->library_unreadable());
  EXPECT_EQ(core::json_text(payload_of(writer->request(kGetLibrary))), board_text());
  auto stored = nlohmann::json::parse(test::read_text(core::library_file_path()));
  EXPECT_EQ(stored["columns"][0]["name"], "News");
}

TEST_F(ApiState, RefusedLibraryChangesNothing) {
  load_board();
  const auto before = board_text();
  auto writer = client(true, {"/keltro"});
  // The payload has several faults, among them an empty list id and a number where the cards
  // belong, so the reply has to list more than one problem.
  auto reply = nlohmann::json::parse(
      *writer->request(R"({"method":"set","path":"/keltro/library","payload":{"columns":[{"id":""}],"cards":7}})"));
  EXPECT_EQ(reply["error"]["code"], -32602);
  ASSERT_GE(reply["error"]["details"].size(), 2u);
  // The expected text is built from the reply's own details, so the test holds whatever the exact
  // number of problems is, as long as there are at least two.
  EXPECT_EQ(reply["error"]["message"],
            fmt::format("invalid library: {} problems, the first: {}", reply["error"]["details"].size(),
                        reply["error"]["details"][0].get<std::string>()));
  EXPECT_EQ(board_text(), before);
  // Neither the first load nor the refused set may write the library file.
  EXPECT_FALSE(std::filesystem::exists(core::library_file_path()));
}

TEST_F(ApiState, SetsRacingFrontEndReplacementsLeaveOneCompleteLibrary) {
  load_board();
  // No subscriptions, so the updates caused by either side are not sent to this client and each
  // request reads its own reply.
  auto writer = client(true, {});
  auto library = [](const std::string& name) {
    // The extra pair of braces makes columns an array with one object in it. Each name gives its
    // own id, so no two libraries in the race are alike.
    return nlohmann::json{{"columns", {{{"id", "l-" + name}, {"name", name}}}}, {"cards", nlohmann::json::array()}};
  };
  // Replaces the library directly, as an import does, while the loop below does it through the
  // server. Both go to the same session and the same sinks.
  std::thread front_end([&] {
    for (int i = 0; i < 15; ++i) {
      EXPECT_TRUE(playout::replace_library(*session, *playout, board_sink, playout_sink,
                                           library("front" + std::to_string(i)), "an import"));
    }
  });
  for (int i = 0; i < 15; ++i) {
    auto reply = writer->request(R"({"method":"set","path":"/keltro/library","payload":)" +
                                 library("remote" + std::to_string(i)).dump() + "}");
    ASSERT_TRUE(reply);
    EXPECT_NE(reply->find(R"("success":true)"), std::string::npos) << *reply;
  }
  // After this both sides are finished and the state is settled. Which library won is left open;
  // what counts is that memory, file and API agree on it.
  front_end.join();
  const auto in_memory = board_text();
  auto stored = core::board_from_value(nlohmann::json::parse(test::read_text(core::library_file_path())));
  ASSERT_TRUE(stored);
  // The file is read into a board and written out again, so its own layout on disk does not affect
  // the comparison.
  EXPECT_EQ(core::json_text(*core::board_to_value(stored->board)), in_memory);
  EXPECT_EQ(core::json_text(payload_of(writer->request(kGetLibrary))), in_memory);
}

TEST_F(ApiState, EightMebibyteLibraryReachesEverySubscriberAsOneIdenticalMessage) {
  load_board();
  std::vector<std::unique_ptr<test::WsTestClient>> subscribers;
  // Odd clients subscribe to /keltro and even ones to /keltro/library; both must get the same
  // text.
  for (int i = 0; i < 10; ++i) subscribers.push_back(client(false, {i % 2 ? "/keltro" : "/keltro/library"}));
  const core::Board board = test::eight_mebibyte_board();
  // Published straight to the server without going through the session, so the session's board
  // stays as it was loaded.
  api.publish_library(board, true);
  const auto expected = R"({"method":"update","payload":{"keltro":{"library":)" +
                        core::json_text(*core::board_to_value(board)) + "}}}";
  ASSERT_GT(expected.size(), 8'000'000u);
  for (auto& subscriber : subscribers) {
    auto push = subscriber->receive(20s);
    ASSERT_TRUE(push);
    EXPECT_EQ(push->size(), expected.size());
    // Compared as a bool because a failing EXPECT_EQ would print both texts, over eight million
    // characters each.
    EXPECT_TRUE(*push == expected);
    // One message per publication: the next one is the reply.
    EXPECT_NE(subscriber->request(R"({"method":"get","path":"/general/_api_version"})")->find("1.0.0"),
              std::string::npos);
  }
}

// The library is read only for a request or a subscriber, never by the
// publisher; edits faster than the pushes end on the final library.
TEST(ApiLibraryFeed, ReadOnlyWhenNeededAndBurstsEndOnTheFinalLibrary) {
  ControlApi api{std::make_shared<test::FakeGate>()};
  ASSERT_TRUE(api.start(0, "tok"));
  std::mutex mutex;
  core::Board board = test::eight_mebibyte_board();
  int reads = 0;
  // Counts its calls and takes a snapshot under the lock, since the server may call it on another
  // thread while the test renames the list.
  api.set_library_reader([&]() -> std::optional<LibraryState> {
    std::lock_guard lock(mutex);
    ++reads;
    return LibraryState{core::make_board_snapshot(board), true};
  });
  auto rename = [&](int i) {
    std::lock_guard lock(mutex);
    board.columns.front().name = "List " + std::to_string(i);
  };
  auto bystander = test::WsTestClient::connect("127.0.0.1", *api.port());
  ASSERT_TRUE(bystander);
  // A subscriber to the switches alone must not cause the library to be read, so all 20
  // publications below leave the count at 0.
  ASSERT_TRUE(bystander->request(R"({"method":"subscribe","path":"/keltro/ui"})"));
  for (int i = 0; i < 20; ++i) {
    rename(i);
    api.publish_library();
  }
  {
    std::lock_guard lock(mutex);
    EXPECT_EQ(reads, 0);
  }

  auto watcher = test::WsTestClient::connect("127.0.0.1", *api.port());
  ASSERT_TRUE(watcher);
  ASSERT_TRUE(watcher->request(R"({"method":"subscribe","path":"/keltro"})"));
  api.publish_library();  // nothing changed since the subscription: no push
  for (int i = 20; i < 60; ++i) {
    rename(i);
    api.publish_library();
  }
  // Only this thread changes the board, and its last rename was to "List 59", so this is the text
  // that the pushes have to end on.
  const std::string final_push = R"({"method":"update","payload":{"keltro":{"library":)" +
                                 core::json_text(*core::board_to_value(board)) + "}}}";
  int pushes = 0;
  // Quick publications may be merged, so the number of pushes is not fixed. The loop accepts any
  // library update until the final one comes, and fails if none arrives within 20 seconds.
  for (;;) {
    auto push = watcher->receive(20s);
    ASSERT_TRUE(push) << "the final library never came";
    ASSERT_TRUE(push->starts_with(R"({"method":"update","payload":{"keltro":{"library":)"));
    ++pushes;
    if (*push == final_push) break;
  }
  // The renames run from 20 to 59, which is 40 changes, so there can be at most one push for each.
  EXPECT_LE(pushes, 40);
  // Nothing after the final library: the next message is the reply.
  EXPECT_EQ(watcher->request(R"({"method":"get","path":"/general/_api_version"})"),
            R"({"method":"get","msgID":null,"path":"/general/_api_version","payload":"1.0.0","success":true})");
}

TEST_F(ApiState, UiSwitchSetsAreStoredAndPushedOnlyWhenTheyChangeSomething) {
  // Gives the server the stored switch values first, as nothing has been published to it yet in
  // this test.
  api.publish(core::current_ui_settings(*ui_state));
  auto writer = client(true, {"/keltro/ui/show_mixer"});
  auto other = client(false, {"/keltro/ui/show_configuration"});
  EXPECT_EQ(writer->request(R"({"method":"set","path":"/keltro/ui/allow_drop","payload":true})"),
            R"({"method":"set","msgID":null,"path":"/keltro/ui/allow_drop","payload":true,"success":true})");
  // allow_drop was already true, so the set is answered as a success but no settings file is
  // written.
  EXPECT_FALSE(std::filesystem::exists(core::settings_file_path()));

  // A payload of 0 is taken as false, and the update, the reply and the stored setting all show
  // the boolean.
  ASSERT_TRUE(writer->send(R"({"method":"set","path":"/keltro/ui/show_mixer","payload":0})"));
  EXPECT_EQ(writer->receive(), R"({"method":"update","payload":{"keltro":{"ui":{"show_mixer":false}}}})");
  EXPECT_EQ(writer->receive(),
            R"({"method":"set","msgID":null,"path":"/keltro/ui/show_mixer","payload":false,"success":true})");
  EXPECT_EQ(core::read_settings()["ui"]["show_mixer"], false);
  // This client watches another switch. An update for show_mixer would be read here before the
  // reply, and its payload would not equal false.
  EXPECT_EQ(payload_of(other->request(R"({"method":"get","path":"/keltro/ui/show_mixer"})")), false);
}

}  // namespace
}  // namespace keltro::remote
