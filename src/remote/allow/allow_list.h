#pragma once
// The one sender allow list of the process, shared by the UDP listener and
// the Control API: the rules in force, the this-computer test, the
// rate-limited report of refused senders and the change notification that
// open Control API connections watch.

#include <atomic>
#include <cstdint>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <vector>

#include "core/platform/clock.h"
#include "core/platform/result.h"
#include "remote/allow/ip_text.h"
#include "remote/allow/rate_limited_report.h"

namespace keltro::remote {

class AllowList;

// Notices that the rules were replaced at least once since it last looked.
class AllowListWatcher {
 public:
  AllowListWatcher(std::shared_ptr<const AllowList> list, std::uint64_t seen) : list_(std::move(list)), seen_(seen) {}
  // True once for any number of replacements since the last call.
  bool changed();

 private:
  std::shared_ptr<const AllowList> list_;
  std::uint64_t seen_;
};

class AllowList : public std::enable_shared_from_this<AllowList> {
 public:
  using ThisComputerTest = std::function<bool(const IpAddress&)>;
  using ChangeCallback = std::function<void()>;

  // The rules (already normalised) with is_this_computer as the test.
  static std::shared_ptr<AllowList> create(std::vector<std::string> rules,
                                           std::shared_ptr<const core::Clock> clock = core::system_clock(),
                                           ThisComputerTest this_computer = {});

  AllowList(const AllowList&) = delete;
  AllowList& operator=(const AllowList&) = delete;

  // A rule matches the address text, or the address is this computer.
  bool allows(const IpAddress& address) const;
  // allows(), and on a refusal the warning "{label}: refused {ip} — not an
  // allowed sender{tail}" at most once per 10 s, the tail counting the
  // refusals held back since the last one.
  bool check(const IpAddress& address, std::string_view label);

  // Validates the texts (blank ones dropped), stores them trimmed in section
  // "remote", then puts the lower-cased rules in force and tells the watchers.
  core::Status set_rules(const std::vector<std::string>& texts);
  // Puts normalised rules in force and tells the watchers.
  void replace_rules(std::vector<std::string> rules);
  std::vector<std::string> rules() const;

  AllowListWatcher watch() const;
  std::uint64_t change_count() const { return changes_.load(std::memory_order_acquire); }

  // Calls the callback (on the replacing thread, with no lock held) after each
  // replacement until the returned handle is destroyed. The callback must only
  // hand the news on (post to its own loop) and return.
  std::shared_ptr<void> on_change(ChangeCallback callback);

 private:
  AllowList(std::vector<std::string> rules, std::shared_ptr<const core::Clock> clock, ThisComputerTest this_computer);

  ThisComputerTest this_computer_;
  std::atomic<std::uint64_t> changes_{0};
  mutable std::shared_mutex rules_lock_;
  std::vector<std::string> rules_;
  RateLimitedReport refusals_;
  std::mutex callbacks_lock_;
  std::list<std::shared_ptr<ChangeCallback>> callbacks_;
};

// Builds the process's allow list from the stored section "remote"; a stored
// list with a bad rule gives no rules (only this computer) with an error line.
std::shared_ptr<AllowList> load_allow_rules(std::shared_ptr<const core::Clock> clock = core::system_clock());

}  // namespace keltro::remote
