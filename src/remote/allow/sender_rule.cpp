/*
 * Checks and normalises typed rules, then matches them against address text. Parsing lower-cases
 * the letters because the matcher compares bytes and ip_text writes lower-case hex digits.
 */
#include "remote/allow/sender_rule.h"

#include <optional>

#include "core/platform/unicode.h"

namespace keltro::remote {

core::Result<std::string> parse_sender_rule(std::string_view text) {
  std::string trimmed = core::trim_white_space(text);
  if (trimmed.empty()) return core::fail("an empty sender rule");
  std::string rule;
  rule.reserve(trimmed.size());
  for (char c : trimmed) rule.push_back(c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c);
  for (char c : rule) {
    bool allowed = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || c == '.' || c == ':' || c == '*' || c == '?';
    if (!allowed) return core::fail("not an address rule: {}", trimmed);
  }
  if (rule.find('.') != std::string::npos && rule.find(':') != std::string::npos) {
    return core::fail("a sender rule names an address, not a port: {}", trimmed);
  }
  return rule;
}

core::Result<std::vector<std::string>> parse_sender_rules(const std::vector<std::string>& texts) {
  std::vector<std::string> rules;
  for (const auto& text : texts) {
    if (core::trim_white_space(text).empty()) continue;
    auto rule = parse_sender_rule(text);
    if (!rule) return core::fail(std::move(rule.error()));
    rules.push_back(std::move(*rule));
  }
  return rules;
}

bool wildcard_match(std::string_view rule, std::string_view text) {
  std::size_t p = 0;
  std::size_t q = 0;
  // The latest '*' seen, with `k` as the end of the text it covers so far; a later star replaces
  // an earlier one.
  std::optional<std::size_t> star;
  std::size_t k = 0;
  const std::size_t m = rule.size();
  while (q < text.size()) {
    if (p < m && (rule[p] == '?' || rule[p] == text[q])) {
      ++p;
      ++q;
    } else if (p < m && rule[p] == '*') {
      star = p;
      k = q;
      ++p;
    } else if (star) {
      // On a mismatch the star takes one more character and matching resumes behind it: for "1*3"
      // against "1233" it grows from nothing to "2" and then "23".
      ++k;
      q = k;
      p = *star + 1;
    } else {
      return false;
    }
  }
  while (p < m && rule[p] == '*') ++p;
  return p == m;
}

}  // namespace keltro::remote
