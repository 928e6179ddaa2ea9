/*
 * Tests who may control the program remotely, from the text of a rule to the decision about a
 * sender. Rules are parsed into a normal form and matched as wildcards against the canonical text
 * of an address, so both sides must be written alike. AllowList joins these with the test for this
 * computer, which is allowed even when no rule is set, and limits how often refusals are logged.
 * Changes are validated first, then stored, then put in force; a stored list that cannot be used
 * allows nobody else.
 */
#include "remote/allow/allow_list.h"

#include <ifaddrs.h>
#include <netinet/in.h>

#include <gtest/gtest.h>

#include "core/testing/log_capture.h"
#include "remote/allow/remote_settings.h"
#include "remote/allow/sender_rule.h"
#include "remote/allow/this_computer.h"
#include "support/data_folder.h"
#include "support/result_text.h"

namespace keltro::remote {
namespace {

using test::error_text;

// make_address throws on text that is no address, so a mistyped case fails its test instead of
// comparing a default address.
IpAddress ip(const char* text) { return boost::asio::ip::make_address(text); }

TEST(SenderRule, NormalisesAndRefusesWithTheRuleAsEntered) {
  struct Case {
    const char* text;
    const char* rule;   // nullptr: refused
    const char* error;  // when refused
  };
  const Case cases[] = {
      {"  FE80::*\t", "fe80::*", nullptr},
      {"\u00a010.0.0.?\u2003", "10.0.0.?", nullptr},
      {" \u3000 ", nullptr, "an empty sender rule"},
      {"192.168.1.0/24", nullptr, "not an address rule: 192.168.1.0/24"},
      {" Studio-PC ", nullptr, "not an address rule: Studio-PC"},
      {"192.168.1.5:9251", nullptr, "a sender rule names an address, not a port: 192.168.1.5:9251"},
      {"::FFFF:192.168.1.5", nullptr, "a sender rule names an address, not a port: ::FFFF:192.168.1.5"},
      // the character test runs over the whole text before the port test
      {"192.168.1.5:x", nullptr, "not an address rule: 192.168.1.5:x"},
  };
  for (const auto& c : cases) {
    auto rule = parse_sender_rule(c.text);
    if (c.rule) {
      EXPECT_EQ(rule.value_or("<error>"), c.rule) << c.text;
    } else {
      EXPECT_EQ(error_text(rule), c.error) << c.text;
    }
  }
  // Within a list blank entries are dropped, though a single blank rule is an error. "b:*" passes
  // because a rule need not be a complete address. With several bad entries the first one is
  // named.
  auto rules = parse_sender_rules({" 10.0.0.5 ", "", "   ", "b:*"});
  EXPECT_EQ(rules.value_or(std::vector<std::string>{}), (std::vector<std::string>{"10.0.0.5", "b:*"}));
  EXPECT_EQ(error_text(parse_sender_rules({"10.0.0.1", "host-a", "also bad"})), "not an address rule: host-a");
}

TEST(SenderRule, WildcardsMatchTheWholeAddressText) {
  struct Case {
    const char* rule;
    const char* address;
    bool match;
  };
  const Case cases[] = {
      {"192.168.1.*", "192.168.1.7", true},    {"192.168.1.*", "192.168.1.100", true},
      {"192.168.1.*", "192.168.10.1", false},  {"192.168.1*", "192.168.10.1", true},
      {"10.0.0.?", "10.0.0.9", true},          {"10.0.0.?", "10.0.0.10", false},
      {"192.168.1", "192.168.1.5", false},     {"*", "2001:db8::1", true},
      {"*", "10.1.2.3", true},                 {"fe80::*", "fe80::1", true},
      {"*.*.*.5", "10.0.0.5", true},           {"1*2*3", "1x2y2z3", true},
      {"1*2*3", "1x2y3z", false},              {"", "", true},
      {"**", "", true},                        {"?", "", false},
  };
  for (const auto& c : cases) EXPECT_EQ(wildcard_match(c.rule, c.address), c.match) << c.rule << " " << c.address;
}

TEST(SenderRule, AddressTextIsCanonical) {
  struct Case {
    const char* address;
    const char* text;
  };
  // Rules are compared with this text, so one address must have one spelling. Mapped addresses
  // become plain IPv4, the scope after the percent sign is dropped, and the longest run of at
  // least two zero groups is shortened.
  const Case cases[] = {
      {"::ffff:192.168.1.5", "192.168.1.5"},
      {"::1", "::1"},
      {"::", "::"},
      {"FE80:0:0:0:0:0:0:1", "fe80::1"},
      {"fe80::1%1", "fe80::1"},
      {"2001:db8:0:0:8:800:200c:417a", "2001:db8::8:800:200c:417a"},
      {"2001:db8:0:1:1:1:1:1", "2001:db8:0:1:1:1:1:1"},  // one zero group is not shortened
      {"2001:0:0:1:0:0:0:1", "2001:0:0:1::1"},           // the longest run
      {"2001:db8:0:0:1:0:0:1", "2001:db8::1:0:0:1"},     // the first of equal runs
      {"::1.2.3.4", "::102:304"},                        // no dotted tail
  };
  for (const auto& c : cases) EXPECT_EQ(ip_text(ip(c.address)), c.text) << c.address;
}

TEST(ThisComputer, LoopbackAndOwnInterfaceAddressesOnly) {
  EXPECT_TRUE(is_this_computer(ip("127.0.0.1")));
  EXPECT_TRUE(is_this_computer(ip("127.4.5.6")));
  EXPECT_TRUE(is_this_computer(ip("::ffff:127.0.0.1")));
  EXPECT_TRUE(is_this_computer(ip("::1")));
  EXPECT_FALSE(is_this_computer(ip("203.0.113.9")));  // documentation range: never assigned here
  EXPECT_FALSE(is_this_computer(ip("2001:db8::77")));

  // Every IPv4 address of this machine's interfaces counts.
  ifaddrs* list = nullptr;
  ASSERT_EQ(::getifaddrs(&list), 0);
  for (ifaddrs* entry = list; entry != nullptr; entry = entry->ifa_next) {
    // An interface can be listed without an address, so the null test has to come before the
    // family is read.
    if (entry->ifa_addr == nullptr || entry->ifa_addr->sa_family != AF_INET) continue;
    const auto* in = reinterpret_cast<const sockaddr_in*>(entry->ifa_addr);
    // The socket structure holds the address in network byte order, while address_v4 takes a
    // number in host order.
    IpAddress own = boost::asio::ip::address_v4(ntohl(in->sin_addr.s_addr));
    EXPECT_TRUE(is_this_computer(own)) << ip_text(own);
  }
  ::freeifaddrs(list);
}

struct AllowListTest : ::testing::Test {
  test::TempDataFolder data;
  std::shared_ptr<core::ManualClock> clock = std::make_shared<core::ManualClock>();
  core::LogCapture log;

  // This computer is 127.x and 10.9.9.9 here, whatever the machine's interfaces.
  std::shared_ptr<AllowList> make(std::vector<std::string> rules) {
    return AllowList::create(std::move(rules), clock, [](const IpAddress& address) {
      return is_loopback_sender(address) || ip_text(address) == "10.9.9.9";
    });
  }
  std::vector<std::string> warnings() {
    std::vector<std::string> lines;
    for (const auto& record : log.records()) {
      // Filtered by target, so that log lines of other components cannot upset the exact
      // comparison.
      if (record.target == "keltro_core::remote_access") lines.push_back(record.message);
    }
    return lines;
  }
};

TEST_F(AllowListTest, EmptyListAllowsOnlyThisComputerAndMappedPeersMatchAsIpv4) {
  auto list = make({});
  EXPECT_TRUE(list->allows(ip("127.0.0.1")));
  EXPECT_TRUE(list->allows(ip("::1")));
  EXPECT_TRUE(list->allows(ip("::ffff:10.9.9.9")));
  EXPECT_FALSE(list->allows(ip("10.9.9.8")));

  list->replace_rules({"192.168.1.5", "fe80::*"});
  EXPECT_TRUE(list->allows(ip("::ffff:192.168.1.5")));
  // The scope is removed before matching: the rule is compared with "fe80::1".
  EXPECT_TRUE(list->allows(ip("fe80::1%2")));
  // Its canonical text is "::c0a8:105", which neither rule matches.
  EXPECT_FALSE(list->allows(ip("::192.168.1.5")));  // not mapped: stays IPv6
}

TEST_F(AllowListTest, RefusalsAreReportedAtMostEveryTenSecondsWithTheCount) {
  auto list = make({});
  EXPECT_FALSE(list->check(ip("10.1.1.1"), "UDP"));
  clock->advance(std::chrono::seconds(3));
  EXPECT_FALSE(list->check(ip("10.1.1.2"), "Control API"));
  clock->advance(std::chrono::seconds(4));
  EXPECT_FALSE(list->check(ip("::ffff:10.1.1.3"), "UDP"));
  clock->advance(std::chrono::milliseconds(2999));  // 9.999 s after the first report
  EXPECT_TRUE(list->check(ip("127.0.0.1"), "UDP"));  // allowed: neither counted nor reported
  // The clock now stands at 11 s. The refusals at 3 s and 7 s fell within ten seconds of the first
  // report and were only counted, hence "2 more" in this one. The limit is shared by all addresses
  // and both channels.
  clock->advance(std::chrono::seconds(1) + std::chrono::milliseconds(1));
  EXPECT_FALSE(list->check(ip("2001:db8::0:1"), "Control API"));
  // Exactly ten seconds after the last report is enough for a new one, and with nothing held back
  // since then it carries no count.
  clock->advance(std::chrono::seconds(10));
  EXPECT_FALSE(list->check(ip("10.1.1.4"), "UDP"));
  EXPECT_EQ(warnings(), (std::vector<std::string>{
                            "UDP: refused 10.1.1.1 — not an allowed sender",
                            "Control API: refused 2001:db8::1 — not an allowed sender (2 more refused since the last report)",
                            "UDP: refused 10.1.1.4 — not an allowed sender",
                        }));
}

TEST_F(AllowListTest, SetRulesStoresTrimmedTextsAndKeepsEverythingOnABadEntry) {
  auto list = make({"10.0.0.1"});
  auto watcher = list->watch();
  int callbacks = 0;
  auto subscription = list->on_change([&] { ++callbacks; });

  EXPECT_EQ(error_text(list->set_rules({"10.0.0.2", "bad rule", "also/bad"})), "not an address rule: bad rule");
  // The whole list is checked before anything is written, so one bad entry leaves the file, the
  // rules in force and the watchers untouched.
  EXPECT_FALSE(std::filesystem::exists(data.dir / "settings.json"));
  EXPECT_EQ(list->rules(), std::vector<std::string>{"10.0.0.1"});
  EXPECT_FALSE(watcher.changed());

  ASSERT_TRUE(list->set_rules({" FE80::* ", "", "   ", "10.0.0.?"}));
  EXPECT_EQ(list->rules(), (std::vector<std::string>{"fe80::*", "10.0.0.?"}));
  // The file keeps the trimmed text in the case it was entered, while the rules in force are
  // lowercased.
  EXPECT_EQ(load_remote_settings().allow, (std::vector<std::string>{"FE80::*", "10.0.0.?"}));
  ASSERT_TRUE(list->set_rules({}));
  // A watcher only remembers that something changed since it was last asked, whereas the callback
  // runs once for each replacement.
  EXPECT_TRUE(watcher.changed());  // two replacements noticed as one
  EXPECT_FALSE(watcher.changed());
  EXPECT_EQ(callbacks, 2);
  subscription.reset();
  list->replace_rules({});
  EXPECT_EQ(callbacks, 2);
  EXPECT_TRUE(load_remote_settings().allow.empty());
}

TEST_F(AllowListTest, SetRulesAnswersTheWriteErrorAndKeepsTheRules) {
  // The directory makes the write fail. The rules in force must then stay as they were, or they
  // would differ from what is stored.
  std::filesystem::create_directories(data.dir / "settings.json");  // a folder where the file should be
  auto list = make({"10.0.0.1"});
  EXPECT_NE(error_text(list->set_rules({"10.0.0.2"})), "");
  EXPECT_EQ(list->rules(), std::vector<std::string>{"10.0.0.1"});
}

TEST_F(AllowListTest, StoredSectionIsReadInEveryFormAndAnUnusableListAllowsOnlyThisComputer) {
  struct Case {
    const char* section;
    std::vector<std::string> allow;
  };
  // The section may be an object or an array whose single element is the list. One entry of the
  // wrong type, a repeated key or a second element discards the whole list rather than part of it.
  // "Host" is returned although it is no valid rule, because loading does not check the rules.
  const Case cases[] = {
      {R"({"allow": ["10.0.0.1", "Host"], "other": 1})", {"10.0.0.1", "Host"}},
      {R"([["10.0.0.2"]])", {"10.0.0.2"}},
      {R"({"allow": null})", {}},
      {R"({})", {}},
      {R"([])", {}},
      {R"([["a"], ["b"]])", {}},
      {R"({"allow": ["a", 1]})", {}},
      {R"({"allow": ["10.0.0.1"], "allow": ["10.0.0.2"]})", {}},  // a repeated key
      {R"("text")", {}},
  };
  std::filesystem::create_directories(data.dir);
  for (const auto& c : cases) {
    // The repeated key under "ui" shows that a fault in another section does not cost the remote
    // settings.
    test::write_text(data.dir / "settings.json", std::string(R"({"ui": {"a": 1, "a": 2}, "remote": )") + c.section + "}");
    EXPECT_EQ(load_remote_settings().allow, c.allow) << c.section;
  }

  test::write_text(data.dir / "settings.json", R"({"remote": {"allow": ["10.0.0.1", "not/a/rule"]}})");
  auto list = load_allow_rules(clock);
  EXPECT_TRUE(list->rules().empty());
  EXPECT_TRUE(log.contains(spdlog::level::err, "keltro_core::remote_access",
                           "remote access: the stored allow list is unusable (not an address rule: not/a/rule) — "
                           "only this computer is allowed"));
  // Loading does not rewrite the file: both entries are still stored, the unusable one included.
  EXPECT_EQ(load_remote_settings().allow, (std::vector<std::string>{"10.0.0.1", "not/a/rule"}));
}

}  // namespace
}  // namespace keltro::remote
