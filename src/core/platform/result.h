#pragma once
// Failures are values: every fallible operation answers its value or a
// human-readable error text naming the object, what failed, then the cause
// ("read {}: {}", "rename to {}: {}").

#include <expected>
#include <string>
#include <utility>

#include <fmt/format.h>

namespace keltro::core {

template <class T>
using Result = std::expected<T, std::string>;

// An operation without a value.
using Status = Result<void>;

inline std::unexpected<std::string> fail(std::string text) {
  return std::unexpected<std::string>(std::move(text));
}

template <class... Args>
std::unexpected<std::string> fail(fmt::format_string<Args...> form, Args&&... args) {
  return std::unexpected<std::string>(fmt::format(form, std::forward<Args>(args)...));
}

inline Status ok() { return {}; }

}  // namespace keltro::core
