#pragma once
// The content security policy sent with every page of the app: scripts only
// from the app itself and the page's own inline scripts (by hash), styles
// from the app and inline, frames only from the app and the news host.

#include <span>
#include <string>
#include <string_view>

namespace keltro::shell {

std::string app_content_security_policy(std::span<const std::string_view> script_hashes);

}  // namespace keltro::shell
