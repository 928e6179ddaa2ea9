// The page bridge apart from the web view: the secret, the page's calls and
// tickets, the delivery script, the bridge script itself in a bare script
// engine; the content security policy.
#include <jsc/jsc.h>

#include <cmath>
#include <limits>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "app/shell/web/content_policy.h"
#include "app/json/board_records.h"
#include "app/shell/web/page_bridge.h"
#include "core/board/board_snapshot.h"
#include "support/board_cards.h"

namespace keltro::shell {
namespace {

// A secret is 64 lowercase hex digits, and two calls in a row must not give the same one.
TEST(PageBridge, ScriptCarriesAFreshSecretForEachRun) {
  auto secret = new_bridge_secret();
  EXPECT_EQ(secret.size(), 64u);
  EXPECT_EQ(secret.find_first_not_of("0123456789abcdef"), std::string::npos);
  EXPECT_NE(secret, new_bridge_secret());
  auto script = bridge_script(secret);
  EXPECT_NE(script.find("const secret = \"" + secret + "\""), std::string::npos);
  // The placeholder must be gone from the whole script, not only from the line checked above.
  EXPECT_EQ(script.find("__KELTRO_BRIDGE_SECRET__"), std::string::npos);
}

TEST(PageBridge, OnlyTheExactSecretPasses) {
  std::string secret(64, 'a');
  EXPECT_TRUE(page_secret_matches(secret, secret));
  // The wrong values are empty, different throughout, one character short, one too long, and
  // different in the last character alone. A comparison that stopped at the shorter length or
  // before the end would let one of the last three through.
  for (std::string wrong : {std::string(), std::string(64, 'b'), std::string(63, 'a'),
                            std::string(65, 'a'), secret.substr(0, 63) + "b"}) {
    EXPECT_FALSE(page_secret_matches(secret, wrong)) << wrong;
  }
}

TEST(PageBridge, TicketsAreWholeNumbersFromOneTo2Pow53) {
  EXPECT_EQ(page_ticket(1), 1u);
  // 2^53 is the end of the range in which a double holds each whole number exactly. The next
  // double above it is 9007199254740994, the first value refused on the upper side.
  EXPECT_EQ(page_ticket(9007199254740992.0), 9007199254740992u);
  for (double bad : {0.0, -1.0, 1.5, 9007199254740994.0, std::nan(""),
                     std::numeric_limits<double>::infinity()}) {
    EXPECT_FALSE(page_ticket(bad)) << bad;
  }
}

TEST(PageBridge, CallArgumentsAreReadStrictlyOrCarryTheirReason) {
  // The second argument is the page's own error text. When it is empty the JSON decides; when it
  // is not, it becomes the error, even beside a text as readable as {}.
  auto args = read_page_args(R"({"url":"https://x"})", "");
  ASSERT_TRUE(args) << args.error();
  EXPECT_EQ(args->value["url"], "https://x");
  // A repeated key does not fail the read. It is listed next to the value, so that whoever reads
  // the arguments can still tell that it came twice.
  auto repeated = read_page_args(R"({"a":1,"a":2})", "");
  ASSERT_TRUE(repeated);
  ASSERT_EQ(repeated->repeated.size(), 1u);
  EXPECT_EQ(repeated->repeated[0].key, "a");
  // Not an object: read as it is; the command's reader finds no key in it.
  EXPECT_EQ(read_page_args("[1]", "")->value, nlohmann::json::parse("[1]"));

  // What cannot be read keeps its reason for the command's argument error.
  EXPECT_EQ(read_page_args("{}", "TypeError: cyclic").error(), "TypeError: cyclic");
  EXPECT_TRUE(read_page_args("{\"a\":", "").error().starts_with("not JSON: "));
  // These 5000 nested arrays are well-formed JSON, so it is the depth limit that refuses them and
  // not the syntax.
  EXPECT_EQ(read_page_args(std::string(5000, '[') + std::string(5000, ']'), "").error(),
            "nested more than 128 levels deep");
}

TEST(PageBridge, ADeliveryKeepsItsItemsInOrderAndTheirJsonTexts) {
  PageDelivery delivery;
  EXPECT_TRUE(delivery.empty());
  delivery.add_event("board", R"({"z":1})");
  // The payload is passed on as text: b stays ahead of a, where parsing it into a default nlohmann
  // object and writing it out again would sort the keys.
  delivery.add_answer(7, "0a", true, R"({"b":1,"a":2})");
  delivery.add_event("ui", "null");
  delivery.add_answer(9007199254740992u, "0b", false, R"("no \"way\"")");
  EXPECT_FALSE(delivery.empty());
  // An event goes as name and payload, an answer as ticket, success flag, value and the id of the
  // page load that asked. The largest ticket is written out in full, digit for digit.
  EXPECT_EQ(delivery.take_items(),
            R"([["board",{"z":1}],[7,true,{"b":1,"a":2},"0a"],["ui",null],)"
            R"([9007199254740992,false,"no \"way\"","0b"]])");
  // Taking the items empties the delivery, so the same object can collect the next batch, as the
  // following lines do.
  EXPECT_TRUE(delivery.empty());
  // Unlike the payload, the name is plain text and has to be escaped on its way into the JSON.
  delivery.add_event("a\"b", "1");
  EXPECT_EQ(delivery.take_items(), R"([["a\"b",1]])");
}

// One load of a page: a fresh script context with the bridge script, whose
// messages to the native side are kept in `posted`.
class PageLoad {
 public:
  explicit PageLoad(const std::string& bridge) : context_(jsc_context_new()) {
    // A bare script context has no window, crypto or webkit objects, so the ones the bridge uses
    // are set up here, before it runs. Messages are kept as JSON text, which a test can fetch with
    // run and parse.
    run(R"(var window = globalThis;
           var posted = [];
           window.crypto = { getRandomValues: (bytes) => bytes.map(() => Math.floor(Math.random() * 256)) };
           const keltro = { postMessage: (m) => posted.push(JSON.stringify(m)) };
           window.webkit = { messageHandlers: { keltro } };)");
    run(bridge);
  }
  ~PageLoad() { g_object_unref(context_); }
  // The destructor gives back one reference to the context; a copy would give back the same one a
  // second time.
  PageLoad(const PageLoad&) = delete;
  PageLoad& operator=(const PageLoad&) = delete;

  // The script's value as text; a script that throws fails the test.
  std::string run(std::string_view code) {
    JSCValue* value = jsc_context_evaluate(context_, code.data(), static_cast<gssize>(code.size()));
    if (JSCException* exception = jsc_context_get_exception(context_)) {
      ADD_FAILURE() << jsc_exception_get_message(exception) << " in " << code;
      // The context keeps an exception until it is cleared, so without this the next run would
      // report it again.
      jsc_context_clear_exception(context_);
    }
    // The text is a fresh allocation, released with g_free, and the value is a reference of its
    // own. It is copied into a std::string before both are let go; a null text becomes an empty
    // string.
    char* chars = jsc_value_to_string(value);
    std::string text = chars != nullptr ? chars : "";
    g_free(chars);
    g_object_unref(value);
    return text;
  }

 private:
  JSCContext* context_;
};

TEST(PageBridge, AnAnswerSettlesOnlyACallOfThePageLoadThatAsked) {
  // Both pages run the same script with the same secret, so the secret cannot be what tells their
  // calls apart.
  const std::string bridge = bridge_script(new_bridge_secret());
  PageLoad gone(bridge);
  PageLoad current(bridge);
  // The script ends in an empty string so that run turns that into text and not the promise that
  // invoke returns.
  gone.run(R"(window.__keltro.invoke("late", {}); "")");
  current.run(R"(var settled = "waiting";
                 window.__keltro.invoke("fresh", {}).then((value) => { settled = value; }); "")");
  auto late = nlohmann::json::parse(gone.run("posted[0]"));
  auto fresh = nlohmann::json::parse(current.run("posted[0]"));
  // Each load counts its tickets from 1, so the two calls carry the same number and differ only in
  // their load id.
  ASSERT_EQ(late["ticket"], 1);
  ASSERT_EQ(fresh["ticket"], 1);
  ASSERT_TRUE(late["load"].is_string() && page_load_valid(late["load"].get<std::string>())) << late;
  ASSERT_TRUE(fresh["load"].is_string() && page_load_valid(fresh["load"].get<std::string>())) << fresh;
  EXPECT_NE(late["load"], fresh["load"]);

  // The answer to the call that the page before sent just as it went
  // reaches the page after it, whose own call has the same ticket.
  PageDelivery delivery;
  delivery.add_answer(1, late["load"].get<std::string>(), true, R"("for the page that went")");
  current.run("window.__keltroDeliver(" + delivery.take_items() + ")");
  // The promise must still be pending: the ticket fits this page's call, but the load id belongs
  // to the other page.
  EXPECT_EQ(current.run("settled"), "waiting");
  delivery.add_answer(1, fresh["load"].get<std::string>(), true, R"("for this page")");
  current.run("window.__keltroDeliver(" + delivery.take_items() + ")");
  EXPECT_EQ(current.run("settled"), "for this page");

  // A load id is 32 lowercase hex digits. The refused ones are empty, 31 digits, 33 digits, and 32
  // with capitals among them.
  for (std::string_view bad : {"", "0123456789abcdef0123456789abcde", "0123456789abcdef0123456789abcdef0",
                               "0123456789ABCDEF0123456789abcdef"}) {
    EXPECT_FALSE(page_load_valid(bad)) << bad;
  }
}

// A board's text in two shared pieces, as a board event and its edit's
// answer carry it.
core::SharedText board_of(std::string_view name) {
  return core::SharedText(std::vector<core::SharedText::Piece>{
      std::make_shared<const std::string>(R"({"columns":[{"id":"l1","name":")" + std::string(name) + "\"}],"),
      std::make_shared<const std::string>(R"("cards":[]})")});
}

app::Outbound board_event(const core::SharedText& text) {
  // The kind is left at its default, which add_outbound delivers as an event.
  app::Outbound item;
  item.name = "board";
  item.shared = text;
  return item;
}

app::Outbound edit_answer(std::uint64_t ticket, const core::SharedText& text) {
  app::Outbound item;
  item.kind = app::Outbound::Kind::reply;
  item.ticket = ticket;
  item.ok = true;
  // The value is json, shared and tail joined in that order: the opening of the object, the
  // board's text, then the rest of the object with its closing brace.
  item.json = R"({"board":)";
  item.shared = text;
  item.tail = R"(,"ok":true})";
  return item;
}

TEST(PageBridge, OnlyTheNewestBoardOfADeliveryGoesAndAnAnswerSharingItRefersToIt) {
  const std::string bridge = bridge_script(new_bridge_secret());
  PageLoad page(bridge);
  page.run(R"(var seen = [];
              var answers = {};
              window.__keltro.listen((name, payload) => seen.push([name, payload]));
              for (const n of [1, 2, 3]) window.__keltro.invoke("board_apply", {}).then((v) => { answers[n] = v; });
              "")");
  // The page's three calls have tickets 1, 2 and 3 and share one load id, so the first message is
  // enough to learn it.
  const std::string load = nlohmann::json::parse(page.run("posted[0]"))["load"];

  // Three renames arrived while the page was busy; a selection event and an
  // answer of a call from a page that went sit between them.
  auto first = board_of("A");
  auto second = board_of("AB");
  auto third = board_of("ABC");
  std::vector<app::Outbound> items;
  // The first two board events are overtaken by the third and dropped. Answers 1 and 2 still need
  // their own boards, which no event delivers any more, while answer 3 shares its text with the
  // event that stays.
  items.push_back(board_event(first));
  items.push_back(edit_answer(1, first));
  items.push_back(board_event(second));
  app::Outbound selection;
  selection.name = "selection";
  selection.json = R"({"l1":"c1"})";
  items.push_back(selection);
  items.push_back(edit_answer(2, second));
  items.push_back(edit_answer(99, second));
  items.push_back(board_event(third));
  items.push_back(edit_answer(3, third));
  PageDelivery delivery;
  PageBoardSent sent;
  // This names the page load that later deliveries are meant for.
  sent.called_from(load);
  // The lookup turns a ticket into the call that asked. Ticket 99 has none, so its answer is left
  // out and takes no place in the list.
  add_outbound(delivery, items, [&](std::uint64_t ticket) -> std::optional<PageCallOf> {
    if (ticket == 99) return std::nullopt;
    return PageCallOf{ticket, load};
  }, sent);
  // In the last item, null holds the board's place and ["board",3] says how to fill it: the key,
  // then the position of the board event in this delivery, counted from 0 after the dropped items
  // are gone.
  std::string text = delivery.take_items();
  // The newest board's text goes once; the answers of the boards that were
  // not delivered as events carry theirs.
  EXPECT_EQ(text,
            R"([[1,true,{"board":{"columns":[{"id":"l1","name":"A"}],"cards":[]},"ok":true},")" + load + R"("],)"
            R"(["selection",{"l1":"c1"}],)"
            R"([2,true,{"board":{"columns":[{"id":"l1","name":"AB"}],"cards":[]},"ok":true},")" + load + R"("],)"
            R"(["board",{"columns":[{"id":"l1","name":"ABC"}],"cards":[]}],)"
            R"([3,true,{"board":null,"ok":true},")" + load + R"(",["board",3]]])");

  page.run("window.__keltroDeliver(" + text + ")");
  EXPECT_EQ(page.run("JSON.stringify(seen.map(([name]) => name))"), R"(["selection","board"])");
  // Answers 1 and 2 give the names A and AB, which read AAB when joined; had both been given the
  // newest board, the text would be ABCABC.
  EXPECT_EQ(page.run("answers[1].board.columns[0].name + answers[2].board.columns[0].name"), "AAB");
  // The last answer's board is the event's payload itself.
  EXPECT_EQ(page.run("String(answers[3].board === seen[1][1] && answers[3].ok === true)"), "true");
}

// A board's text as the board snapshot writes it: the head up to the cards,
// runs of cards with "," between them, and the end.
core::SharedText board_in_runs(std::string_view name, const std::vector<core::SharedText::Piece>& runs) {
  static const auto comma = std::make_shared<const std::string>(",");
  std::vector<core::SharedText::Piece> pieces{
      std::make_shared<const std::string>(R"({"columns":[{"id":"l1","name":")" + std::string(name) + R"("}],"cards":[)")};
  // Two runs make five pieces: head, run, comma, run, end. With no runs the head and the end alone
  // still form a valid board with an empty card list.
  for (std::size_t i = 0; i < runs.size(); ++i) {
    if (i > 0) pieces.push_back(comma);
    pieces.push_back(runs[i]);
  }
  pieces.push_back(std::make_shared<const std::string>("]}"));
  return core::SharedText(std::move(pieces));
}

core::SharedText::Piece run_of(std::string_view cards) { return std::make_shared<const std::string>(cards); }

TEST(PageBridge, ABoardGoesInRunsAndARunThePageHasIsNeitherSentNorParsedAgain) {
  const std::string bridge = bridge_script(new_bridge_secret());
  PageLoad page(bridge);
  page.run(R"(var seen = [];
              window.__keltro.listen((name, payload) => seen.push(payload));
              window.__keltro.invoke("board_load", {}); "")");
  const std::string load = nlohmann::json::parse(page.run("posted[0]"))["load"];
  // This record outlives the single deliveries. It is what lets the second one know which runs the
  // page got with the first, so both must be given the same object.
  PageBoardSent sent;
  sent.called_from(load);
  auto deliver = [&](const core::SharedText& board) {
    std::vector<app::Outbound> items;
    items.push_back(board_event(board));
    PageDelivery delivery;
    add_outbound(delivery, items, [](std::uint64_t) { return std::nullopt; }, sent);
    std::string text = delivery.take_items();
    page.run("window.__keltroDeliver(" + text + ")");
    return text;
  };

  // The same piece object goes into each board below and stands for cards that did not change.
  auto kept = run_of(R"({"id":"c1"},{"id":"c2"})");
  // Nothing has been sent to this page yet, so both runs go as arrays of cards. They travel beside
  // the board, whose own card list is left empty, and the load id comes last.
  auto first = deliver(board_in_runs("A", {kept, run_of(R"({"id":"c3"})")}));
  EXPECT_EQ(first, R"([["board",{"columns":[{"id":"l1","name":"A"}],"cards":[]},)"
                   R"([[{"id":"c1"},{"id":"c2"}],[{"id":"c3"}]],")" + load + R"("]])");
  // The list renamed and the third card changed: the first run goes as its
  // index, and its cards are the objects the page already holds.
  auto second = deliver(board_in_runs("AB", {kept, run_of(R"({"id":"c3","label":"x"})")}));
  // The 0 is the position of the unchanged run among the runs of the board sent before; the
  // changed run goes whole.
  EXPECT_EQ(second, R"([["board",{"columns":[{"id":"l1","name":"AB"}],"cards":[]},)"
                    R"([0,[{"id":"c3","label":"x"}]],")" + load + R"("]])");
  EXPECT_EQ(page.run("JSON.stringify(seen[1])"),
            R"({"columns":[{"id":"l1","name":"AB"}],"cards":[{"id":"c1"},{"id":"c2"},{"id":"c3","label":"x"}]})");
  // Identity is compared here, not content: the first card must be the very object from the
  // earlier board, and the third a new one.
  EXPECT_EQ(page.run("String(seen[1].cards[0] === seen[0].cards[0] && seen[1].cards[2] !== seen[0].cards[2])"), "true");

  // A delivery meant for the document before, referring to runs this one
  // never had, is left out; a new document is sent whole runs again.
  PageLoad next(bridge);
  next.run(R"(var seen = []; window.__keltro.listen((name, payload) => seen.push(payload)); "")");
  std::vector<app::Outbound> items;
  items.push_back(board_event(board_in_runs("ABC", {kept})));
  PageDelivery stale;
  // The record still names the first page, so the delivery carries that page's load id and refers
  // to a run that the new page does not hold.
  add_outbound(stale, items, [](std::uint64_t) { return std::nullopt; }, sent);
  next.run("window.__keltroDeliver(" + stale.take_items() + ")");
  EXPECT_EQ(next.run("seen.length"), "0");
  // A call from another load id makes the record forget what was sent. The run held in kept then
  // goes as cards again, although it went out before.
  sent.called_from("0123456789abcdef0123456789abcdef");
  PageDelivery fresh;
  add_outbound(fresh, items, [](std::uint64_t) { return std::nullopt; }, sent);
  EXPECT_NE(fresh.take_items().find(R"([[{"id":"c1"},{"id":"c2"}]])"), std::string::npos);
}

TEST(PageBridge, ALoadedBoardInAnAnswerGoesInRunsThatTheNextBoardEventRefersTo) {
  const std::string bridge = bridge_script(new_bridge_secret());
  PageLoad page(bridge);
  page.run(R"(var seen = [];
              var loaded = null;
              window.__keltro.listen((name, payload) => seen.push(payload));
              window.__keltro.invoke("board_load", {}).then((v) => { loaded = v; }); "")");
  const std::string load = nlohmann::json::parse(page.run("posted[0]"))["load"];
  PageBoardSent sent;
  sent.called_from(load);
  auto kept = run_of(R"({"id":"c1"},{"id":"c2"})");
  auto answer = edit_answer(1, board_in_runs("A", {kept}));
  // The tail is replaced to give the answer more keys after the board; they must come through
  // unchanged around it.
  answer.tail = R"(,"selection":{},"locked":false})";
  std::vector<app::Outbound> items;
  items.push_back(std::move(answer));
  PageDelivery delivery;
  add_outbound(delivery, items, [&](std::uint64_t ticket) -> std::optional<PageCallOf> {
    return PageCallOf{ticket, load};
  }, sent);
  std::string text = delivery.take_items();
  // No event in this delivery holds the board, so the answer brings it along: after the load id
  // come the key to fill, the board without its cards, and the runs. Where an event does hold it,
  // a position stands there instead.
  EXPECT_EQ(text, R"([[1,true,{"board":null,"selection":{},"locked":false},")" + load +
                      R"(",["board",{"columns":[{"id":"l1","name":"A"}],"cards":[]},[[{"id":"c1"},{"id":"c2"}]]]]])");
  page.run("window.__keltroDeliver(" + text + ")");
  // The page puts the runs together into one card list and fills in the null, so the caller sees
  // an ordinary board and nothing of the runs.
  EXPECT_EQ(page.run("JSON.stringify(loaded)"),
            R"({"board":{"columns":[{"id":"l1","name":"A"}],"cards":[{"id":"c1"},{"id":"c2"}]},"selection":{},"locked":false})");

  items.clear();
  items.push_back(board_event(board_in_runs("AB", {kept})));
  PageDelivery next;
  add_outbound(next, items, [](std::uint64_t) { return std::nullopt; }, sent);
  text = next.take_items();
  // A lone 0 in the list of runs means that no card text was sent; the run is the one that came
  // with the answer.
  EXPECT_NE(text.find(R"(,[0],")"), std::string::npos) << text;
  page.run("window.__keltroDeliver(" + text + ")");
  // The event's card is the object that the answer delivered, while the list's new name shows that
  // the rest of the board is fresh.
  EXPECT_EQ(page.run("String(seen[0].cards[1] === loaded.board.cards[1] && seen[0].columns[0].name === 'AB')"), "true");
}

// The board's text as the page form writes it takes the runs' way.
TEST(PageBridge, TheBoardsOwnTextGoesInRuns) {
  core::Board board;
  board.columns.push_back({"l1", "Big", std::nullopt, std::nullopt});
  // The board needs enough cards to be split into more than one run, which the last check asks
  // for; a smaller one could fit into a single run.
  for (int i = 0; i < 300; ++i) board.cards.push_back(test::present_card("card-" + std::to_string(i), "l1", i));
  auto snapshot = core::make_board_snapshot(board);
  std::vector<app::Outbound> items;
  items.push_back(board_event(app::board_text(*snapshot)));
  PageDelivery delivery;
  PageBoardSent sent;
  add_outbound(delivery, items, [](std::uint64_t) { return std::nullopt; }, sent);
  auto item = nlohmann::json::parse(delivery.take_items())[0];
  // Four parts mark the form with runs: name, board without cards, runs, load id. A board sent as
  // one text has only two, and the reads of the third part below would have nothing to look at.
  ASSERT_EQ(item.size(), 4u) << item.dump().substr(0, 300);
  EXPECT_EQ(item[1]["cards"], nlohmann::json::array());
  std::size_t cards = 0;
  // The record is new, so each run is an array of cards and not a position, and the sizes add up
  // to the whole board.
  for (const auto& run : item[2]) cards += run.size();
  EXPECT_EQ(cards, 300u);
  EXPECT_GT(item[2].size(), 1u);
}

TEST(ContentPolicy, ScriptsOnlyFromTheAppAndTheListedInlineScripts) {
  std::vector<std::string_view> hashes = {"sha256-AAA=", "sha256-BBB="};
  auto policy = app_content_security_policy(hashes);
  // The semicolon is part of the text looked for: it proves that the list of script sources ends
  // after the two hashes and that nothing else is let in.
  EXPECT_NE(policy.find("script-src 'self' keltro://app 'sha256-AAA=' 'sha256-BBB=';"), std::string::npos);
  EXPECT_NE(policy.find("frame-src 'self' https://www.pendrawick.ch;"), std::string::npos);
  EXPECT_NE(policy.find("default-src 'self';"), std::string::npos);
  EXPECT_NE(policy.find("object-src 'none'"), std::string::npos);
  // The whole policy is searched, so the word may not turn up under any directive.
  EXPECT_EQ(policy.find("unsafe-eval"), std::string::npos);
}

}  // namespace
}  // namespace keltro::shell
