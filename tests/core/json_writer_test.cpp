/*
 * Pins the exact text that the JSON writer gives for numbers, strings and nested values, in its
 * compact and its pretty layout. Fixed tables hold the chosen forms; elsewhere nlohmann's output
 * is the reference, or the text is parsed again and must give the same value. The random parts use
 * fixed seeds. The two layouts differ in how they write numbers, so an expectation from one does
 * not carry over to the other. The last test covers quoting for log messages, which has its own
 * escapes.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <limits>
#include <random>
#include <vector>

#include "core/platform/json_writer.h"
#include "core/platform/quoted_text.h"

namespace keltro::core {
namespace {

std::string f64(double value) {
  std::string out;
  append_json_number(out, value);
  return out;
}

// Kept apart from f64() because the shortest digits depend on the type: 0.8f is "0.8" as a float,
// but widened to double it needs "0.800000011920929".
std::string f32(float value) {
  std::string out;
  append_json_number_f32(out, value);
  return out;
}

TEST(JsonWriter, NumberForms) {
  struct Case {
    double value;
    const char* text;
  };
  // The rows around the switch of notation matter most: 1e15 is written out and 1e16 takes an
  // exponent, 0.00001 is written out and 1e-6 is not. Whole numbers keep ".0", so they read back
  // as floating point. 9007199254740993 is 2^53 + 1, which no double holds, so the literal is
  // already ...992 before the writer sees it.
  const Case cases[] = {
      {1000.0, "1000.0"},
      {0.0, "0.0"},
      {-0.0, "-0.0"},
      {1500.5, "1500.5"},
      {0.1, "0.1"},
      {-3.25, "-3.25"},
      {9007199254740993.0, "9007199254740992.0"},
      {1e15, "1000000000000000.0"},
      {1e16, "1e16"},
      {1.5e17, "1.5e17"},
      {0.00001, "0.00001"},
      {0.000012, "0.000012"},
      {1e-6, "1e-6"},
      {1.5e-7, "1.5e-7"},
      {1e300, "1e300"},
      {5e-324, "5e-324"},
      {static_cast<double>(0.8f), "0.800000011920929"},
      {static_cast<double>(1.0f), "1.0"},
      {std::numeric_limits<double>::quiet_NaN(), "null"},
      {std::numeric_limits<double>::infinity(), "null"},
  };
  for (const Case& c : cases) EXPECT_EQ(f64(c.value), c.text) << c.text;

  EXPECT_EQ(f32(-125.0f), "-125.0");
  EXPECT_EQ(f32(0.8f), "0.8");
  EXPECT_EQ(f32(-3.5f), "-3.5");
  EXPECT_EQ(f32(-std::numeric_limits<float>::infinity()), "null");
  // Floats change to an exponent earlier than doubles: 1e13f has one, while 1e15 as a double is
  // still written out.
  EXPECT_EQ(f32(1e13f), "1e13");
  EXPECT_EQ(f32(1e-7f), "1e-7");
}

TEST(JsonWriter, EveryNumberReadsBackToItself) {
  std::mt19937_64 random(7);
  for (int i = 0; i < 20000; ++i) {
    double value;
    // Random bits, unlike an even spread of values, reach tiny, huge and negative numbers alike.
    // Patterns for infinity and NaN are skipped, since their "null" cannot be read back as a
    // number.
    const std::uint64_t bits = random();
    std::memcpy(&value, &bits, sizeof value);
    if (!std::isfinite(value)) continue;
    const std::string text = f64(value);
    EXPECT_EQ(std::strtod(text.c_str(), nullptr), value) << text;
    // A whole number below 100000 fits a float's 24-bit mantissa, and scaling by a power of two
    // moves only the exponent, so the cast is exact. strtof() must read it back, as the digits are
    // only enough to tell floats apart.
    float single = static_cast<float>(std::ldexp(static_cast<double>(random() % 100000), -static_cast<int>(random() % 40)));
    EXPECT_EQ(std::strtof(f32(single).c_str(), nullptr), single);
  }
}

TEST(JsonWriter, TextEscapesAndRepairs) {
  EXPECT_EQ(json_quote("a\"b\\c"), R"("a\"b\\c")");
  EXPECT_EQ(json_quote("\n\r\t\b\f"), R"("\n\r\t\b\f")");
  EXPECT_EQ(json_quote(std::string("\x01\x1f", 2)), R"("\u0001\u001f")");
  // The explicit length keeps the NUL and the x behind it; a plain literal would end at "nul".
  EXPECT_EQ(json_quote(std::string("nul\0x", 5)), R"("nul\u0000x")");
  EXPECT_EQ(json_quote("Überblick ♪ 😀"), "\"Überblick ♪ 😀\"");
  // JSON requires escapes only for quotes, backslashes and bytes below 0x20, so the slash and DEL
  // pass unchanged.
  EXPECT_EQ(json_quote("/slash\x7f"), "\"/slash\x7f\"");
  // Bytes that are not UTF-8 (a stray continuation, an overlong form, a
  // surrogate, a cut-off sequence) become U+FFFD; the rest is kept.
  EXPECT_EQ(json_quote("a\x80z"), "\"a\xEF\xBF\xBDz\"");
  // Each bad byte gets its own U+FFFD, not each bad sequence: two here, three for the surrogate,
  // two for the cut-off character.
  EXPECT_EQ(json_quote("\xC0\xAF"), "\"\xEF\xBF\xBD\xEF\xBF\xBD\"");
  EXPECT_EQ(json_quote("\xED\xA0\x80"), "\"\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\"");
  EXPECT_EQ(json_quote("ok\xE2\x82"), "\"ok\xEF\xBF\xBD\xEF\xBF\xBD\"");
  EXPECT_TRUE(nlohmann::json::accept(json_quote("\xff\xfe mixed \xe2\x82\xac")));
}

// Text is scanned a word at a time with the last bytes read in one piece:
// every length, with a byte that needs care at every place, gives the
// literal a byte-by-byte writer gives.
TEST(JsonWriter, TextOfEveryLengthWithASpecialByteAnywhere) {
  const std::string specials[] = {"\"", "\\", "\n", std::string(1, '\0'), "\x1f", "\xC3\xA9", "\xE2\x82\xAC", "\x80"};
  // Lengths up to 24 take in whole multiples of eight as well as every remainder, so both the word
  // loop and the tail are met.
  for (std::size_t length = 0; length <= 24; ++length) {
    const std::string plain(length, 'a');
    EXPECT_EQ(json_quote(plain), "\"" + plain + "\"");
    for (const std::string& special : specials) {
      // The upper bound is included, which puts the special byte behind the last plain one too.
      for (std::size_t at = 0; at <= length; ++at) {
        const std::string text = plain.substr(0, at) + special + plain.substr(at);
        // The replace handler is needed for the lone \x80, on which dump() would otherwise throw.
        // The false keeps characters outside ASCII as they are.
        const std::string expected =
            nlohmann::json(text).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
        EXPECT_EQ(json_quote(text), expected) << length << " " << at;
      }
    }
  }
}

TEST(JsonWriter, NestingAndSeparatorsInWriteOrder) {
  JsonWriter out;
  // Keys come out in the order of the calls, b before a: the writer places commas and colons but
  // does not sort. raw() inserts its text unchecked as one value.
  out.begin_object()
      .key("b").begin_array().unsigned_integer(1).integer(-2).null().boolean(false).end_array()
      .key("a").begin_object().end_object()
      .key("c").begin_array().end_array()
      .key("d").raw(R"({"x":1})")
      .key("e").string("")
      .end_object();
  EXPECT_EQ(out.text(), R"({"b":[1,-2,null,false],"a":{},"c":[],"d":{"x":1},"e":""})");

  // Here the keys are sorted, because nlohmann's object already holds them that way. The large
  // number is the highest unsigned 64-bit value, which a signed integer or a double would not
  // keep.
  const nlohmann::json value = nlohmann::json::parse(R"({"z":[1.5,2,-3,"t",null,{"k":true}],"a":18446744073709551615})");
  JsonWriter whole;
  whole.value(value);
  EXPECT_EQ(whole.text(), R"({"a":18446744073709551615,"z":[1.5,2,-3,"t",null,{"k":true}]})");
}

TEST(JsonWriter, FloatsTakeTheShortestRoundTripFormWithAPointOrAnExponent) {
  struct Case {
    double value;
    const char* text;
  };
  const Case cases[] = {
      {1.0, "1.0"},          {-6.5, "-6.5"},        {0.0, "0.0"},
      {-0.0, "-0.0"},        {1.5, "1.5"},          {0.1, "0.1"},
      {-160.0, "-160.0"},    {1e-7, "1e-7"},        {1e-6, "1e-6"},
      {1e-5, "0.00001"},     {0.0001234, "0.0001234"}, {1.234e-7, "1.234e-7"},
      {1e15, "1000000000000000.0"}, {1e16, "1e16"}, {1e21, "1e21"}, {1.5e300, "1.5e300"},
      {123456.789, "123456.789"}, {5e-324, "5e-324"}, {0.30000000000000004, "0.30000000000000004"},
      {static_cast<double>(0.1f), "0.10000000149011612"},
      {std::numeric_limits<double>::infinity(), "null"}, {std::nan(""), "null"},
  };
  for (const auto& c : cases) EXPECT_EQ(f64(c.value), c.text) << c.text;
}

TEST(JsonWriter, WholeValuesAreCompactWithSortedKeysIntegersAndEscapes) {
  // The parsed type decides the form: 2e0 is a float and becomes 2.0, while the integers stay
  // bare. "A" comes before "a" by byte value.
  auto value = nlohmann::json::parse(R"({"b": [1, -2, 18446744073709551615, 1.50, 2e0], "a": "q\"\\\n\u0001é/", "A": null, "c": {"z": true, "y": false}})");
  EXPECT_EQ(json_text(value),
            R"({"A":null,"a":"q\"\\\n\u0001é/","b":[1,-2,18446744073709551615,1.5,2.0],"c":{"y":false,"z":true}})");
}

// The pretty layout is what the files have always held: nlohmann's dump(2),
// byte for byte.
TEST(JsonWriter, PrettyLayoutIsTheLibrarysIndentedFormByteForByte) {
  using nlohmann::json;
  std::vector<json> values = {
      json::parse(R"({"b": 1, "a": {"d": [], "c": {}}, "e": [[], {}, [[1]], {"x": {"y": []}}]})"),
      json::object(), json::array(), json(nullptr), json(true), json("top"), json(-0.0), json(2.5),
      // Keys in byte order, escapes in keys and texts, unicode as it is.
      json{{"\xC3\xA9t\xC3\xA9", 1}, {"Z", 2}, {"a", 3}, {"q\"\\\n", "\x01\x1f\x7f\b\f\n\r\t \"\\/"},
           {"emoji", "\xF0\x9F\x8E\xB5 \xE2\x80\x94 \xE4\xB8\xAD"}, {"", ""}},
      // The numbers the files hold: positions, durations, levels, ports, ids.
      json{{"ints", {0, 1, -1, 65535, std::numeric_limits<std::int64_t>::min(),
                     std::numeric_limits<std::int64_t>::max()}},
           {"unsigned", {std::numeric_limits<std::uint64_t>::max(), 0u, 3000u}}},
  };
  json floats = json::array();
  // In this layout the numbers have to follow nlohmann's style, not the compact one: 1e16 is
  // "1e+16" in dump(), but "1e16" in the tables above.
  for (double v : {0.0, 1.0, -1.0, 1000.0, 0.5, 0.8, 0.1, 1.0 / 3, -6.02, 1e-4, 1e-5, 1.5e-7, 1e15 - 1, 1e15,
                   1e16, 123456789012345.6, 1e300, -1.5e-300, 5e-324, 0.30000000000000004,
                   static_cast<double>(0.8f), 9007199254740993.0, 4.0, 1e-7, 1e21, -1e21, 1e22, 1.7976931348623157e308,
                   2.2250738585072014e-308, 0.001, 1e-4 * 3, 123.456, 1e14 + 0.5, 65535.0, -0.5}) {
    floats.push_back(v);
  }
  std::mt19937_64 random(7);
  for (int i = 0; i < 2000; ++i) {
    floats.push_back(static_cast<double>(random() % 100000000) / 1000.0);  // positions and levels
  }
  values.push_back(floats);
  json deep = json::array();
  // Each pass wraps the value so far in another object, so the empty array ends up 40 objects
  // down, on a line indented by 80 spaces.
  for (int i = 0; i < 40; ++i) deep = json{{"level", std::move(deep)}, {"n", i}};
  values.push_back(deep);

  for (const json& value : values) {
    JsonWriter out(JsonWriter::Layout::pretty);
    out.value(value);
    EXPECT_TRUE(out.text_valid());
    EXPECT_EQ(out.text(), value.dump(2)) << value.dump(2).substr(0, 200);
  }

  // Any 64-bit number: the library's own writer gives longer digits than
  // needed, or another last digit, for about one in a thousand; the
  // writer's shortest digits read back the same and are never longer.
  std::mt19937_64 any(7);
  int other_digits = 0;
  for (int i = 0; i < 20000; ++i) {
    // A 53-bit whole number is scaled by 2^-1000 up to 2^899. The result stays below 2^952 and is
    // never subnormal, so no draw has to be skipped as infinite or NaN.
    const double v = std::ldexp(static_cast<double>(any() >> 11), static_cast<int>(any() % 1900) - 1000);
    JsonWriter number(JsonWriter::Layout::pretty);
    number.number(v);
    const std::string library = json(v).dump();
    EXPECT_EQ(json::parse(number.text()).get<double>(), v) << number.text();
    EXPECT_LE(number.text().size(), library.size()) << number.text() << " " << library;
    if (number.text() != library) ++other_digits;
  }
  // One in a thousand of 20000 is about 20, so 100 leaves room for chance. A change of number
  // style would touch far more of them and fail here.
  EXPECT_LT(other_digits, 100);

  // Written member by member, as the board's text is.
  JsonWriter out(JsonWriter::Layout::pretty);
  out.begin_object().key("cards").begin_array();
  // In the pretty layout the float is written with the digits of the double it widens to, as the
  // expected text shows, and not as the "0.8" that f32() gives.
  out.begin_object().key("id").string("c1").key("position").number(3.0).key("level").number_f32(0.8f).end_object();
  out.end_array().key("columns").begin_array().end_array().key("raw").raw("7").end_object();
  EXPECT_EQ(out.text(), "{\n  \"cards\": [\n    {\n      \"id\": \"c1\",\n      \"position\": 3.0,\n"
                        "      \"level\": " + json(static_cast<double>(0.8f)).dump() +
                        "\n    }\n  ],\n  \"columns\": [],\n  \"raw\": 7\n}");

  JsonWriter bad(JsonWriter::Layout::pretty);
  // An ill-formed string does not stop the calls; it only clears text_valid(), which the caller
  // therefore has to ask before using the text.
  bad.begin_object().key("a").string("ok").key("b").string("bad \xFF").end_object();
  EXPECT_FALSE(bad.text_valid());
}

// Message quoting (not JSON): the escapes a person reads in a log line.
TEST(QuotedText, EscapesQuotesBackslashesAndWhatDoesNotPrint) {
  struct Case {
    std::string text;
    std::string quoted;
  };
  const Case cases[] = {
      {"", R"("")"},
      {"say \"hi\"\\ \r\n\t", R"("say \"hi\"\\ \r\n\t")"},
      {std::string("a\0b\x1b\x7f", 5), R"("a\0b\u{1b}\u{7f}")"},
      {"Grüße \U0001F3B5", "\"Grüße \U0001F3B5\""},
      // a C1 control, a no-break space, a zero-width space, a line separator
      {"\u0085\u00a0\u200b\u2028", R"("\u{85}\u{a0}\u{200b}\u{2028}")"},
      {"x\xff\xc3", R"("x\u{fffd}\u{fffd}")"},
  };
  for (const Case& c : cases) EXPECT_EQ(quoted_text(c.text), c.quoted) << c.text;
}

}  // namespace
}  // namespace keltro::core
