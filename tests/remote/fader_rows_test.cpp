// The fader rows against the general tree path (the leaves of JSON trees
// compared as values): the same changed leaves and the same update text,
// byte for byte, and the same pushes through a running server.

#include <atomic>
#include <cmath>
#include <limits>
#include <thread>

#include <gtest/gtest.h>

#include "fake_gate.h"
#include "remote/api/control_api.h"
#include "remote/api/fader_rows.h"
#include "ws_test_client.h"

namespace keltro::remote {
namespace {

using namespace std::chrono_literals;

// The values depend on n, so that a mixed-up row or leaf shows. Row 3 has volume 1/3, fader -18.0,
// sel 0 and no cart; row 4 has sel 1 and the cart "Jingle 4".
FaderRow row_of(int n) {
  FaderRow row;
  row.carts = static_cast<std::uint64_t>(n);
  row.colour = {n, 2 * n, 255};
  row.volume = 1.0 / n;
  row.fader = -6.0 * n;
  row.label = "List " + std::to_string(n);
  row.meter = {-160.0, -160.0};
  row.sel = static_cast<std::uint64_t>(n % 3);
  if (n % 2 == 0) row.cart = FaderCartLeaf{"Artist", 12001, 0, "Jingle " + std::to_string(n)};
  return row;
}

// Rows count from 1 and the vector from 0, so index 9 is fader 10. A shorter result is a prefix of
// a longer one: rows_of(11) and rows_of(12) differ just by the last list.
FaderRows rows_of(int count) {
  FaderRows rows;
  for (int n = 1; n <= count; ++n) rows.push_back(row_of(n));
  return rows;
}

// Equal JSON as the pushes compare leaves: the same type, for numbers the
// same kind (integer or floating) and value, element by element for arrays
// and objects.
bool same_json(const nlohmann::json& a, const nlohmann::json& b) {
  // Numbers are settled before the types are compared, because signed 5 and unsigned 5 have
  // different types but count as equal. The plain == of the library would also take 1 and 1.0 as
  // equal, which the kind check rules out.
  if (a.is_number() && b.is_number()) {
    if (a.is_number_integer() != b.is_number_integer()) return false;
    // Compared as doubles, so -0.0 equals 0.0 and a NaN differs even from itself.
    if (!a.is_number_integer()) return a.get<double>() == b.get<double>();
    if (a.is_number_unsigned() && b.is_number_unsigned()) return a.get<std::uint64_t>() == b.get<std::uint64_t>();
    if (a.is_number_unsigned() || b.is_number_unsigned()) {
      const auto& unsigned_one = a.is_number_unsigned() ? a : b;
      const auto& signed_one = a.is_number_unsigned() ? b : a;
      // The sign is tested before the cast; otherwise -1 would turn into 18446744073709551615 and
      // equal that unsigned value.
      return signed_one.get<std::int64_t>() >= 0 &&
             static_cast<std::uint64_t>(signed_one.get<std::int64_t>()) == unsigned_one.get<std::uint64_t>();
    }
    return a.get<std::int64_t>() == b.get<std::int64_t>();
  }
  if (a.type() != b.type()) return false;
  if (a.is_array()) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
      if (!same_json(a[i], b[i])) return false;
    }
    return true;
  }
  if (a.is_object()) {
    // With equal sizes, finding each key of one object in the other proves the key sets the same,
    // so no walk the other way is needed.
    if (a.size() != b.size()) return false;
    for (auto it = a.begin(); it != a.end(); ++it) {
      auto other = b.find(it.key());
      if (other == b.end() || !same_json(it.value(), *other)) return false;
    }
    return true;
  }
  return a == b;
}

// The leaves of a whole tree that differ from the pushed tree, with their
// paths, in the tree's order: the comparison spelled out on JSON values.
std::vector<ChangedEntry> changed_tree_leaves(const nlohmann::json& tree, const nlohmann::json& pushed) {
  std::vector<ChangedEntry> changes;
  for (auto member = tree.begin(); member != tree.end(); ++member) {
    if (!member->is_object()) continue;
    // Stays null for a fader that was not pushed before, and then each of its leaves counts as
    // changed. Since the walk goes over the new tree alone, a removed fader yields no entry.
    const nlohmann::json* old_member = nullptr;
    if (auto found = pushed.find(member.key()); found != pushed.end() && found->is_object()) old_member = &*found;
    for (auto leaf = member->begin(); leaf != member->end(); ++leaf) {
      if (old_member != nullptr) {
        auto old_leaf = old_member->find(leaf.key());
        if (old_leaf != old_member->end() && same_json(*old_leaf, leaf.value())) continue;
      }
      std::string path(kFadersPath);
      path.append(1, '/').append(member.key()).append(1, '/').append(leaf.key());
      changes.emplace_back(std::move(path), leaf.value());
    }
  }
  return changes;
}

// The update text of the changes a client with these subscriptions takes,
// through the general path: leaves of the JSON trees, nested, written.
std::optional<std::string> tree_path_text(const FaderRows& rows, const FaderRows& pushed,
                                          const std::vector<std::string>& subscriptions) {
  auto entries = changed_tree_leaves(fader_rows_json(rows), fader_rows_json(pushed));
  auto matched = matching_entries(entries, subscriptions);
  // No text at all, rather than an update with an empty payload, so that "nothing to push" can be
  // compared between the two paths.
  if (matched.empty()) return std::nullopt;
  return update_message(nest_paths(matched));
}

// The same through the rows.
std::optional<std::string> rows_path_text(const FaderRows& rows, const FaderRows& pushed,
                                          const std::vector<std::string>& subscriptions) {
  std::vector<FaderLeafChange> matched;
  std::string path;
  for (const auto& change : changed_fader_leaves(rows, pushed)) {
    fader_leaf_path(path, change);
    for (const auto& subscription : subscriptions) {
      if (subscription_matches(subscription, path)) {
        matched.push_back(change);
        // One match is enough; going on would add the change twice when two subscriptions cover
        // it.
        break;
      }
    }
  }
  if (matched.empty()) return std::nullopt;
  return fader_update_message(rows, matched);
}

// Nine pairs of pushed and new rows, each tried with six sets of subscriptions, go through both
// paths. The results are compared as optional strings, so a pair also agrees when neither path has
// anything to send.
TEST(FaderRows, ChangedLeavesAndUpdateTextMatchTheTreePath) {
  const FaderRows twelve = rows_of(12);
  auto playing = twelve;
  playing[9].meter = {-6.3, -12.0};
  playing[9].on = true;
  playing[1].cart->elapsed = 1500;
  // Row 3 has no cart, so a whole one is set here, unlike row 2 above. Its texts need each kind of
  // escaping: quote, backslash, tab, newline and a bare control character, next to a two-byte
  // UTF-8 letter that must come out the same in both texts.
  playing[2].cart = FaderCartLeaf{"Quote \" and \\ slash", 5, 1, "Tab\tnew\nline \x01 \xc3\xa9"};
  auto odd_numbers = twelve;
  odd_numbers[0].fader = -0.0;                                      // equal to 0.0: not changed
  odd_numbers[0].meter = {std::numeric_limits<double>::quiet_NaN(), 1e-7};  // null, and always changed
  odd_numbers[4].volume = 1.5e300;
  odd_numbers[5].colour = {0, 0, 0};
  odd_numbers[6].label = "";
  odd_numbers[7].cart.reset();
  // The partner of odd_numbers: row_of gives the first fader -6.0, so -0.0 has to be compared with
  // a row holding 0.0 to show that the sign of zero is no change.
  auto zero_fader = twelve;
  zero_fader[0].fader = 0.0;
  // Ends up as rows_of(12) with fader 11 renamed. Against rows_of(13) one label changes and the
  // dropped list adds nothing.
  auto relabelled = rows_of(11);
  relabelled.push_back(row_of(12));
  relabelled[10].label = "Renamed";

  const std::vector<std::string> everything = {"/audio/mixers/0/faders"};
  const std::vector<std::vector<std::string>> subscription_sets = {
      everything,
      {"/audio/mixers/0"},
      {"/audio/mixers/0/faders/1"},
      {"/audio/mixers/0/faders/10/meter", "/audio/mixers/0/faders/3/_cart"},
      {"/audio/mixers/0/faders/2/_cart", "/audio/mixers/0/faders/12"},
      {"/keltro/ui"},
  };
  struct Case {
    const char* name;
    FaderRows pushed;
    FaderRows rows;
  };
  // The step from 8 to 101 lists tests the order of the text: the tree sorts its keys as strings,
  // so 10, 100, 101 and 11 come before 9, and the rows must follow that order instead of counting
  // up.
  const Case cases[] = {
      {"first push: every leaf", {}, twelve},
      {"nothing changed", twelve, twelve},
      {"meters, on and cart times", twelve, playing},
      {"odd numbers and texts", zero_fader, odd_numbers},
      {"back from odd numbers", odd_numbers, zero_fader},
      {"a list added", rows_of(11), twelve},
      {"lists added past 9 and 99", rows_of(8), rows_of(101)},
      {"a list removed", twelve, rows_of(11)},
      {"a list removed and one renamed", rows_of(13), relabelled},
  };
  for (const auto& c : cases) {
    for (const auto& subscriptions : subscription_sets) {
      EXPECT_EQ(rows_path_text(c.rows, c.pushed, subscriptions), tree_path_text(c.rows, c.pushed, subscriptions))
          << c.name << " / " << subscriptions.front();
    }
  }

  // The rows' JSON keeps the members in key order.
  const auto tree = fader_rows_json(rows_of(12));
  std::vector<std::string> keys;
  for (const auto& [key, value] : tree.items()) keys.push_back(key);
  EXPECT_EQ(keys, (std::vector<std::string>{"1", "10", "11", "12", "2", "3", "4", "5", "6", "7", "8", "9"}));
  // A NaN meter is pushed again each time; nothing else of the same rows is.
  auto again = changed_fader_leaves(odd_numbers, odd_numbers);
  ASSERT_EQ(again.size(), 1u);
  // The change carries the fader number counted from 1, not the index 0 of the row.
  EXPECT_EQ(again[0].fader, 1u);
  EXPECT_EQ(again[0].leaf, FaderLeaf::meter);
}

TEST(FaderRows, ServerPushesTheRowsChangesToEachSubscriberAndServesTheirTree) {
  ControlApi api{std::make_shared<test::FakeGate>()};
  ASSERT_TRUE(api.start(0, "tok"));
  const FaderRows first = rows_of(12);
  api.publish_fader_rows(first);  // no client yet: nothing pushed, nothing taken as pushed

  auto connect = [&](const std::string& path) {
    auto client = test::WsTestClient::connect("127.0.0.1", *api.port());
    EXPECT_TRUE(client);
    // Waiting for the reply puts the subscription in place before the rows are published further
    // down.
    auto reply = client->request(R"({"method":"subscribe","path":")" + path + R"("})");
    EXPECT_TRUE(reply && reply->find(R"("success":true)") != std::string::npos) << path;
    return client;
  };
  auto all = connect("/audio/mixers/0/faders");
  auto first_fader = connect("/audio/mixers/0/faders/1");
  auto one_leaf = connect("/audio/mixers/0/faders/10/meter");
  auto elsewhere = connect("/keltro/ui");

  // The tree a get reads is built from the rows.
  auto got = all->request(R"({"method":"get","path":"/audio/mixers/0/faders"})");
  ASSERT_TRUE(got);
  EXPECT_EQ(nlohmann::json::parse(*got)["payload"], fader_rows_json(first));

  auto second = first;
  second[9].meter = {-3.0, -4.5};
  second[3].on = true;
  api.publish_fader_rows(second);  // the first push: every leaf of `second`
  auto third = second;
  third[9].meter = {-3.1, -4.5};
  third[0].label = "Renamed";
  api.publish_fader_rows(third);

  // Each publish gives one message to a client whose leaves changed. The second is measured
  // against the rows pushed just before, so it holds the differences from `second` and not the
  // full tree again.
  for (const auto& [client, path] : {std::pair{all.get(), "/audio/mixers/0/faders"},
                                      std::pair{first_fader.get(), "/audio/mixers/0/faders/1"}}) {
    const std::vector<std::string> subscriptions = {path};
    EXPECT_EQ(client->receive(), tree_path_text(second, {}, subscriptions)) << path;
    EXPECT_EQ(client->receive(), tree_path_text(third, second, subscriptions)) << path;
  }
  const std::vector<std::string> meter = {"/audio/mixers/0/faders/10/meter"};
  EXPECT_EQ(one_leaf->receive(), tree_path_text(second, {}, meter));
  const auto last = one_leaf->receive();
  EXPECT_EQ(last, tree_path_text(third, second, meter));
  // Spelled out by hand, so that the check does not rest on the general path alone.
  EXPECT_EQ(last, R"({"method":"update","payload":{"audio":{"mixers":{"0":{"faders":{"10":{"meter":{"_input":[-3.1,-4.5]}}}}}}}})");
  EXPECT_FALSE(elsewhere->receive(300ms));
}

TEST(FaderRowsConcurrency, ReadersBuildTheTreeWhilePushesReplaceIt) {
  ControlApi api{std::make_shared<test::FakeGate>()};
  ASSERT_TRUE(api.start(0, "tok"));
  api.publish_fader_rows(rows_of(16));
  auto subscriber = test::WsTestClient::connect("127.0.0.1", *api.port());
  ASSERT_TRUE(subscriber);
  ASSERT_TRUE(subscriber->request(R"({"method":"subscribe","path":"/audio/mixers/0/faders/7"})"));
  auto context = api.running_context();
  ASSERT_TRUE(context);

  std::atomic<bool> done{false};
  // From the first reader on, the test must not return early: destroying a thread that is not
  // joined ends the program. Hence no ASSERT stands between here and the join.
  std::vector<std::thread> readers;
  for (int i = 0; i < 2; ++i) {
    readers.emplace_back([&] {
      while (!done) {
        auto tree = context->current_fader_tree();
        EXPECT_EQ(tree->size(), 16u);
        EXPECT_EQ(tree->at("7").at("id"), 7);
      }
    });
  }
  auto rows = rows_of(16);
  for (int push = 0; push < 200; ++push) {
    // Push 0 already differs from the -160.0 published at the start, and each later push from the
    // one before, so fader 7 changes every time.
    rows[6].meter = {-0.1 * push, -0.2 * push};
    api.publish_fader_rows(rows);
  }
  // Must come before the join, as the readers loop until they see it.
  done = true;
  for (auto& reader : readers) reader.join();
  EXPECT_TRUE(subscriber->receive());
}

}  // namespace
}  // namespace keltro::remote
