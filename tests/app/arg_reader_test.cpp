/*
 * Pins down how command arguments travel from JSON text to typed values. parse_json_strict yields
 * the value and the places of repeated keys, repeated_keys_under narrows those to one subtree, and
 * ArgReader reads single arguments or returns an error naming the argument and the command. Many
 * error texts are compared word for word, so a change of wording fails here.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

#include "app/json/arg_reader.h"
#include "app/json/strict_parse.h"
#include "support/result_text.h"

namespace keltro::app {
namespace {

using nlohmann::json;
using test::error_text;

TEST(ArgReader, ScalarsAndTheirArgumentErrors) {
  // Parsed from text so that the number tokens keep their kinds: 1500 is an integer, while 1500.0
  // and 1e3 are floating point and are refused as u64 even though their values are whole.
  const json args = json::parse(R"({
    "s": "x", "b": true, "n": 1500, "neg": -1, "frac": 1500.5, "whole": 1500.0, "exp": 1e3,
    "max": 18446744073709551615, "over": 18446744073709551616, "f": 0.5, "huge": 1e39,
    "list": ["a", "b"], "mixed": ["a", 1], "obj": {"k": 1}, "nul": null})");
  const ArgReader r("cart_play", args);

  EXPECT_EQ(*r.text("s"), "x");
  EXPECT_TRUE(*r.boolean("b"));
  EXPECT_EQ(*r.unsigned64("n"), 1500u);
  EXPECT_EQ(*r.unsigned64("max"), std::numeric_limits<std::uint64_t>::max());
  EXPECT_EQ(*r.float32("f"), 0.5f);
  EXPECT_EQ(*r.float32("n"), 1500.0f);
  // 1e39 lies above the largest float, about 3.4e38, and is read as infinity instead of being
  // refused.
  EXPECT_TRUE(std::isinf(*r.float32("huge")));
  EXPECT_EQ((*r.texts("list")), (std::vector<std::string>{"a", "b"}));
  // An absent key and an explicit null both read as nullopt here, whereas text() reports the first
  // as missing and the second as a wrong type.
  EXPECT_EQ(*r.text_or_null("absent"), std::nullopt);
  EXPECT_EQ(*r.text_or_null("nul"), std::nullopt);
  EXPECT_EQ(*r.text_or_null("s"), "x");
  EXPECT_EQ((*r.object("obj"))["k"], 1);

  struct Case {
    std::string text;
    std::string reason;
  };
  // The wording separates two kinds of failure: -1 is an integer outside the range and so an
  // "invalid value", while 1500.5 is an "invalid type". Numbers are echoed in normalized form, so
  // 1e3 appears as 1000.0.
  const Case failures[] = {
      {error_text(r.text("durationMs")), "command cart_play missing required key durationMs"},
      {error_text(r.text("b")), "invalid type: boolean `true`, expected a string"},
      {error_text(r.text("nul")), "invalid type: null, expected a string"},
      {error_text(r.boolean("s")), "invalid type: string \"x\", expected a boolean"},
      {error_text(r.unsigned64("neg")), "invalid value: integer `-1`, expected u64"},
      {error_text(r.unsigned64("frac")), "invalid type: floating point `1500.5`, expected u64"},
      {error_text(r.unsigned64("whole")), "invalid type: floating point `1500.0`, expected u64"},
      {error_text(r.unsigned64("exp")), "invalid type: floating point `1000.0`, expected u64"},
      {error_text(r.unsigned64("s")), "invalid type: string \"x\", expected u64"},
      {error_text(r.float32("s")), "invalid type: string \"x\", expected f32"},
      {error_text(r.texts("s")), "invalid type: string \"x\", expected a sequence"},
      {error_text(r.texts("mixed")), "invalid type: integer `1`, expected a string"},
      {error_text(r.text_or_null("n")), "invalid type: integer `1500`, expected a string"},
      {error_text(r.object("list")), "invalid type: sequence, expected a map"},
  };
  for (const Case& c : failures) {
    // Stops at an empty text before the prefix and suffix are compared. Those two checks leave the
    // middle of the message open, so one message is compared in full after the loop.
    ASSERT_FALSE(c.text.empty()) << c.reason;
    EXPECT_TRUE(c.text.starts_with("invalid args `")) << c.text;
    EXPECT_TRUE(c.text.ends_with(c.reason)) << c.text;
  }
  EXPECT_EQ(error_text(r.unsigned64("neg")),
            "invalid args `neg` for command `cart_play`: invalid value: integer `-1`, expected u64");
  EXPECT_FALSE(r.unsigned64("over"));  // beyond 2^64-1 is no integer token any more
}

// Null, an array and a string behave like an object without the key: the error is the missing key,
// not the wrong type of the arguments.
TEST(ArgReader, ArgumentsThatAreNoObjectMissEveryKey) {
  for (const json& args : {json(), json::array(), json("x")}) {
    EXPECT_EQ(error_text(ArgReader("board_set_locked", args).boolean("locked")),
              "invalid args `locked` for command `board_set_locked`: command board_set_locked missing required key locked");
  }
}

// The arguments are an empty object, for which text_or_null would normally give nullopt. With a
// reason set, even that read fails, and record() fails although its callback would return a value.
TEST(ArgReader, UnreadableArgumentsFailEveryReadWithTheirReason) {
  const json args = json::object();
  const ArgReader r("set_list_audio_device", args, nullptr, "nested more than 128 levels deep");
  const std::string frame = "for command `set_list_audio_device`: nested more than 128 levels deep";
  EXPECT_EQ(error_text(r.text("listId")), "invalid args `listId` " + frame);
  EXPECT_EQ(error_text(r.text_or_null("deviceId")), "invalid args `deviceId` " + frame);
  EXPECT_EQ(error_text(r.record("settings", [](const json&, const RepeatedKeys&) -> core::Result<int> { return 1; })),
            "invalid args `settings` " + frame);
}

TEST(ArgReader, FloatNarrowingIsExplicitAtTheRangeEdge) {
  const float max = std::numeric_limits<float>::max();
  EXPECT_EQ(narrow_to_float(static_cast<double>(max)), max);
  // Neighbouring floats at the top of the range are 2^104 apart, so the midpoint above the largest
  // is 2^103 away. Adding 2^102 stays below it and rounds down; adding 2^103 hits it exactly, and
  // the tie goes to infinity.
  EXPECT_EQ(narrow_to_float(static_cast<double>(max) + 0x1p102), max);  // rounds down to the largest float
  EXPECT_TRUE(std::isinf(narrow_to_float(static_cast<double>(max) + 0x1p103)));
  EXPECT_EQ(narrow_to_float(-1e300), -std::numeric_limits<float>::infinity());
  EXPECT_TRUE(std::isnan(narrow_to_float(std::nan(""))));
  // Smaller than the smallest subnormal float, about 1.4e-45, so it becomes zero.
  EXPECT_EQ(narrow_to_float(1e-50), 0.0f);
}

TEST(StrictParse, RepeatedKeysAreFoundWhereTheyAre) {
  auto parsed = parse_json_strict(
      R"({"id":1,"args":{"settings":{"enabled":true,"enabled":false},"list":[{"a":1},{"b":2,"b":3}],"x":1,"x":2}})");
  ASSERT_TRUE(parsed) << parsed.error();
  EXPECT_EQ(parsed->value["args"]["settings"]["enabled"], false);  // the last one is kept
  // Pointers become relative to the given prefix: the repeated x sits directly in args and so has
  // an empty pointer, while the repeated b is in the second list element, "/list/1". The entries
  // follow the order of the text.
  const RepeatedKeys under = repeated_keys_under(parsed->repeated, "/args");
  ASSERT_EQ(under.size(), 3u);
  EXPECT_EQ(under[0].pointer, "/settings");
  EXPECT_EQ(under[0].key, "enabled");
  EXPECT_EQ(under[1].pointer, "/list/1");
  EXPECT_EQ(under[2].pointer, "");

  const json args = parsed->value["args"];
  const ArgReader reader("set_autocue_settings", args, &under);
  auto record = reader.record("settings", [](const json& value, const RepeatedKeys& repeated) -> core::Result<bool> {
    // Without this test the callback would return false, the last of the two values. Its bare
    // reason, "duplicate field `enabled`", comes back from record() framed with the argument and
    // command names.
    if (auto refused = refuse_repeated_fields(repeated); !refused) return std::unexpected(refused.error());
    return value["enabled"].get<bool>();
  });
  EXPECT_EQ(error_text(record),
            "invalid args `settings` for command `set_autocue_settings`: duplicate field `enabled`");
}

TEST(StrictParse, RefusesDeepNestingBrokenTextAndBytesThatAreNotUtf8) {
  // The brackets balance, so depth is the sole reason for the refusal, and its text lacks the "not
  // JSON: " prefix. Exactly 128 levels still parse.
  std::string deep(200, '[');
  deep += std::string(200, ']');
  EXPECT_EQ(error_text(parse_json_strict(deep)), "nested more than 128 levels deep");
  std::string fine(128, '[');
  fine += std::string(128, ']');
  EXPECT_TRUE(parse_json_strict(fine));
  EXPECT_TRUE(error_text(parse_json_strict(R"({"a":)")).starts_with("not JSON: "));
  // The byte 0xFF occurs in no valid UTF-8 sequence.
  EXPECT_TRUE(error_text(parse_json_strict("{\"a\":\"\xff\"}")).starts_with("not JSON: "));
  EXPECT_TRUE(error_text(parse_json_strict("")).starts_with("not JSON: "));
  EXPECT_TRUE(error_text(parse_json_strict("{} {}")).starts_with("not JSON: "));
  // The NUL is added as a std::string because inside a literal it would end the text early. A
  // parser that stopped at the NUL would accept the first {} and miss what follows.
  EXPECT_TRUE(error_text(parse_json_strict("{}" + std::string(1, '\0') + "{}")).starts_with("not JSON: "));
}

}  // namespace
}  // namespace keltro::app
