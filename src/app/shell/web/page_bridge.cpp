#include "app/shell/web/page_bridge.h"

#include <sys/random.h>

#include <array>
#include <cerrno>
#include <stdexcept>

#include <nlohmann/json.hpp>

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

core::Result<PageCall> read_page_call(std::string_view secret, std::string_view given_secret,
                                      std::string cmd, std::string_view args_json) {
  unsigned char difference = given_secret.size() == secret.size() ? 0 : 1;
  for (std::size_t i = 0; i < secret.size(); ++i) {
    unsigned char given = i < given_secret.size() ? static_cast<unsigned char>(given_secret[i]) : 0;
    difference |= static_cast<unsigned char>(given ^ static_cast<unsigned char>(secret[i]));
  }
  if (difference != 0) return core::fail("message refused: not from the application page");
  auto args = app::parse_json_strict(args_json);
  if (!args) return core::fail("invalid args for command `{}`: {}", cmd, args.error());
  if (!args->value.is_object()) return core::fail("invalid args for command `{}`: not an object", cmd);
  return PageCall{std::move(cmd), std::move(*args)};
}

std::string answer_record(bool ok, std::string_view value_json) {
  std::string record = ok ? R"({"ok":true,"value":)" : R"({"ok":false,"error":)";
  record += value_json;
  record += '}';
  return record;
}

std::string deliver_events_script(std::span<const std::pair<std::string, std::string>> events) {
  std::string script = "window.__keltroDeliver([";
  bool first = true;
  for (const auto& [name, payload] : events) {
    if (!first) script += ',';
    first = false;
    script += '[';
    script += nlohmann::json(name).dump();
    script += ',';
    script += payload;
    script += ']';
  }
  script += "]);";
  return script;
}

}  // namespace keltro::shell
