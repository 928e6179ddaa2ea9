#pragma once
// Failures are values: every fallible operation answers its value or a
// human-readable error text naming the object, what failed, then the cause
// ("read {}: {}", "rename to {}: {}").
//
// Result and Status are std::expected with the error fixed to a text, made
// [[nodiscard]] so that an ignored failure is a compile error. Where dropping
// one is right, say so with `(void)` and a short reason.

#include <expected>
#include <string>
#include <type_traits>
#include <utility>

#include <fmt/format.h>

namespace keltro::core {

template <class T>
class [[nodiscard]] Result : public std::expected<T, std::string> {
  using Base = std::expected<T, std::string>;
  struct NoValue {};
  using Value = std::conditional_t<std::is_void_v<T>, NoValue, T>;

 public:
  using Base::Base;
  Result() = default;
  // Implicit on purpose: a plain expected with a text error is a Result.
  Result(Base base) : Base(std::move(base)) {}

  // The comparisons of std::expected, written out for the Result itself:
  // reached through the base class they are ambiguous with one another (and
  // with std::optional's when the value is an optional).
  template <class U>
  friend constexpr bool operator==(const Result& x, const Result<U>& y) {
    if (x.has_value() != y.has_value()) return false;
    if (!x.has_value()) return x.error() == y.error();
    if constexpr (std::is_void_v<T> || std::is_void_v<U>) {
      return std::is_void_v<T> == std::is_void_v<U>;
    } else {
      return static_cast<bool>(*x == *y);
    }
  }
  template <class E>
  friend constexpr bool operator==(const Result& x, const std::unexpected<E>& e) {
    return !x.has_value() && static_cast<bool>(x.error() == e.error());
  }
  friend constexpr bool operator==(const Result& x, const Value& v)
    requires(!std::is_void_v<T>)
  {
    return x.has_value() && static_cast<bool>(*x == v);
  }
  template <class V>
  friend constexpr bool operator==(const Result& x, const V& v)
    requires(!std::is_void_v<T>)
  {
    return x.has_value() && static_cast<bool>(*x == v);
  }
};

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
