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
  delivery.add_answer(7, true, R"({"b":1,"a":2})");
  delivery.add_event("ui", "null");
  delivery.add_answer(9007199254740992u, false, R"("no \"way\"")");
  EXPECT_FALSE(delivery.empty());
  EXPECT_EQ(delivery.take_items(),
            R"([["board",{"z":1}],[7,true,{"b":1,"a":2}],["ui",null],)"
            R"([9007199254740992,false,"no \"way\""]])");
  EXPECT_TRUE(delivery.empty());
  delivery.add_event("a\"b", "1");
  EXPECT_EQ(delivery.take_items(), R"([["a\"b",1]])");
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
