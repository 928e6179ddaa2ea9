/*
 * Creates transfer handles; call_once makes concurrent first callers wait until the global set-up
 * has finished.
 */
#include "core/system/curl_easy.h"

#include <mutex>

namespace keltro::core {

CurlEasy new_curl_easy() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
  return CurlEasy(curl_easy_init());
}

}  // namespace keltro::core
