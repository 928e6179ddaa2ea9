#pragma once
// The error text of a result, or "" when it holds a value (for assertions).

#include <string>

namespace keltro::test {

template <class R>
std::string error_text(const R& result) {
  return result ? std::string() : result.error();
}

}  // namespace keltro::test
