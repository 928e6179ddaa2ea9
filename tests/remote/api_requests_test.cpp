// Control API requests and their exact replies, over a real WebSocket
// connection, with sinks that stand in for the hub.

#include <pthread.h>

#include <cmath>
#include <condition_variable>
#include <mutex>
#include <set>
#include <variant>

#include <gtest/gtest.h>

#include "core/settings/ui_state.h"
#include "fake_gate.h"
#include "process_counts.h"
#include "ui_stub.h"
#include "remote/api/control_api.h"
#include "ws_test_client.h"

namespace keltro::remote {
namespace {

using namespace std::chrono_literals;

// Drives a live Control API over loopback and compares its replies mostly as exact strings, so key
// order and number formatting count too. The fixture sets the sinks, publishes two fader rows and
// connects one client. Tables of request and reply pairs then run on that connection in order, so
// an earlier authentication, subscription or switch change shapes the rows after it. What the
// fader sink records is read back at the end under a mutex. Two tests outside the fixture start
// servers of their own: one holds the library sink to watch ordering, the other has no sinks and
// an empty token.
struct Exchange {
  std::string request;
  std::string reply;  // empty: no reply; several lines: messages in order
};

// Sends each request and checks the messages that follow it. A request
// expected to go unanswered is checked by the next request's answer coming
// first.
void run_table(test::WsTestClient& client, const std::vector<Exchange>& table) {
  // Every row shares one connection, so a message that no row expected is read as the answer to a
  // later row and fails there. For the same reason a row with an empty reply needs a row with an
  // answer after it.
  for (const auto& exchange : table) {
    // A fatal assertion leaves this helper only; the calling test carries on with its next
    // statement.
    ASSERT_TRUE(client.send(exchange.request)) << exchange.request;
    std::string_view expected = exchange.reply;
    // An expected text "update\nreply" takes two passes: the first receives and compares "update",
    // the second finds no newline and compares the rest. An empty text skips the loop, so nothing
    // is received for that row.
    while (!expected.empty()) {
      auto line_end = expected.find('\n');
      auto line = expected.substr(0, line_end);
      auto got = client.receive();
      ASSERT_TRUE(got) << "no reply to " << exchange.request;
      EXPECT_EQ(*got, line) << "for " << exchange.request;
      // The last line is handled apart because npos + 1 wraps to 0, which would give the same line
      // again without end.
      expected = line_end == std::string_view::npos ? std::string_view() : expected.substr(line_end + 1);
    }
  }
}

// A depth of 2 gives "[[]]". The request object around it adds one level: 126 arrays make 127
// levels and are answered, 127 arrays make 128 and get no reply.
std::string nested_arrays(int depth) { return std::string(depth, '[') + std::string(depth, ']'); }

class ApiRequests : public ::testing::Test {
 protected:
  // Sinks are set before the server starts and the rows are published before the client connects,
  // so a test's first request already finds both in place.
  void SetUp() override {
    api.set_fader_sink([this](std::uint32_t fader, const FaderCommand& command) {
      // The test body reads the recorded writes under this same mutex.
      std::lock_guard lock(mutex);
      fader_writes.emplace_back(fader, command);
    });
    ui.install(api);
    // The payload itself picks the outcome: a set of the JSON string "two problems" comes back as
    // two validation errors. Any value not named here, such as {}, succeeds with an empty summary.
    // This works because a payload that is not an object still reaches the sink.
    api.set_library_sink([](const nlohmann::json& library) -> std::expected<playout::ReplaceSummary, playout::ReplaceError> {
      if (library == "one problem") return std::unexpected(playout::ReplaceInvalid{{"`columns` is missing"}});
      if (library == "two problems") return std::unexpected(playout::ReplaceInvalid{{"first", "second"}});
      if (library == "unstorable") return std::unexpected(playout::ReplaceStore{"rename to x: disk full"});
      // Leaves the sink by an exception instead of an error value, which the server has to turn
      // into a reply.
      if (library == "throw") throw std::runtime_error("boom");
      return playout::ReplaceSummary{};
    });
    // Port 0 lets the system choose a free port, which api.port() then reports.
    ASSERT_TRUE(api.start(0, "s3cret"));
    // Two lists, as the hub publishes them: the first with its second card
    // armed (none of them loaded), the second empty.
    FaderRows rows(2);
    // Row 0 is fader 1 in the paths. The values set here come back as _carts, _colour, label,
    // meter and sel; what is left alone reads as on false, fader 0.0, _volume 1.0 and _cart null.
    rows[0].carts = 3;
    rows[0].colour = {239, 68, 68};
    rows[0].label = "Jingles";
    rows[0].meter = {-160.0, -160.0};
    rows[0].sel = 2;
    rows[1].colour = {249, 115, 22};
    rows[1].label = "Beds";
    rows[1].meter = {-160.0, -160.0};
    api.publish_fader_rows(std::move(rows));
    client = test::WsTestClient::connect("127.0.0.1", *api.port());
    ASSERT_TRUE(client);
  }

  // Members are destroyed in reverse order: the client first, then the server, and only then the
  // mutex, the stub and the list that the fader sink uses.
  std::mutex mutex;
  test::UiStub ui;
  std::vector<std::pair<std::uint32_t, FaderCommand>> fader_writes;
  ControlApi api{std::make_shared<test::FakeGate>()};
  std::unique_ptr<test::WsTestClient> client;
};

// Exact reply text for the switches at their starting values, with the keys in alphabetical order.
// Only board_always_locked starts as false.
constexpr const char* kAllSwitches =
    R"({"allow_add_track":true,"allow_auto_next":true,"allow_dragndrop":true,"allow_drop":true,"allow_import":true,)"
    R"("allow_modifying_lists":true,"board_always_locked":false,"show_configuration":true,"show_mixer":true})";

// Reads and subscriptions work without a token, while a set is refused with 1280. Text that does
// not parse as one JSON value gets no reply at all, and that includes trailing characters and a
// number too large for a double such as 1e400. Whatever parses is answered, even an array, with
// msgID echoed or null, and with path echoed only when it is a string.
TEST_F(ApiRequests, ReadsBeforeAuthentication) {
  const std::string switches = kAllSwitches;
  // Numbers come back in the server's own form: 1.50 as 1.5, and 2^64, one past the largest
  // unsigned 64-bit integer, as a double. A get takes fader numbers such as 01 and +1, but
  // 4294967296 is refused rather than wrapped to 0. Subscribing is stricter about faders, refusing
  // 01, yet it accepts /general/, which a get refuses. Trailing slashes are accepted after
  // /keltro/ui and the fader list, but not after a single fader field.
  run_table(*client, {
      {"{}", R"({"error":{"code":1203,"message":"invalid path"},"method":"","msgID":null,"success":false})"},
      {"not json", ""},
      {R"({"method":"get"} x)", ""},
      {R"({"method":"get","path":"/general/_api_version","msgID":2})" + std::string(1, '\0') + " x", ""},
      {R"({"msgID":1e400,"method":"get"})", ""},
      {R"({"method":"get","path":"/general/_api_version","msgID":1.50})",
       R"({"method":"get","msgID":1.5,"path":"/general/_api_version","payload":"1.0.0","success":true})"},
      {"[1,2]", R"({"error":{"code":1203,"message":"invalid path"},"method":"","msgID":null,"success":false})"},
      {R"({"method":"GET","msgID":"s","path":7})",
       R"({"error":{"code":1203,"message":"invalid path"},"method":"GET","msgID":"s","success":false})"},
      {R"({"method":"get","path":"/keltro/ui///","msgID":{"k":[1,2.0,-0.5e-6]}})",
       R"({"method":"get","msgID":{"k":[1,2.0,-5e-7]},"path":"/keltro/ui///","payload":)" + switches +
           R"(,"success":true})"},
      {R"({"method":"get","path":"/keltro/ui/show_mixer","msgID":18446744073709551616})",
       R"({"method":"get","msgID":1.8446744073709552e19,"path":"/keltro/ui/show_mixer","payload":true,"success":true})"},
      {R"({"method":"get","path":"/keltro/ui/nonexistent"})",
       R"({"error":{"code":1203,"message":"invalid path"},"method":"get","msgID":null,"path":"/keltro/ui/nonexistent","success":false})"},
      {R"({"method":"get","path":"/general/"})",
       R"({"error":{"code":1203,"message":"invalid path"},"method":"get","msgID":null,"path":"/general/","success":false})"},
      {R"({"method":"get","path":"/general/uptime"})",
       R"({"error":{"code":1203,"message":"invalid path"},"method":"get","msgID":null,"path":"/general/uptime","success":false})"},
      {R"({"method":"get","path":"/general/_uptime/"})",
       R"({"error":{"code":1203,"message":"invalid path"},"method":"get","msgID":null,"path":"/general/_uptime/","success":false})"},
      {R"({"method":"get","path":"/keltro"})",
       R"({"error":{"code":-32603,"message":"the library is not available yet"},"method":"get","msgID":null,"path":"/keltro","success":false})"},
      {R"({"method":"get","path":"/audio/mixers/0/faders/01"})",
       R"({"method":"get","msgID":null,"path":"/audio/mixers/0/faders/01","payload":{"_cart":null,"_carts":3,"_colour":[239,68,68],"_volume":1.0,"fader":0.0,"id":1,"label":"Jingles","meter":{"_input":[-160.0,-160.0]},"on":false,"sel":2},"success":true})"},
      {R"({"method":"get","path":"/audio/mixers/0/faders/+1/sel"})",
       R"({"method":"get","msgID":null,"path":"/audio/mixers/0/faders/+1/sel","payload":2,"success":true})"},
      {R"({"method":"get","path":"/audio/mixers/0/faders/1/sel/"})",
       R"({"error":{"code":1203,"message":"invalid path"},"method":"get","msgID":null,"path":"/audio/mixers/0/faders/1/sel/","success":false})"},
      {R"({"method":"get","path":"/audio/mixers/0/faders/3"})",
       R"({"error":{"code":1203,"message":"invalid path"},"method":"get","msgID":null,"path":"/audio/mixers/0/faders/3","success":false})"},
      {R"({"method":"get","path":"/audio/mixers/0/faders/4294967296"})",
       R"({"error":{"code":1203,"message":"invalid path"},"method":"get","msgID":null,"path":"/audio/mixers/0/faders/4294967296","success":false})"},
      {R"({"method":"get","path":"/audio/mixers/0/faders//"})",
       R"({"method":"get","msgID":null,"path":"/audio/mixers/0/faders//","payload":{"1":{"_cart":null,"_carts":3,"_colour":[239,68,68],"_volume":1.0,"fader":0.0,"id":1,"label":"Jingles","meter":{"_input":[-160.0,-160.0]},"on":false,"sel":2},"2":{"_cart":null,"_carts":0,"_colour":[249,115,22],"_volume":1.0,"fader":0.0,"id":2,"label":"Beds","meter":{"_input":[-160.0,-160.0]},"on":false,"sel":0}},"success":true})"},
      {R"({"method":"subscribe","path":"/general/","msgID":2})",
       R"({"method":"subscribe","msgID":2,"path":"/general/","success":true})"},
      {R"({"method":"subscribe","path":"/audio/mixers/0/faders/01"})",
       R"({"error":{"code":1203,"message":"invalid path"},"method":"subscribe","msgID":null,"path":"/audio/mixers/0/faders/01","success":false})"},
      {R"({"method":"subscribe","path":"/audio/mixers/0/faders/1/meter"})",
       R"({"method":"subscribe","msgID":null,"path":"/audio/mixers/0/faders/1/meter","success":true})"},
      {R"({"method":"subscribe","path":"/audio/mixers/0/faders/1/meter/_input"})",
       R"({"error":{"code":1203,"message":"invalid path"},"method":"subscribe","msgID":null,"path":"/audio/mixers/0/faders/1/meter/_input","success":false})"},
      {R"({"method":"subscribe","path":"///"})",
       R"({"error":{"code":1203,"message":"invalid path"},"method":"subscribe","msgID":null,"path":"///","success":false})"},
      {R"({"method":"unsubscribe","path":"/general/_hardwareserial"})",
       R"({"method":"unsubscribe","msgID":null,"path":"/general/_hardwareserial","success":true})"},
      {R"({"method":"set","path":"/general","payload":1})",
       R"({"error":{"code":1280,"message":"authentication required"},"method":"set","msgID":null,"path":"/general","success":false})"},
      {R"({"method":"get","msgID":)" + nested_arrays(127) + "}", ""},
      {R"({"method":"get","msgID":)" + nested_arrays(126) + "}",
       R"({"error":{"code":1203,"message":"invalid path"},"method":"get","msgID":)" + nested_arrays(126) +
           R"(,"success":false})"},
  });
}

// Both arguments are pasted in unescaped, so the payload must be JSON text already: a string
// brings its own quotes, as in "2" with them included. No msgID is sent, which is why the expected
// replies carry null.
std::string set_request(const std::string& path, const std::string& payload) {
  return R"({"method":"set","path":")" + path + R"(","payload":)" + payload + "}";
}
// The payload is the value as the server answers it, which can differ from the one sent: a switch
// set to 0 is answered with false.
std::string set_reply(const std::string& path, const std::string& payload) {
  return R"({"method":"set","msgID":null,"path":")" + path + R"(","payload":)" + payload + R"(,"success":true})";
}
// The payload of a library set whose sink answered a summary of `cards`
// cards and nothing else.
std::string summary_text(int cards) {
  // Doubled braces are how fmt writes a literal brace; the single pair takes the card count.
  return fmt::format(R"({{"backup":null,"cards":{},"columns":0,"filledFromFile":0,"skipped":[],"stopped":[]}})", cards);
}
std::string set_error(const std::string& path, int code, const std::string& message) {
  // The message goes in without JSON escaping, so it must hold no quotes or backslashes. Replies
  // that carry a details list are spelled out in the table instead.
  return fmt::format(R"({{"error":{{"code":{},"message":"{}"}},"method":"set","msgID":null,"path":"{}","success":false}})",
                     code, message, path);
}

// The token is compared with case, so S3cret fails where s3cret passes. A wrong token sent after a
// good one is answered with 1281 but does not take the authentication away: the sets that follow
// still succeed.
TEST_F(ApiRequests, WritesAfterAuthentication) {
  const std::string fader = "/audio/mixers/0/faders/1/";
  std::string switches = kAllSwitches;
  // Types are strict for faders: sel refuses 3.0, -1 and a string, and on refuses 1. A switch does
  // take 0 or 0.0 as false but refuses 2. An object with one unknown key is refused whole, as the
  // {} set after it shows by answering with show_mixer still true. Once subscribed, a set that
  // changes a switch sends the update ahead of its reply, and repeating the same value sends the
  // reply alone.
  run_table(*client, {
      {R"({"method":"auth","token":"S3cret"})",
       R"({"error":{"code":1281,"message":"authentication failed"},"method":"auth","msgID":null,"success":false})"},
      {R"({"method":"auth","token":"s3cret","path":"/x"})", R"({"method":"auth","msgID":null,"path":"/x","success":true})"},
      {R"({"method":"auth","token":"wrong"})",
       R"({"error":{"code":1281,"message":"authentication failed"},"method":"auth","msgID":null,"success":false})"},
      {set_request("/general", "1"), set_error("/general", -32602, "invalid params")},
      {set_request("/keltro/ui/nonexistent", "true"), set_error("/keltro/ui/nonexistent", 1203, "invalid path")},
      {set_request(fader + "fader", "-6"), set_reply(fader + "fader", "-6")},
      {set_request(fader + "fader", "-250"), set_reply(fader + "fader", "-250")},
      {set_request(fader + "sel", "3"), set_reply(fader + "sel", "3")},
      {set_request(fader + "on", "true"), set_reply(fader + "on", "true")},
      {set_request(fader + "sel", "3.0"), set_error(fader + "sel", -32602, "invalid params")},
      {set_request(fader + "sel", "-1"), set_error(fader + "sel", -32602, "invalid params")},
      {set_request(fader + "sel", R"("2")"), set_error(fader + "sel", -32602, "invalid params")},
      {set_request(fader + "on", "1"), set_error(fader + "on", -32602, "invalid params")},
      {set_request(fader + "Fader", "0"), set_error(fader + "Fader", -32602, "invalid params")},
      {set_request(fader + "fader/", "0"), set_error(fader + "fader/", -32602, "invalid params")},
      {set_request(fader + "fader", "null"), set_error(fader + "fader", -32602, "invalid params")},
      {set_request("/keltro/ui", R"({"show_mixer":false,"bogus":true})"),
       set_error("/keltro/ui", -32602, "invalid params")},
      {set_request("/keltro/ui/show_mixer", "2"), set_error("/keltro/ui/show_mixer", -32602, "invalid params")},
      {set_request("/keltro/ui", "{}"), set_reply("/keltro/ui", switches)},
      {R"({"method":"subscribe","path":"/keltro/ui"})", R"({"method":"subscribe","msgID":null,"path":"/keltro/ui","success":true})"},
      {set_request("/keltro/ui/show_mixer", "0"),
       R"({"method":"update","payload":{"keltro":{"ui":{"show_mixer":false}}}})"
       "\n" + set_reply("/keltro/ui/show_mixer", "false")},
      {set_request("/keltro/ui/show_mixer", "0.0"), set_reply("/keltro/ui/show_mixer", "false")},
      {set_request("/keltro/library", R"("one problem")"),
       R"({"error":{"code":-32602,"details":["`columns` is missing"],"message":"invalid library: `columns` is missing"},"method":"set","msgID":null,"path":"/keltro/library","success":false})"},
      {set_request("/keltro/library", R"("two problems")"),
       R"({"error":{"code":-32602,"details":["first","second"],"message":"invalid library: 2 problems, the first: first"},"method":"set","msgID":null,"path":"/keltro/library","success":false})"},
      {set_request("/keltro/library", R"("unstorable")"),
       set_error("/keltro/library", -32603, "the library could not be stored: rename to x: disk full")},
      {set_request("/keltro/library/", "{}"), set_reply("/keltro/library/", summary_text(0))},
  });
  std::lock_guard lock(mutex);
  // Four fader sets were accepted: two levels, one selection and one on. The refused ones must not
  // reach the sink.
  ASSERT_EQ(fader_writes.size(), 4u);
  EXPECT_EQ(fader_writes[0].first, 1u);
  // The level arrives in decibels and is handed on as a linear gain: 10^(-6/20) is about 0.501187.
  EXPECT_NEAR(std::get<FaderLevel>(fader_writes[0].second).gain, 0.501187, 1e-6);
  // A level this low becomes a gain of exactly 0, not the tiny 10^(-12.5) that the formula gives,
  // though the reply still echoes -250.
  EXPECT_EQ(fader_writes[1].second, FaderCommand(FaderLevel{0.0}));
  EXPECT_EQ(fader_writes[2].second, FaderCommand(FaderSelect{3}));
  EXPECT_EQ(fader_writes[3].second, FaderCommand(FaderOn{true}));
  EXPECT_FALSE(ui.switches().show_mixer);
}

TEST_F(ApiRequests, FailedBackgroundWorkIsAnsweredWithTheTask) {
  ASSERT_TRUE(client->request(R"({"method":"auth","token":"s3cret"})"));
  // This payload makes the fixture's sink throw, and the client must still get an answer.
  auto reply = client->request(set_request("/keltro/library", R"("throw")"));
  ASSERT_TRUE(reply);
  // The message has quotes around boom, which are escaped in the raw text, so the reply is parsed
  // before it is compared.
  auto value = nlohmann::json::parse(*reply);
  EXPECT_EQ(value["error"]["code"], -32603);
  // The text after "task " is left unchecked; only the start and the end of the message are fixed.
  EXPECT_TRUE(value["error"]["message"].get<std::string>().starts_with("replacing the library failed: task "));
  EXPECT_TRUE(value["error"]["message"].get<std::string>().ends_with(R"( panicked with message "boom")"));
}

// Sets from several clients, sent without waiting, while the first one is
// still held in the sink.
TEST(ApiRequestsSetWorker, LibrarySetsOfEveryClientRunOneAtATimeInTheirOrderOnTheServersWorker) {
  // The mutex guards everything declared below it up to the server, since the sink changes these
  // values on a server thread while the test reads them.
  std::mutex mutex;
  std::condition_variable changed;
  bool released = false;
  int running = 0;
  int most_at_once = 0;
  std::vector<int> order;
  std::set<std::string> thread_names;
  ControlApi api{std::make_shared<test::FakeGate>()};
  api.set_library_sink([&](const nlohmann::json& library) -> std::expected<playout::ReplaceSummary, playout::ReplaceError> {
    // Linux limits a thread name to 16 bytes including the terminating null, and the call needs a
    // buffer of at least that size.
    char name[16] = {};
    pthread_getname_np(pthread_self(), name, sizeof name);
    std::unique_lock lock(mutex);
    // Waiting below gives up the mutex, so a second sink call running at the same time could get
    // in here and raise this to 2. Holding the lock throughout would hide such an overlap.
    most_at_once = std::max(most_at_once, ++running);
    order.push_back(library.get<int>());
    thread_names.insert(name);
    // Holds the first set until the test releases it, so that later ones can pile up behind it.
    // Once released is true, the remaining calls pass straight through.
    changed.wait(lock, [&] { return released; });
    --running;
    playout::ReplaceSummary summary;
    // Sends the set's number back as the card count, so each reply shows which set it answers.
    summary.cards = library.get<std::size_t>();
    return summary;
  });
  ASSERT_TRUE(api.start(0, "s3cret"));
  std::vector<std::unique_ptr<test::WsTestClient>> clients;
  for (int i = 0; i < 3; ++i) {
    clients.push_back(test::WsTestClient::connect("127.0.0.1", *api.port()));
    ASSERT_TRUE(clients.back());
    // Authentication belongs to a connection, so each client does its own. Waiting for the reply
    // also means the connection is fully up before threads are counted.
    ASSERT_TRUE(clients.back()->request(R"({"method":"auth","token":"s3cret"})"));
  }
  // Taken after all clients are connected, so their threads, if any, are already in the baseline.
  const auto threads = test::thread_count();
  constexpr int kSets = 30;
  // Set n goes out on client n % 3, so client 0 sends 0, 3, 6 and so on. None of the replies is
  // awaited here, as the sink is still holding the first set.
  for (int n = 0; n < kSets; ++n) ASSERT_TRUE(clients[n % 3]->send(set_request("/keltro/library", std::to_string(n))));
  {
    // Waits until one set is inside the sink before releasing it. The block ends before the
    // replies are read, because the sink needs this mutex to go on.
    std::unique_lock lock(mutex);
    ASSERT_TRUE(changed.wait_for(lock, 10s, [&] { return !order.empty(); }));
    released = true;
  }
  changed.notify_all();
  for (int n = 0; n < kSets; ++n) {
    // A timeout gives an empty optional, which compares unequal to the text and fails the check
    // without being dereferenced.
    EXPECT_EQ(clients[n % 3]->receive(10s), set_reply("/keltro/library", summary_text(n)));
  }
  std::lock_guard lock(mutex);
  EXPECT_EQ(most_at_once, 1);
  EXPECT_EQ(thread_names, std::set<std::string>{"ws-api-set"});
  // The one extra thread allowed is the set worker, in case it starts only with the first set.
  EXPECT_LE(test::thread_count(), threads + 1) << "one worker, not a thread per set";
  // One client's sets in the order it sent them; the clients' sets run in
  // the order they reached the server.
  for (int client = 0; client < 3; ++client) {
    // For an order of 0, 1, 3, 2, 4 client 0 gets 0, 3 and client 1 gets 1, 4, both sorted,
    // although the whole is not.
    std::vector<int> mine;
    for (int n : order) {
      if (n % 3 == client) mine.push_back(n);
    }
    EXPECT_TRUE(std::is_sorted(mine.begin(), mine.end()));
  }
  EXPECT_EQ(order.size(), std::size_t{kSets});
}

// With an empty token configured, sending an empty token does not match it: the answer is 1280,
// authentication required, and not 1281 for a wrong token.
TEST(ApiRequestsWithoutSinks, EverySetNamesWhatThisApiCannotDoAndAnEmptyTokenAuthenticatesNobody) {
  ControlApi api{std::make_shared<test::FakeGate>()};
  ASSERT_TRUE(api.start(0, ""));
  auto client = test::WsTestClient::connect("::1", *api.port());
  ASSERT_TRUE(client);
  run_table(*client, {
      {R"({"method":"auth","token":""})",
       R"({"error":{"code":1280,"message":"authentication required"},"method":"auth","msgID":null,"success":false})"},
  });
  // Authenticated through the registry, as no token can do it here.
  {
    // The exchange above has been answered, so the client already has its entry in the registry.
    // The lock is needed because the server uses the registry from its own threads.
    auto context = api.running_context();
    std::lock_guard lock(context->registry_mutex);
    for (auto& [id, entry] : context->registry) entry.authenticated = true;
  }
  // Valid values get -32603 for the sink that was not set. The last row is refused with -32602
  // instead, so a switch's value is checked before the lack of a sink is reported.
  run_table(*client, {
      {set_request("/audio/mixers/0/faders/1/on", "true"),
       set_error("/audio/mixers/0/faders/1/on", -32603, "this Control API cannot move faders")},
      {set_request("/keltro/library", "{}"),
       set_error("/keltro/library", -32603, "this Control API cannot replace the library")},
      {set_request("/keltro/ui", "{}"), set_error("/keltro/ui", -32603, "this Control API cannot change the UI switches")},
      {set_request("/keltro/ui/allow_drop", "[]"), set_error("/keltro/ui/allow_drop", -32602, "invalid params")},
  });
}

}  // namespace
}  // namespace keltro::remote
