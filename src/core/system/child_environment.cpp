/*
 * Remembers each variable it adds to the process environment and leaves those entries out when it
 * lists the environment for other children. The record is a static vector without a lock, so
 * setting must be over before threads read it.
 */
#include "core/system/child_environment.h"

#include <unistd.h>

#include <cstdlib>
#include <string_view>

namespace keltro::core {

namespace {

// "NAME=" of each variable set for the web process alone.
std::vector<std::string>& web_process_only() {
  static std::vector<std::string> prefixes;
  return prefixes;
}

}  // namespace

bool set_for_web_process_only(const std::string& name, const std::string& value) {
  if (::getenv(name.c_str()) != nullptr) return false;
  if (::setenv(name.c_str(), value.c_str(), /*overwrite=*/0) != 0) return false;
  // The "=" ends the name, so that hiding ABC does not hide ABCD as well.
  web_process_only().push_back(name + "=");
  return true;
}

std::vector<char*> environment_for_children() {
  std::vector<char*> out;
  for (char** entry = environ; *entry != nullptr; ++entry) {
    std::string_view text(*entry);
    bool skip = false;
    for (const auto& prefix : web_process_only()) skip = skip || text.starts_with(prefix);
    if (!skip) out.push_back(*entry);
  }
  out.push_back(nullptr);
  return out;
}

}  // namespace keltro::core
