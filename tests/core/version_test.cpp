/*
 * Checks how a version text becomes one number, major * 10000 + minor * 100 + patch, or nothing
 * when the text has the wrong shape or the number does not fit in 64 bits.
 */
#include <gtest/gtest.h>

#include "core/system/version.h"

namespace keltro::core {
namespace {

TEST(ParseVersion, ShapesThatReadAndShapesThatDoNot) {
  struct Case {
    const char* text;
    std::optional<std::uint64_t> expected;
  };
  // "35.12.4" gives 350000 + 1200 + 4 = 351204, and "35.1204" gives the same because its four
  // digits are read as 12 and 04. Parts have no upper limit of 99, so "1.100.0" carries over to
  // 20000. The largest result is reached by 1844674407370955 * 10000 + 1615.
  const Case cases[] = {
      {"1.2.3", 10203},
      {"  35.12.4 \n", 351204},
      {"35.1204", 351204},
      {"+1.2.3", 10203},
      {"1.+2.+3", 10203},
      {"1.100.0", 20000},
      {"0.0.0", 0},
      {"007.0001.0", 70100},
      {"\u00a035.1204\u2003", 351204},  // Unicode white space
      {"35.12", std::nullopt},
      {"35.12a4", std::nullopt},
      {"1.2", std::nullopt},
      {"1.2.3.4", std::nullopt},
      {"1..3", std::nullopt},
      {"v1.2.3", std::nullopt},
      {"-1.2.3", std::nullopt},
      {"1.-2.3", std::nullopt},
      {"1.2.-3", std::nullopt},
      {"", std::nullopt},
      {".", std::nullopt},
      {"+.1.2", std::nullopt},
      {"1.2.3 ", 10203},
      {"1. 2.3", std::nullopt},
      {"35.+204", std::nullopt},  // the four-character form takes digits only
      {"1.2.18446744073709551615", std::nullopt},        // overflows in the sum
      {"1844674407370956.0.0", std::nullopt},            // overflows in the product
      {"0.0.18446744073709551615", 18446744073709551615ull},
      {"0.0.18446744073709551616", std::nullopt},        // does not fit in 64 bits
      {"1844674407370955.1616", std::nullopt},
      {"1844674407370955.1615", 18446744073709551615ull},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_version(c.text), c.expected) << '"' << c.text << '"';
}

}  // namespace
}  // namespace keltro::core
