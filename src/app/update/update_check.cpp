/*
 * Turns the text served by the update host into an UpdateInfo and decides whether a later
 * installer run may take it up. check_update_impl fetches the text, read_version_file parses it,
 * and the outcome replaces the offer in the UpdateState passed in. A failed fetch goes through the
 * same parser as an absent body, so the caller still gets the default address. The offer and the
 * running flag share one mutex, held for a single call at a time.
 */
#include "app/update/update_check.h"

#include <fmt/format.h>

#include "core/platform/log.h"
#include "core/platform/log_targets.h"
#include "core/platform/unicode.h"
#include "core/system/http_fetch.h"
#include "core/system/version.h"

namespace keltro::app {
namespace {

// A version file holds three short lines; anything much larger is not one.
constexpr core::HttpLimits kVersionFileLimits{std::chrono::seconds(10), 64 * 1024};

bool starts_with_https(std::string_view url) { return url.starts_with("https://"); }

}  // namespace

UpdateInfo read_version_file(const std::optional<std::string>& body, const std::string& default_url) {
  UpdateInfo info;
  info.url = default_url;
  if (!body) return info;
  std::string_view rest = *body;
  for (int index = 0; index < 3 && !rest.empty(); ++index) {
    auto end = rest.find('\n');
    std::string_view line = rest.substr(0, end);
    // npos + 1 wraps to 0, so without this test a last line lacking its line feed would be read
    // again as the next one.
    rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
    if (line.ends_with('\r')) line.remove_suffix(1);
    std::string value = core::trim_white_space(line);
    if (index == 0) info.latest = std::move(value);
    if (index == 1 && !value.empty()) info.url = std::move(value);
    if (index == 2) info.sha256 = std::move(value);
  }
  const auto latest = core::parse_version(info.latest);
  const auto current = core::parse_version(info.current);
  // A version that does not parse on either side, or an equal one, means no update.
  info.available = latest && current && *current < *latest;
  return info;
}

void UpdateState::remember(std::optional<UpdateOffer> offer) {
  std::lock_guard guard(mutex_);
  offer_ = std::move(offer);
}

std::optional<UpdateOffer> UpdateState::offer() const {
  std::lock_guard guard(mutex_);
  return offer_;
}

// Test and set happen under one lock, so two threads cannot both get true; the winner must call
// end_run, or later claims keep failing.
bool UpdateState::begin_run() {
  std::lock_guard guard(mutex_);
  if (running_) return false;
  running_ = true;
  return true;
}

void UpdateState::end_run() {
  std::lock_guard guard(mutex_);
  running_ = false;
}

UpdateState& process_update_state() {
  static UpdateState state;
  return state;
}

UpdateInfo check_update_impl(const std::optional<std::string>& update_host, UpdateState& state) {
  if (!update_host) {
    state.remember(std::nullopt);
    return read_version_file(std::nullopt, "");
  }
  const std::string base = fmt::format("https://{}", *update_host);
  std::optional<std::string> body;
  if (auto fetched = core::http_get(base + std::string(kVersionFilePath), kVersionFileLimits)) {
    body = core::to_valid_utf8(*fetched);
  } else {
    core::logger(core::log_target::app).warn("update check: {}", fetched.error());
  }
  UpdateInfo info = read_version_file(body, base + std::string(kDefaultInstallerPath));
  if (body && !info.sha256.empty() && starts_with_https(info.url)) {
    state.remember(UpdateOffer{info.url, info.sha256});
  } else {
    state.remember(std::nullopt);
  }
  return info;
}

}  // namespace keltro::app
