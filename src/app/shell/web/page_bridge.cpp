#include "app/shell/web/page_bridge.h"

#include <sys/random.h>

#include <array>
#include <cerrno>
#include <cmath>
#include <stdexcept>

#include "app/shell/web/bridge_script_text.h"

namespace keltro::shell {

std::string new_bridge_secret() {
  std::array<unsigned char, 32> bytes{};
  std::size_t filled = 0;
  while (filled < bytes.size()) {
    ssize_t got = ::getrandom(bytes.data() + filled, bytes.size() - filled, 0);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) throw std::runtime_error("getrandom failed");
    filled += static_cast<std::size_t>(got);
  }
  static constexpr char kHex[] = "0123456789abcdef";
  std::string text;
  for (unsigned char byte : bytes) {
    text += kHex[byte >> 4];
    text += kHex[byte & 15];
  }
  return text;
}

std::string bridge_script(std::string_view secret) {
  static constexpr std::string_view kMarker = "__KELTRO_BRIDGE_SECRET__";
  std::string script(kBridgeScriptText);
  if (auto at = script.find(kMarker); at != std::string::npos) {
    script.replace(at, kMarker.size(), secret);
  }
  return script;
}

bool page_secret_matches(std::string_view secret, std::string_view given_secret) {
  unsigned char difference = given_secret.size() == secret.size() ? 0 : 1;
  for (std::size_t i = 0; i < secret.size(); ++i) {
    unsigned char given = i < given_secret.size() ? static_cast<unsigned char>(given_secret[i]) : 0;
    difference |= static_cast<unsigned char>(given ^ static_cast<unsigned char>(secret[i]));
  }
  return difference == 0;
}

std::optional<std::uint64_t> page_ticket(double number) {
  constexpr double kLargest = 9007199254740992.0;  // 2^53
  if (!std::isfinite(number) || number < 1 || number > kLargest || std::floor(number) != number) {
    return std::nullopt;
  }
  return static_cast<std::uint64_t>(number);
}

bool page_load_valid(std::string_view load) {
  return load.size() == 32 && load.find_first_not_of("0123456789abcdef") == std::string_view::npos;
}

core::Result<app::ParsedJson> read_page_args(std::string_view args_json, std::string_view page_error) {
  if (!page_error.empty()) return core::fail(std::string(page_error));
  return app::parse_json_strict(args_json);
}

PageDelivery::PageDelivery() { items_.begin_array(); }

void PageDelivery::add_event(std::string_view name, std::string_view payload_json) {
  items_.begin_array().string(name).raw(payload_json).end_array();
  empty_ = false;
}

void PageDelivery::add_event(std::string_view name, const core::SharedText& payload_json) {
  items_.begin_array().string(name).raw(payload_json).end_array();
  empty_ = false;
}

void PageDelivery::add_answer(std::uint64_t ticket, std::string_view load, bool ok,
                              std::string_view value_json) {
  items_.begin_array().unsigned_integer(ticket).boolean(ok).raw(value_json).string(load).end_array();
  empty_ = false;
}

void PageDelivery::add_answer(std::uint64_t ticket, std::string_view load, bool ok,
                              const core::SharedText& value_json) {
  items_.begin_array().unsigned_integer(ticket).boolean(ok).raw(value_json).string(load).end_array();
  empty_ = false;
}

std::string PageDelivery::take_items() {
  items_.end_array();
  std::string items = items_.take();
  items_ = core::JsonWriter();
  items_.begin_array();
  empty_ = true;
  return items;
}

}  // namespace keltro::shell
