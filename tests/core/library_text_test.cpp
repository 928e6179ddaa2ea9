/*
 * Checks the two steps that turn a library file into JSON: read_library_text, which guards size,
 * file type and UTF-8 and keeps the bytes as they are, and parse_library_text, which skips a byte
 * order mark and reports faults by line and column. Both steps enforce the same size limit with
 * the same message.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <string>

#include "core/board/library_text.h"
#include "support/temp_dir.h"

namespace keltro::core {
namespace {

using keltro::test::TempDir;
using keltro::test::write_text;

// A depth of 2 gives "[[]]", so depth is the number of arrays open at once.
std::string nested(std::size_t depth) { return std::string(depth, '[') + std::string(depth, ']'); }

TEST(ReadLibraryText, SizeLimitIsInclusiveAndTestedBeforeReading) {
  TempDir dir;
  std::string at_limit(kLibraryMaxBytes, ' ');
  at_limit.front() = '{';
  at_limit.back() = '}';
  write_text(dir / "limit.json", at_limit);
  auto read = read_library_text(dir / "limit.json");
  ASSERT_TRUE(read) << read.error();
  EXPECT_EQ(read->size(), kLibraryMaxBytes);

  write_text(dir / "over.json", at_limit + " ");
  auto over = read_library_text(dir / "over.json");
  ASSERT_FALSE(over);
  // One byte over the limit still prints as 8.0, since the size is shown with one decimal.
  EXPECT_EQ(over.error(), "the file is 8.0 MB; a library file may be at most 8 MB");

  // A megabyte is 1048576 bytes here, and 104858 is just over a tenth of it, which gives 12.1.
  EXPECT_EQ(library_size_error(12 * 1048576 + 104858), "the file is 12.1 MB; a library file may be at most 8 MB");
}

TEST(ReadLibraryText, KeepsTheTextAndRefusesWhatIsNoTextFile) {
  TempDir dir;
  write_text(dir / "bom.json", "\xEF\xBB\xBF{\"columns\": []}");
  auto text = read_library_text(dir / "bom.json");
  ASSERT_TRUE(text) << text.error();
  // The reader leaves the byte order mark in place; skipping it is the parser's task.
  EXPECT_EQ(*text, "\xEF\xBB\xBF{\"columns\": []}");

  // In UTF-8 the byte E9 must be followed by two continuation bytes. Here a quote follows, so the
  // text is refused.
  write_text(dir / "latin1.json", "{\"name\": \"Caf\xE9\"}");
  EXPECT_EQ(read_library_text(dir / "latin1.json").error(), "not a text file: a library is JSON in UTF-8");

  auto missing = dir / "missing.json";
  EXPECT_EQ(read_library_text(missing).error(), missing.string() + ": No such file or directory");
}

TEST(ReadLibraryText, RefusesFoldersAndFifosWithoutBlocking) {
  TempDir dir;
  EXPECT_EQ(read_library_text(dir.path()).error(), dir.path().string() + ": Is a directory");
  auto fifo = dir / "pipe.json";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  // A FIFO without a writer would block an ordinary open or read forever.
  EXPECT_EQ(read_library_text(fifo).error(), fifo.string() + ": not a regular file");
}

TEST(ParseLibraryText, SkipsOneByteOrderMarkOnly) {
  auto one = parse_library_text("\xEF\xBB\xBF{\"columns\": [1]}");
  ASSERT_TRUE(one) << one.error();
  EXPECT_EQ((*one)["columns"][0], 1);

  // The second mark is ordinary text to the parser and therefore a syntax error.
  auto two = parse_library_text("\xEF\xBB\xBF\xEF\xBB\xBF{}");
  ASSERT_FALSE(two);
  EXPECT_TRUE(two.error().starts_with("not a JSON file: ")) << two.error();
  EXPECT_NE(two.error().find("line 1, column"), std::string::npos) << two.error();
}

TEST(ParseLibraryText, FaultsNameLineAndColumn) {
  struct Case {
    std::string text;
    std::string place;
  };
  // Lines and columns count from 1 and point at the character at fault: in "{} {}" that is the
  // second opening brace, at column 4. In the nesting case it is the 129th bracket, one beyond the
  // 128 allowed. The NUL is added through std::string, as a plain literal would end there.
  const Case cases[] = {
      {"{\"columns\": [\n  1,\n  2,]}", "line 3, column 5"},
      {"{} {}", "line 1, column 4"},
      {"{\"columns\":[],\"cards\":[]}\n" + std::string(1, '\0') + " junk", "line 2, column 1: a NUL byte"},
      {"", "line 1, column 1"},
      {"{\"columns\": [\n1e400]}", "line 2, column"},  // overflows a double
      {"  \n" + nested(kLibraryMaxDepth + 1), "line 2, column 129"},
  };
  for (const auto& c : cases) {
    auto parsed = parse_library_text(c.text);
    ASSERT_FALSE(parsed) << c.text;
    EXPECT_TRUE(parsed.error().starts_with("not a JSON file: ")) << parsed.error();
    EXPECT_NE(parsed.error().find(c.place), std::string::npos) << parsed.error();
  }
  EXPECT_NE(parse_library_text(nested(kLibraryMaxDepth + 1)).error().find("nesting deeper than 128 levels"),
            std::string::npos);
}

TEST(ParseLibraryText, AcceptsTheDeepestNestingAndRepeatedKeys) {
  // The depth limit is inclusive: exactly 128 levels pass.
  EXPECT_TRUE(parse_library_text(nested(kLibraryMaxDepth)));
  // Brackets inside strings do not count as nesting.
  EXPECT_TRUE(parse_library_text("[\"" + std::string(300, '[') + "\\\"{\"]"));
  auto repeated = parse_library_text(" {\"a\": 1, \"a\": 2}\r\n\t");
  ASSERT_TRUE(repeated);
  // The last of several equal keys wins.
  EXPECT_EQ((*repeated)["a"], 2);
}

TEST(ParseLibraryText, RefusesTextAboveTheLimit) {
  std::string text(kLibraryMaxBytes + 1, ' ');
  // A zero followed by blanks is valid JSON, so only the size can be the reason for the refusal.
  text[0] = '0';
  EXPECT_EQ(parse_library_text(text).error(), "the file is 8.0 MB; a library file may be at most 8 MB");
}

}  // namespace
}  // namespace keltro::core
