#pragma once
// The one way to a libcurl transfer handle: the library's process-wide set-up
// runs once, before the first handle is made.

#include <memory>

#include <curl/curl.h>

namespace keltro::core {

struct CurlEasyDeleter {
  void operator()(CURL* handle) const { curl_easy_cleanup(handle); }
};
using CurlEasy = std::unique_ptr<CURL, CurlEasyDeleter>;

// A new handle; null when the library has no memory for one.
CurlEasy new_curl_easy();

}  // namespace keltro::core
