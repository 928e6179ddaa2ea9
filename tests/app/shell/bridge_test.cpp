// The page bridge apart from the web view: the secret, the page's calls and
// tickets, the delivery script; the content security policy.
#include <cmath>
#include <limits>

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

TEST(PageBridge, CallsWithBadArgumentsAreRefused) {
  auto call = read_page_call("open_url", R"({"url":"https://x"})");
  ASSERT_TRUE(call) << call.error();
  EXPECT_EQ(call->cmd, "open_url");
  EXPECT_EQ(call->args.value["url"], "https://x");
  auto repeated = read_page_call("c", R"({"a":1,"a":2})");
  ASSERT_TRUE(repeated);
  ASSERT_EQ(repeated->args.repeated.size(), 1u);
  EXPECT_EQ(repeated->args.repeated[0].key, "a");

  EXPECT_EQ(read_page_call("c", "[1]").error(), "invalid args for command `c`: not an object");
  EXPECT_FALSE(read_page_call("c", "{\"a\":"));
  EXPECT_FALSE(read_page_call("c", std::string(5000, '[') + std::string(5000, ']')));
}

TEST(PageBridge, ADeliveryKeepsItsItemsInOrderAndTheirJsonTexts) {
  PageDelivery delivery;
  EXPECT_TRUE(delivery.empty());
  delivery.add_event("board", R"({"z":1})");
  delivery.add_answer(7, true, R"({"b":1,"a":2})");
  delivery.add_event("ui", "null");
  delivery.add_answer(9007199254740992u, false, R"("no \"way\"")");
  EXPECT_FALSE(delivery.empty());
  EXPECT_EQ(delivery.take_script(),
            R"(window.__keltroDeliver([["board",{"z":1}],[7,true,{"b":1,"a":2}],["ui",null],)"
            R"([9007199254740992,false,"no \"way\""]]);)");
  EXPECT_TRUE(delivery.empty());
  delivery.add_event("a\"b", "1");
  EXPECT_EQ(delivery.take_script(), R"(window.__keltroDeliver([["a\"b",1]]);)");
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
