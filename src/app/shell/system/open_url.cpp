#include "app/shell/system/open_url.h"

#include <string>

#include "core/system/desktop_open.h"

namespace keltro::shell {

core::Status open_url_impl(std::string_view url) {
  if (!url.starts_with("http://") && !url.starts_with("https://")) {
    return core::fail("only http(s) URLs are allowed");
  }
  return core::open_with_desktop(std::string(url));
}

}  // namespace keltro::shell
