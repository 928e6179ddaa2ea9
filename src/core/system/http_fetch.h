#pragma once
// Plain HTTP(S) GET with an overall time limit and a body limit. Only http and
// https are fetched, for redirects too (at most 10), and a redirect never goes
// from https to http. A final status of 400 or more is a failure. No request
// header of our own is sent. Peers are verified against the system's store, or
// the one bundle that core/system/tls_trust.h names.

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

#include "core/platform/result.h"

namespace keltro::core {

struct HttpLimits {
  std::chrono::milliseconds timeout;
  std::uint64_t max_body_bytes;
};

inline constexpr HttpLimits kTextFetchLimits{std::chrono::seconds(5), 10ull * 1024 * 1024};
inline constexpr HttpLimits kBytesFetchLimits{std::chrono::seconds(30), 128ull * 1024 * 1024};
inline constexpr long kMaxRedirects = 10;

// The body, or the client's description of what failed (a body over the
// limit: "Maximum file size exceeded").
Result<std::string> http_get(const std::string& url, const HttpLimits& limits);

// The body as text (ill-formed UTF-8 replaced by U+FFFD), within 5 s and
// 10 MiB; no value on any failure.
std::optional<std::string> http_get_text(const std::string& url);

// The body's bytes, within 30 s and 128 MiB, or the client's description of
// the failure.
Result<std::string> http_get_bytes(const std::string& url);

}  // namespace keltro::core
