// library.json as the board session reads it at start: the JSON reader of
// the data files and the board reader with its repair. A board that was read
// can be written, and reads back as the same board.
#include <cstdint>

#include "core/board/board_json.h"
#include "core/board/board_text.h"
#include "core/settings/json_file.h"
#include "support/fuzz_support.h"

using namespace keltro;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size > fuzz::kMaxInputBytes) return 0;
  auto value = core::parse_json_text(fuzz::as_text(data, size));
  if (!value) {
    fuzz::require_utf8(value.error(), "a JSON parse error is UTF-8");
    return 0;
  }
  fuzz::require_no_raw_nul(fuzz::as_text(data, size), "a text read as JSON is one value and nothing else");
  auto read = core::board_from_value(*value);
  if (!read) {
    fuzz::require_utf8(read.error(), "a board reader error is UTF-8");
    return 0;
  }
  auto text = core::board_to_pretty_json(read->board);
  fuzz::require(text.has_value(), "a board that was read can be written", text ? "" : text.error());
  auto again = core::parse_json_text(*text);
  fuzz::require(again.has_value(), "a written board is JSON", *text);
  auto reread = core::board_from_value(*again);
  fuzz::require(reread.has_value(), "a written board reads back", *text);
  fuzz::require(reread->board == read->board && reread->dropped == 0, "a written board reads back unchanged", *text);
  return 0;
}
