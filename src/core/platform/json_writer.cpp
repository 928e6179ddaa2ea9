#include "core/platform/json_writer.h"

#include <algorithm>
#include <array>
#include <bit>
#include <charconv>
#include <cmath>
#include <cstring>

namespace keltro::core {

namespace {

constexpr char kHex[] = "0123456789abcdef";

// Length of the valid UTF-8 sequence at `p` (1 to 4), or 0 when the bytes
// there are not one.
std::size_t utf8_sequence(const unsigned char* p, const unsigned char* end) {
  const unsigned char c = p[0];
  const std::size_t avail = static_cast<std::size_t>(end - p);
  auto cont = [&](std::size_t i) { return i < avail && (p[i] & 0xC0) == 0x80; };
  if (c >= 0xC2 && c <= 0xDF) return cont(1) ? 2 : 0;
  if (c >= 0xE0 && c <= 0xEF) {
    if (!cont(1) || !cont(2)) return 0;
    if (c == 0xE0 && p[1] < 0xA0) return 0;  // overlong
    if (c == 0xED && p[1] > 0x9F) return 0;  // surrogate
    return 3;
  }
  if (c >= 0xF0 && c <= 0xF4) {
    if (!cont(1) || !cont(2) || !cont(3)) return 0;
    if (c == 0xF0 && p[1] < 0x90) return 0;
    if (c == 0xF4 && p[1] > 0x8F) return 0;
    return 4;
  }
  return 0;
}

// Text is scanned a word at a time; the byte order decides where a word's
// first byte lies.
static_assert(std::endian::native == std::endian::little);

constexpr std::uint64_t kOnes = 0x0101010101010101ull;
constexpr std::uint64_t kHighBits = 0x8080808080808080ull;

// Whether any of the eight bytes at `p` needs more than a plain copy: a
// control character, a quotation mark, a backslash or a byte of a multi-byte
// sequence. Most text is plain ASCII and passes eight bytes at a time.
bool needs_care(std::uint64_t w) {
  const std::uint64_t quote = w ^ (kOnes * '"');
  const std::uint64_t backslash = w ^ (kOnes * '\\');
  const std::uint64_t below_space = (w - kOnes * 0x20) & ~w;
  const std::uint64_t is_quote = (quote - kOnes) & ~quote;
  const std::uint64_t is_backslash = (backslash - kOnes) & ~backslash;
  return ((below_space | is_quote | is_backslash | w) & kHighBits) != 0;
}

}  // namespace

namespace {

// The room write_quoted needs for `size` bytes of text: six bytes for a
// control character (\u00XX), the two quotation marks, and eight bytes it
// may store past its end (a whole word of the text's last bytes).
constexpr std::size_t quoted_size_bound(std::size_t size) { return 6 * size + 2 + 8; }

// The last `left` bytes of a text (1 to 7 of them) in the low bytes of a
// word, padded with spaces (which need no care), read without a byte loop
// or a call: `p` has `left` bytes, `before` bytes of the text precede it.
std::uint64_t tail_word(const unsigned char* p, std::size_t left, std::size_t before) {
  std::uint64_t word = 0;
  if (before + left >= 8) {
    std::memcpy(&word, p + left - 8, 8);
    word >>= 8 * (8 - left);
  } else if (left >= 4) {
    std::uint32_t first = 0;
    std::uint32_t last = 0;
    std::memcpy(&first, p, 4);
    std::memcpy(&last, p + left - 4, 4);
    word = first | (static_cast<std::uint64_t>(last) << (8 * (left - 4)));
  } else if (left >= 2) {
    std::uint16_t first = 0;
    std::uint16_t last = 0;
    std::memcpy(&first, p, 2);
    std::memcpy(&last, p + left - 2, 2);
    word = first | (static_cast<std::uint64_t>(last) << (8 * (left - 2)));
  } else {
    word = p[0];
  }
  return word | (kOnes * ' ') << (8 * left);
}

// Writes the literal of `text` at `o`, which has room for
// quoted_size_bound(text.size()) bytes; answers the end. `valid` turns false
// when bytes that are not UTF-8 were replaced.
char* write_quoted(char* o, std::string_view text, bool& valid) {
  *o++ = '"';
  const auto* start = reinterpret_cast<const unsigned char*>(text.data());
  const auto* p = start;
  const auto* end = p + text.size();
  while (p < end) {
    const auto left = static_cast<std::size_t>(end - p);
    std::uint64_t word = 0;
    if (left >= 8) {
      std::memcpy(&word, p, 8);
      if (!needs_care(word)) {
        std::memcpy(o, p, 8);
        o += 8;
        p += 8;
        continue;
      }
    } else {
      word = tail_word(p, left, static_cast<std::size_t>(p - start));
      if (!needs_care(word)) {
        std::memcpy(o, &word, 8);  // the room has eight bytes past the end
        o += left;
        break;
      }
    }
    const unsigned char c = *p;
    if (c >= 0x20 && c != '"' && c != '\\' && c < 0x80) {
      *o++ = static_cast<char>(c);
      ++p;
      continue;
    }
    if (c >= 0x80) {
      const std::size_t n = utf8_sequence(p, end);
      if (n != 0) {
        std::memcpy(o, p, n);
        o += n;
        p += n;
      } else {
        std::memcpy(o, "\xEF\xBF\xBD", 3);
        o += 3;
        valid = false;
        ++p;
      }
      continue;
    }
    *o++ = '\\';
    switch (c) {
      case '"': *o++ = '"'; break;
      case '\\': *o++ = '\\'; break;
      case '\b': *o++ = 'b'; break;
      case '\f': *o++ = 'f'; break;
      case '\n': *o++ = 'n'; break;
      case '\r': *o++ = 'r'; break;
      case '\t': *o++ = 't'; break;
      default: {
        const char escaped[] = {'u', '0', '0', kHex[c >> 4], kHex[c & 0xF]};
        std::memcpy(o, escaped, sizeof escaped);
        o += sizeof escaped;
      }
    }
    ++p;
  }
  *o++ = '"';
  return o;
}

// Appends at most `most` bytes that `write` puts at the pointer it is given
// (answering the end of what it wrote), straight into the string's storage.
template <class Write>
void append_written(std::string& out, std::size_t most, Write&& write) {
  const std::size_t used = out.size();
  if (out.capacity() - used < most) out.reserve(std::max(used + most, 2 * out.capacity()));
  out.resize_and_overwrite(used + most, [&](char* data, std::size_t) {
    return static_cast<std::size_t>(write(data + used) - data);
  });
}

}  // namespace

bool append_json_quoted(std::string& out, std::string_view text) {
  bool valid = true;
  append_written(out, quoted_size_bound(text.size()), [&](char* o) { return write_quoted(o, text, valid); });
  return valid;
}

namespace {

// Room for a number's text, written straight into a string's storage.
struct NumberOut {
  char* p;
  void push_back(char c) { *p++ = c; }
  void append(const char* text, std::size_t n) {
    std::memcpy(p, text, n);
    p += n;
  }
  void append(std::size_t n, char c) {
    std::memset(p, c, n);
    p += n;
  }
  void append(const char* text) { append(text, std::strlen(text)); }
};
// Every number's text fits: 17 digits, up to 16 zeros or an exponent, sign
// and point.
constexpr std::size_t kNumberRoom = 48;
// The same in the files' form: the library's number and a comma.
constexpr std::size_t kFileNumberRoom = 64 + 1;

// Lays out the shortest digits that read back as the number (a finite
// one): plain decimal for 10^low <= |x| < 10^high, else exponent
// notation, its exponent as the front-end's readers expect (1e16, 1.5e-7)
// or, in the files' form, signed and of two digits at least (1e+16,
// 1.5e-07).
enum class ExponentForm { bare, signed_two_digits };

template <class Out, class Float>
void append_shortest(Out& out, Float value, int high, int low, ExponentForm form = ExponentForm::bare) {
  std::array<char, 64> buf{};
  auto [end, ec] = std::to_chars(buf.data(), buf.data() + buf.size(), value, std::chars_format::scientific);
  (void)ec;  // 64 bytes always hold a shortest scientific form
  const char* p = buf.data();
  if (*p == '-') {
    out.push_back('-');
    ++p;
  }
  // d[.ddd]e±XX
  char digits[32];
  int n = 0;
  while (p < end && *p != 'e') {
    if (*p != '.') digits[n++] = *p;
    ++p;
  }
  int exponent = 0;
  if (p < end) {
    ++p;  // 'e'
    std::from_chars(*p == '+' ? p + 1 : p, end, exponent);
  }
  const int kk = exponent + 1;  // 10^(kk-1) <= |x| < 10^kk
  const int k = kk - n;         // |x| = digits * 10^k
  if (k >= 0 && kk <= high) {
    out.append(digits, static_cast<std::size_t>(n));
    out.append(static_cast<std::size_t>(k), '0');
    out.append(".0");
  } else if (kk > 0 && kk <= high) {
    out.append(digits, static_cast<std::size_t>(kk));
    out.push_back('.');
    out.append(digits + kk, static_cast<std::size_t>(n - kk));
  } else if (kk > low && kk <= 0) {
    out.append("0.");
    out.append(static_cast<std::size_t>(-kk), '0');
    out.append(digits, static_cast<std::size_t>(n));
  } else {
    out.push_back(digits[0]);
    if (n > 1) {
      out.push_back('.');
      out.append(digits + 1, static_cast<std::size_t>(n - 1));
    }
    out.push_back('e');
    int shown = kk - 1;
    if (form == ExponentForm::signed_two_digits) {
      out.push_back(shown < 0 ? '-' : '+');
      if (shown < 0) shown = -shown;
      if (shown < 10) out.push_back('0');
    }
    char exp_text[8];
    auto [exp_end, exp_ec] = std::to_chars(exp_text, exp_text + sizeof exp_text, shown);
    (void)exp_ec;
    out.append(exp_text, static_cast<std::size_t>(exp_end - exp_text));
  }
}

template <class Out, class Int>
void append_integer(Out& out, Int value) {
  char buf[24];
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, value);
  (void)ec;
  out.append(buf, static_cast<std::size_t>(end - buf));
}

}  // namespace

std::string json_text(const nlohmann::json& value) {
  JsonWriter writer;
  writer.value(value);
  return writer.take();
}

std::string json_quote(std::string_view text) {
  std::string out;
  out.reserve(text.size() + 2);
  append_json_quoted(out, text);
  return out;
}

namespace {

template <class Out>
void append_number(Out& out, double value) {
  if (!std::isfinite(value)) {
    out.append("null", 4);
    return;
  }
  // Whole numbers below 2^53 (card positions mostly) are their own shortest
  // digits; zero keeps its sign through the general path.
  if (value != 0.0 && std::fabs(value) < 9007199254740992.0 && value == std::trunc(value)) {
    append_integer(out, static_cast<std::int64_t>(value));
    out.append(".0", 2);
    return;
  }
  append_shortest(out, value, 16, -5);
}

template <class Out>
void append_number_f32(Out& out, float value) {
  if (!std::isfinite(value)) {
    out.append("null", 4);
    return;
  }
  append_shortest(out, value, 13, -6);
}

// A 64-bit number in the files' form, nlohmann's dump layout (1000.0, 0.1,
// 1e+16, 1.5e-07) with the shortest digits that read back as it. That
// library's own writer gives the same digits but for about one number in a
// thousand of all 64-bit values, where its digits are longer or end
// otherwise; both read back the same. Whole numbers below 10^15 (positions
// mostly) are their digits and ".0", written without the search.
char* write_file_number(char* o, double value) {
  if (!std::isfinite(value)) {
    std::memcpy(o, "null", 4);
    return o + 4;
  }
  if (value != 0.0 && std::fabs(value) < 1e15 && value == std::trunc(value)) {
    NumberOut out{o};
    append_integer(out, static_cast<std::int64_t>(value));
    out.append(".0", 2);
    return out.p;
  }
  NumberOut out{o};
  append_shortest(out, value, 15, -4, ExponentForm::signed_two_digits);
  return out.p;
}

}  // namespace

void append_json_number(std::string& out, double value) { append_number(out, value); }

void append_json_number_f32(std::string& out, float value) { append_number_f32(out, value); }

char* JsonWriter::indent(char* o, std::size_t level) const {
  *o++ = '\n';
  std::memset(o, ' ', 2 * level);
  return o + 2 * level;
}

char* JsonWriter::separate(char* o) {
  if (comma_) *o++ = ',';
  if (pretty_) {
    if (!after_key_ && depth_ != 0) o = indent(o, depth_);
    after_key_ = false;
  }
  comma_ = depth_ != 0;
  return o;
}

JsonWriter& JsonWriter::open(char bracket) {
  append_written(out_, 2 + margin(), [&](char* o) {
    o = separate(o);
    *o++ = bracket;
    return o;
  });
  ++depth_;
  comma_ = false;
  return *this;
}

JsonWriter& JsonWriter::close(char bracket) {
  // In the pretty layout a container with members closes on a line of its own.
  if (pretty_ && comma_) {
    append_written(out_, 1 + 2 * depth_, [&](char* o) {
      o = indent(o, depth_ - 1);
      *o++ = bracket;
      return o;
    });
  } else {
    out_.push_back(bracket);
  }
  --depth_;
  comma_ = depth_ != 0;
  return *this;
}

JsonWriter& JsonWriter::begin_object() { return open('{'); }
JsonWriter& JsonWriter::end_object() { return close('}'); }
JsonWriter& JsonWriter::begin_array() { return open('['); }
JsonWriter& JsonWriter::end_array() { return close(']'); }

JsonWriter& JsonWriter::key(std::string_view name) {
  bool valid = true;
  append_written(out_, quoted_size_bound(name.size()) + 3 + margin(), [&](char* o) {
    if (comma_) *o++ = ',';
    if (pretty_) o = indent(o, depth_);
    o = write_quoted(o, name, valid);
    *o++ = ':';
    if (pretty_) *o++ = ' ';
    return o;
  });
  comma_ = false;
  after_key_ = pretty_;
  text_valid_ = text_valid_ && valid;
  return *this;
}

JsonWriter& JsonWriter::string(std::string_view text) {
  bool valid = true;
  append_written(out_, quoted_size_bound(text.size()) + 1 + margin(),
                 [&](char* o) { return write_quoted(separate(o), text, valid); });
  text_valid_ = text_valid_ && valid;
  return *this;
}

JsonWriter& JsonWriter::boolean(bool value) {
  append_written(out_, 6 + margin(), [&](char* o) {
    o = separate(o);
    const std::string_view word = value ? "true" : "false";
    std::memcpy(o, word.data(), word.size());
    return o + word.size();
  });
  return *this;
}

JsonWriter& JsonWriter::null() {
  append_written(out_, 5 + margin(), [&](char* o) {
    o = separate(o);
    std::memcpy(o, "null", 4);
    return o + 4;
  });
  return *this;
}

JsonWriter& JsonWriter::unsigned_integer(std::uint64_t value) {
  append_written(out_, kNumberRoom + margin(), [&](char* o) {
    NumberOut out{separate(o)};
    append_integer(out, value);
    return out.p;
  });
  return *this;
}

JsonWriter& JsonWriter::integer(std::int64_t value) {
  append_written(out_, kNumberRoom + margin(), [&](char* o) {
    NumberOut out{separate(o)};
    append_integer(out, value);
    return out.p;
  });
  return *this;
}

JsonWriter& JsonWriter::number(double value) {
  if (pretty_) {
    append_written(out_, kFileNumberRoom + margin(), [&](char* o) { return write_file_number(separate(o), value); });
    return *this;
  }
  append_written(out_, kNumberRoom, [&](char* o) {
    NumberOut out{separate(o)};
    append_number(out, value);
    return out.p;
  });
  return *this;
}

JsonWriter& JsonWriter::number_f32(float value) {
  if (pretty_) return number(static_cast<double>(value));  // the files hold 64-bit numbers
  append_written(out_, kNumberRoom + margin(), [&](char* o) {
    NumberOut out{separate(o)};
    append_number_f32(out, value);
    return out.p;
  });
  return *this;
}

JsonWriter& JsonWriter::value(const nlohmann::json& value) {
  using nlohmann::json;
  switch (value.type()) {
    case json::value_t::null:
    case json::value_t::discarded:
    case json::value_t::binary:
      return null();
    case json::value_t::boolean:
      return boolean(value.get<bool>());
    case json::value_t::number_integer:
      return integer(value.get<std::int64_t>());
    case json::value_t::number_unsigned:
      return unsigned_integer(value.get<std::uint64_t>());
    case json::value_t::number_float:
      return number(value.get<double>());
    case json::value_t::string:
      return string(value.get_ref<const std::string&>());
    case json::value_t::array:
      begin_array();
      for (const json& element : value) this->value(element);
      return end_array();
    case json::value_t::object:
      begin_object();
      for (const auto& [name, member] : value.items()) {
        key(name);
        this->value(member);
      }
      return end_object();
  }
  return null();
}

JsonWriter& JsonWriter::raw(std::string_view json_text) {
  if (pretty_) {
    append_written(out_, 1 + margin(), [&](char* o) { return separate(o); });
  } else {
    if (comma_) out_.push_back(',');
    comma_ = depth_ != 0;
  }
  out_.append(json_text);
  return *this;
}

JsonWriter& JsonWriter::raw(const SharedText& json_text) {
  raw(std::string_view());
  if (!json_text) return *this;
  before_.push_back(std::make_shared<const std::string>(std::move(out_)));
  before_.insert(before_.end(), json_text.pieces().begin(), json_text.pieces().end());
  out_ = std::string();
  return *this;
}

std::string JsonWriter::take() {
  if (before_.empty()) return std::move(out_);
  std::size_t size = out_.size();
  for (const auto& piece : before_) size += piece->size();
  std::string text;
  text.reserve(size);
  for (const auto& piece : before_) text.append(*piece);
  text.append(out_);
  before_.clear();
  out_.clear();
  return text;
}

SharedText JsonWriter::take_shared() {
  std::vector<SharedText::Piece> pieces = std::move(before_);
  before_.clear();
  pieces.push_back(std::make_shared<const std::string>(std::move(out_)));
  out_.clear();
  return SharedText(std::move(pieces));
}

}  // namespace keltro::core
