#include "app/shell/web/content_policy.h"

#include <fmt/format.h>

#include "app/shell/app_config.h"

namespace keltro::shell {

std::string app_content_security_policy(std::span<const std::string_view> script_hashes) {
  // The origin by name as well: a sandboxed frame of the app's own pages has
  // an opaque origin that 'self' does not match.
  std::string scripts = fmt::format("'self' {}", kAppOrigin);
  for (auto hash : script_hashes) scripts += fmt::format(" '{}'", hash);
  return fmt::format(
      "default-src 'self'; script-src {}; style-src 'self' 'unsafe-inline'; "
      "img-src 'self' data: blob:; font-src 'self' data:; connect-src 'self'; "
      "media-src 'self' blob:; frame-src 'self' {}; object-src 'none'; base-uri 'none'; "
      "form-action 'none'",
      scripts, kNewsOrigin);
}

}  // namespace keltro::shell
