/*
 * Splitting on '.' gives one piece more than there are separators: empty text gives one empty
 * piece, "." gives two, and "1..3" keeps its empty middle.
 */
#include <gtest/gtest.h>

#include "core/board/split_collect.h"

namespace keltro::core {
namespace {

TEST(SplitCollect, KeepsEveryPieceIncludingEmptyOnes) {
  struct Case {
    std::string text;
    std::vector<std::string> pieces;
  };
  const Case cases[] = {
      {"35.12.4", {"35", "12", "4"}},
      {"35", {"35"}},
      {"", {""}},
      {".", {"", ""}},
      {"1..3", {"1", "", "3"}},
      {".a.", {"", "a", ""}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(split_collect(c.text, '.'), c.pieces) << c.text;
  }
}

}  // namespace
}  // namespace keltro::core
