// The compact JSON text sent to peers: key order, number forms, escapes.

#include <cmath>
#include <limits>

#include <gtest/gtest.h>

#include "core/platform/canonical_json.h"

namespace keltro::core {
namespace {

// Plain digits and exponents change over at fixed sizes: 1e-5 is still written out, 1e-6 is not,
// and 1e15 gets ".0" where 1e16 takes an exponent. JSON has no infinity or NaN, so both become
// null.
TEST(CanonicalJson, FloatsTakeTheShortestRoundTripFormWithAPointOrAnExponent) {
  struct Case {
    double value;
    const char* text;
  };
  const Case cases[] = {
      {1.0, "1.0"},          {-6.5, "-6.5"},        {0.0, "0.0"},
      {-0.0, "-0.0"},        {1.5, "1.5"},          {0.1, "0.1"},
      {-160.0, "-160.0"},    {1e-7, "1e-7"},        {1e-6, "1e-6"},
      {1e-5, "0.00001"},     {0.0001234, "0.0001234"}, {1.234e-7, "1.234e-7"},
      {1e15, "1000000000000000.0"}, {1e16, "1e16"}, {1.5e300, "1.5e300"},
      {123456.789, "123456.789"}, {5e-324, "5e-324"}, {0.30000000000000004, "0.30000000000000004"},
      {static_cast<double>(0.1f), "0.10000000149011612"},
      {std::numeric_limits<double>::infinity(), "null"}, {std::nan(""), "null"},
  };
  for (const auto& c : cases) EXPECT_EQ(canonical_double(c.value), c.text) << c.text;
}

TEST(CanonicalJson, ValuesAreCompactWithSortedKeysIntegersAndEscapes) {
  // 1.50 and 2e0 stay floats, giving 1.5 and 2.0. 18446744073709551615 is 2^64-1, too large for a
  // signed 64-bit integer, so it checks the unsigned path. Keys sort by byte, "A" before "a".
  auto value = nlohmann::json::parse(R"({"b": [1, -2, 18446744073709551615, 1.50, 2e0], "a": "q\"\\\n\u0001é/", "A": null, "c": {"z": true, "y": false}})");
  EXPECT_EQ(canonical_json(value),
            R"({"A":null,"a":"q\"\\\n\u0001é/","b":[1,-2,18446744073709551615,1.5,2.0],"c":{"y":false,"z":true}})");
}

}  // namespace
}  // namespace keltro::core
