#pragma once
// What the shell and the page say to each other, apart from the web view: the
// bridge script with its per-run secret, the check of a page message, the
// answer record and the script that delivers events.

#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "app/json/strict_parse.h"
#include "core/platform/result.h"

namespace keltro::shell {

// 32 random bytes as 64 lower-case hexadecimal digits.
std::string new_bridge_secret();

// The bridge script with the secret in place.
std::string bridge_script(std::string_view secret);

// One command call from the page.
struct PageCall {
  std::string cmd;
  app::ParsedJson args;  // always an object
};

// Checks a message's secret (in constant time) and reads its arguments, which
// arrive as JSON text and must be an object (read strictly: depth limited,
// repeated keys noted).
core::Result<PageCall> read_page_call(std::string_view secret, std::string_view given_secret,
                                      std::string cmd, std::string_view args_json);

// {"ok":true,"value":...} or {"ok":false,"error":...} from JSON texts.
std::string answer_record(bool ok, std::string_view value_json);

// The script that hands events (name, payload JSON text) to the page.
std::string deliver_events_script(std::span<const std::pair<std::string, std::string>> events);

}  // namespace keltro::shell
