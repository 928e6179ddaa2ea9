// The page bridge apart from the web view: the secret, the page's calls and
// tickets, the delivery script, the bridge script itself in a bare script
// engine; the content security policy.
#include <jsc/jsc.h>

#include <cmath>
#include <limits>
#include <string>
#include <string_view>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "app/shell/web/content_policy.h"
#include "app/shell/web/page_bridge.h"

namespace keltro::shell {
namespace {

TEST(PageBridge, ScriptCarriesAFreshSecretForEachRun) {
  auto secret = new_bridge_secret();
  EXPECT_EQ(secret.size(), 64u);
  EXPECT_EQ(secret.find_first_not_of("0123456789abcdef"), std::string::npos);
  EXPECT_NE(secret, new_bridge_secret());
  auto script = bridge_script(secret);
  EXPECT_NE(script.find("const secret = \"" + secret + "\""), std::string::npos);
  EXPECT_EQ(script.find("__KELTRO_BRIDGE_SECRET__"), std::string::npos);
}

TEST(PageBridge, OnlyTheExactSecretPasses) {
  std::string secret(64, 'a');
  EXPECT_TRUE(page_secret_matches(secret, secret));
  for (std::string wrong : {std::string(), std::string(64, 'b'), std::string(63, 'a'),
                            std::string(65, 'a'), secret.substr(0, 63) + "b"}) {
    EXPECT_FALSE(page_secret_matches(secret, wrong)) << wrong;
  }
}

TEST(PageBridge, TicketsAreWholeNumbersFromOneTo2Pow53) {
  EXPECT_EQ(page_ticket(1), 1u);
  EXPECT_EQ(page_ticket(9007199254740992.0), 9007199254740992u);
  for (double bad : {0.0, -1.0, 1.5, 9007199254740994.0, std::nan(""),
                     std::numeric_limits<double>::infinity()}) {
    EXPECT_FALSE(page_ticket(bad)) << bad;
  }
}

TEST(PageBridge, CallArgumentsAreReadStrictlyOrCarryTheirReason) {
  auto args = read_page_args(R"({"url":"https://x"})", "");
  ASSERT_TRUE(args) << args.error();
  EXPECT_EQ(args->value["url"], "https://x");
  auto repeated = read_page_args(R"({"a":1,"a":2})", "");
  ASSERT_TRUE(repeated);
  ASSERT_EQ(repeated->repeated.size(), 1u);
  EXPECT_EQ(repeated->repeated[0].key, "a");
  // Not an object: read as it is; the command's reader finds no key in it.
  EXPECT_EQ(read_page_args("[1]", "")->value, nlohmann::json::parse("[1]"));

  // What cannot be read keeps its reason for the command's argument error.
  EXPECT_EQ(read_page_args("{}", "TypeError: cyclic").error(), "TypeError: cyclic");
  EXPECT_TRUE(read_page_args("{\"a\":", "").error().starts_with("not JSON: "));
  EXPECT_EQ(read_page_args(std::string(5000, '[') + std::string(5000, ']'), "").error(),
            "nested more than 128 levels deep");
}

TEST(PageBridge, ADeliveryKeepsItsItemsInOrderAndTheirJsonTexts) {
  PageDelivery delivery;
  EXPECT_TRUE(delivery.empty());
  delivery.add_event("board", R"({"z":1})");
  delivery.add_answer(7, "0a", true, R"({"b":1,"a":2})");
  delivery.add_event("ui", "null");
  delivery.add_answer(9007199254740992u, "0b", false, R"("no \"way\"")");
  EXPECT_FALSE(delivery.empty());
  EXPECT_EQ(delivery.take_items(),
            R"([["board",{"z":1}],[7,true,{"b":1,"a":2},"0a"],["ui",null],)"
            R"([9007199254740992,false,"no \"way\"","0b"]])");
  EXPECT_TRUE(delivery.empty());
  delivery.add_event("a\"b", "1");
  EXPECT_EQ(delivery.take_items(), R"([["a\"b",1]])");
}

// One load of a page: a fresh script context with the bridge script, whose
// messages to the native side are kept in `posted`.
class PageLoad {
 public:
  explicit PageLoad(const std::string& bridge) : context_(jsc_context_new()) {
    run(R"(var window = globalThis;
           var posted = [];
           window.crypto = { getRandomValues: (bytes) => bytes.map(() => Math.floor(Math.random() * 256)) };
           const keltro = { postMessage: (m) => posted.push(JSON.stringify(m)) };
           window.webkit = { messageHandlers: { keltro } };)");
    run(bridge);
  }
  ~PageLoad() { g_object_unref(context_); }
  PageLoad(const PageLoad&) = delete;
  PageLoad& operator=(const PageLoad&) = delete;

  // The script's value as text; a script that throws fails the test.
  std::string run(std::string_view code) {
    JSCValue* value = jsc_context_evaluate(context_, code.data(), static_cast<gssize>(code.size()));
    if (JSCException* exception = jsc_context_get_exception(context_)) {
      ADD_FAILURE() << jsc_exception_get_message(exception) << " in " << code;
      jsc_context_clear_exception(context_);
    }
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
  const std::string bridge = bridge_script(new_bridge_secret());
  PageLoad gone(bridge);
  PageLoad current(bridge);
  gone.run(R"(window.__keltro.invoke("late", {}); "")");
  current.run(R"(var settled = "waiting";
                 window.__keltro.invoke("fresh", {}).then((value) => { settled = value; }); "")");
  auto late = nlohmann::json::parse(gone.run("posted[0]"));
  auto fresh = nlohmann::json::parse(current.run("posted[0]"));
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
  EXPECT_EQ(current.run("settled"), "waiting");
  delivery.add_answer(1, fresh["load"].get<std::string>(), true, R"("for this page")");
  current.run("window.__keltroDeliver(" + delivery.take_items() + ")");
  EXPECT_EQ(current.run("settled"), "for this page");

  for (std::string_view bad : {"", "0123456789abcdef0123456789abcde", "0123456789abcdef0123456789abcdef0",
                               "0123456789ABCDEF0123456789abcdef"}) {
    EXPECT_FALSE(page_load_valid(bad)) << bad;
  }
}

TEST(ContentPolicy, ScriptsOnlyFromTheAppAndTheListedInlineScripts) {
  std::vector<std::string_view> hashes = {"sha256-AAA=", "sha256-BBB="};
  auto policy = app_content_security_policy(hashes);
  EXPECT_NE(policy.find("script-src 'self' keltro://app 'sha256-AAA=' 'sha256-BBB=';"), std::string::npos);
  EXPECT_NE(policy.find("frame-src 'self' https://www.pendrawick.ch;"), std::string::npos);
  EXPECT_NE(policy.find("default-src 'self';"), std::string::npos);
  EXPECT_NE(policy.find("object-src 'none'"), std::string::npos);
  EXPECT_EQ(policy.find("unsafe-eval"), std::string::npos);
}

}  // namespace
}  // namespace keltro::shell
