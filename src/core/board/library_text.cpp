#include "core/board/library_text.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>

#include "core/platform/json_read.h"
#include "core/settings/file_io.h"
#include "core/settings/json_depth.h"
#include "core/platform/unicode.h"

namespace keltro::core {
namespace {

using json = nlohmann::json;


// Line and column (both from 1, the column counted in bytes) of a byte offset.
std::pair<std::size_t, std::size_t> line_and_column(std::string_view text, std::size_t offset) {
  offset = std::min(offset, text.size());
  std::size_t line = 1;
  std::size_t line_start = 0;
  for (std::size_t i = 0; i < offset; ++i) {
    if (text[i] == '\n') {
      ++line;
      line_start = i + 1;
    }
  }
  return {line, offset - line_start + 1};
}

// Builds the document like the plain reader does, and refuses nesting deeper
// than the limit at no measurable cost.
class DepthLimitedReader : public nlohmann::detail::json_sax_dom_parser<json> {
 public:
  using Base = nlohmann::detail::json_sax_dom_parser<json>;

  explicit DepthLimitedReader(json& result) : Base(result, false) {}

  bool start_object(std::size_t elements) { return enter() && Base::start_object(elements); }
  bool start_array(std::size_t elements) { return enter() && Base::start_array(elements); }
  bool end_object() {
    --depth_;
    return Base::end_object();
  }
  bool end_array() {
    --depth_;
    return Base::end_array();
  }

  template <class Exception>
  bool parse_error(std::size_t position, const std::string& /*last_token*/, const Exception& error) {
    failed_ = true;
    position_ = position;
    description_ = json_error_text(error);
    return false;
  }

  bool too_deep() const { return too_deep_; }
  bool failed() const { return failed_; }
  std::size_t position() const { return position_; }
  const std::string& description() const { return description_; }

 private:
  bool enter() {
    if (++depth_ > kLibraryMaxDepth) {
      too_deep_ = true;
      return false;
    }
    return true;
  }

  std::size_t depth_ = 0;
  bool too_deep_ = false;
  bool failed_ = false;
  std::size_t position_ = 0;
  std::string description_;
};

}  // namespace

std::string library_size_error(std::uint64_t bytes) {
  return fmt::format("the file is {:.1f} MB; a library file may be at most {} MB",
                     static_cast<double>(bytes) / 1048576.0, kLibraryMaxBytes / 1048576);
}

Result<std::string> read_library_text(const std::filesystem::path& path) {
  auto text = read_regular_file(path, kLibraryMaxBytes);
  if (!text) {
    if (text.error().error == EFBIG) {
      struct stat info {};
      std::uint64_t size = kLibraryMaxBytes + 1;
      if (::stat(path.c_str(), &info) == 0) size = std::max<std::uint64_t>(size, info.st_size);
      return fail(library_size_error(size));
    }
    return fail("{}: {}", path.string(), text.error().description);
  }
  if (!is_valid_utf8(*text)) return fail("not a text file: a library is JSON in UTF-8");
  return std::move(*text);
}

Result<json> parse_library_text(std::string_view text) {
  if (text.size() > kLibraryMaxBytes) return fail(library_size_error(text.size()));
  // One mark is skipped here; a second one is a fault of the text (the reader
  // would skip a leading mark on its own, so it never sees the first).
  std::string_view body = text;
  if (body.starts_with(kByteOrderMark)) body.remove_prefix(kByteOrderMark.size());
  if (body.starts_with(kByteOrderMark)) {
    return fail("not a JSON file: parse error at line 1, column 1: a second byte-order mark");
  }

  json result;
  DepthLimitedReader reader(result);
  bool parsed = false;
  try {
    parsed = sax_parse_json(body, &reader);
  } catch (const std::exception& error) {
    return fail("not a JSON file: {}", to_valid_utf8(error.what()));
  }
  if (parsed && !reader.failed() && !reader.too_deep()) return result;

  if (reader.too_deep()) {
    // The reader refused the text for its depth, so the text up to that
    // bracket is well-formed and the scan finds the same bracket.
    auto [line, column] = line_and_column(body, json_too_deep_offset(body, kLibraryMaxDepth));
    return fail("not a JSON file: parse error at line {}, column {}: nesting deeper than {} levels",
                line, column, kLibraryMaxDepth);
  }
  std::string description = to_valid_utf8(reader.description());
  if (description.find("line ") == std::string::npos) {
    // Number overflows and the like carry no place of their own.
    auto [line, column] = line_and_column(body, reader.position() == 0 ? 0 : reader.position() - 1);
    description = fmt::format("parse error at line {}, column {}: {}", line, column, description);
  }
  return fail("not a JSON file: {}", description);
}

}  // namespace keltro::core
