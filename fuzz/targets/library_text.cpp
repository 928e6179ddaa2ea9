// The check of a library text from outside (an import, a pasted text): the
// reader and the field-by-field validation. Every answer is UTF-8, and a
// library that passes the check can be taken onto the board.
#include <cstdint>

#include "core/board/board_json.h"
#include "core/board/library_check.h"
#include "core/board/library_text.h"
#include "support/fuzz_support.h"

using namespace keltro;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size > fuzz::kMaxInputBytes) return 0;
  auto value = core::parse_library_text(fuzz::as_text(data, size));
  if (!value) {
    fuzz::require_utf8(value.error(), "a library parse error is UTF-8");
    return 0;
  }
  fuzz::require_no_raw_nul(fuzz::as_text(data, size), "a text read as JSON is one value and nothing else");
  auto checked = core::validate_library(*value);
  if (!checked) {
    fuzz::require(!checked.error().empty(), "a refused library names a problem");
    fuzz::require_utf8(core::summarize_problems(checked.error()), "the problem summary is UTF-8");
    return 0;
  }
  fuzz::require(!checked->columns.empty() && checked->columns.size() <= 16, "a checked library has 1 to 16 lists");
  fuzz::require(checked->cards.size() <= core::kMaxLibraryCards, "a checked library has at most 9999 cards");
  for (const auto& card : checked->cards) {
    fuzz::require(!card.file_path.empty(), "a checked card has a file");
    bool known = false;
    for (const auto& column : checked->columns) known = known || column.id == card.column;
    fuzz::require(known, "a checked card names one of the library's lists", card.column);
  }
  return 0;
}
