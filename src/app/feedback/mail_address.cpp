/*
 * Decides by characters and lengths alone whether a text is accepted as one e-mail address; no
 * domain is looked up. The text is split at its last '@', then the local part and an ordinary
 * domain go through the same dot-separated check with different character sets, while a domain in
 * brackets has its own check. Sizes count bytes, so a non-ASCII letter uses up more than one.
 */
#include "app/feedback/mail_address.h"

#include <string_view>

#include "core/platform/unicode.h"

namespace keltro::app {
namespace {

constexpr std::size_t kMaxAddress = 254;
constexpr std::size_t kMaxLocal = 64;

bool is_alnum(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'); }
// Accepts lead and continuation bytes alike; is_mail_address has already made sure that they form
// valid sequences.
bool is_utf8_byte(char c) { return static_cast<unsigned char>(c) >= 0x80; }

bool is_atext(char c) {
  return is_alnum(c) || is_utf8_byte(c) || std::string_view("!#$%&'*+-/=?^_`{|}~").find(c) != std::string_view::npos;
}

// Dot-separated runs of allowed characters: no empty run.
template <class Allowed>
bool is_dot_separated(std::string_view text, Allowed allowed) {
  if (text.empty() || text.front() == '.' || text.back() == '.') return false;
  char previous = '\0';
  for (char c : text) {
    if (c == '.') {
      // Catches "a..b"; empty runs at either end were refused above.
      if (previous == '.') return false;
    } else if (!allowed(c)) {
      return false;
    }
    previous = c;
  }
  return true;
}

bool is_domain(std::string_view domain) {
  if (domain.size() >= 2 && domain.front() == '[' && domain.back() == ']') {
    std::string_view literal = domain.substr(1, domain.size() - 2);
    // The optional tag is removed before the character check, so "[IPv6:::1]" is tested as "::1".
    if (literal.starts_with("IPv6:")) literal.remove_prefix(5);
    if (literal.empty()) return false;
    for (char c : literal) {
      const bool hex = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
      if (!hex && c != '.' && c != ':') return false;
    }
    return true;
  }
  if (!is_dot_separated(domain, [](char c) { return is_alnum(c) || is_utf8_byte(c) || c == '-'; })) return false;
  // No label begins or ends with a hyphen.
  std::size_t start = 0;
  while (start <= domain.size()) {
    auto end = domain.find('.', start);
    std::string_view label = domain.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
    // front() and back() need a non-empty label, which is_dot_separated has ensured by refusing
    // empty runs.
    if (label.size() > 63 || label.front() == '-' || label.back() == '-') return false;
    if (end == std::string_view::npos) break;
    start = end + 1;
  }
  return true;
}

}  // namespace

bool is_mail_address(std::string_view text) {
  if (text.size() > kMaxAddress || !core::is_valid_utf8(text)) return false;
  // An earlier '@' falls into the local part, where is_atext refuses it, so "a@b@c" fails.
  const auto at = text.rfind('@');
  if (at == std::string_view::npos) return false;
  const std::string_view local = text.substr(0, at);
  const std::string_view domain = text.substr(at + 1);
  return local.size() <= kMaxLocal && is_dot_separated(local, is_atext) && is_domain(domain);
}

}  // namespace keltro::app
