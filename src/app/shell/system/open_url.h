#pragma once
// Opening a web address in the user's browser: only http and https, handed
// to xdg-open as its one argument (never through a shell), not waited for.

#include <string_view>

#include "core/platform/result.h"

namespace keltro::shell {

core::Status open_url_impl(std::string_view url);

}  // namespace keltro::shell
