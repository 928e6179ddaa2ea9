// The page bridge apart from the web view: the secret, the page's calls, the
// answer records and the event script; the content security policy.
#include <gtest/gtest.h>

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

TEST(PageBridge, CallsWithoutTheSecretOrWithBadArgumentsAreRefused) {
  std::string secret(64, 'a');
  auto call = read_page_call(secret, secret, "open_url", R"({"url":"https://x"})");
  ASSERT_TRUE(call) << call.error();
  EXPECT_EQ(call->cmd, "open_url");
  EXPECT_EQ(call->args.value["url"], "https://x");
  auto repeated = read_page_call(secret, secret, "c", R"({"a":1,"a":2})");
  ASSERT_TRUE(repeated);
  ASSERT_EQ(repeated->args.repeated.size(), 1u);
  EXPECT_EQ(repeated->args.repeated[0].key, "a");

  for (std::string wrong : {std::string(), std::string(64, 'b'), std::string(63, 'a'),
                            std::string(65, 'a'), secret.substr(0, 63) + "b"}) {
    auto refused = read_page_call(secret, wrong, "open_url", "{}");
    ASSERT_FALSE(refused) << wrong;
    EXPECT_EQ(refused.error(), "message refused: not from the application page");
  }
  EXPECT_EQ(read_page_call(secret, secret, "c", "[1]").error(),
            "invalid args for command `c`: not an object");
  EXPECT_FALSE(read_page_call(secret, secret, "c", "{\"a\":"));
  EXPECT_FALSE(read_page_call(secret, secret, "c", std::string(5000, '[') + std::string(5000, ']')));
}

TEST(PageBridge, AnswerRecordsAndTheEventScriptKeepTheirJsonTexts) {
  EXPECT_EQ(answer_record(true, R"({"b":1,"a":2})"), R"({"ok":true,"value":{"b":1,"a":2}})");
  EXPECT_EQ(answer_record(false, R"("no")"), R"({"ok":false,"error":"no"})");
  std::vector<std::pair<std::string, std::string>> events = {{"board", R"({"z":1})"},
                                                             {"ui", "null"}};
  EXPECT_EQ(deliver_events_script(events),
            R"(window.__keltroDeliver([["board",{"z":1}],["ui",null]]);)");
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
