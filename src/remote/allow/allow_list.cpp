/*
 * Decides whether a sender is allowed, by matching its address text against wildcard rules and
 * then asking whether it is this computer. Replacing the rules swaps them in, raises a counter
 * that watchers compare, and runs the registered callbacks. Rules and callbacks have a lock each,
 * and neither is held while the callbacks run.
 */
#include "remote/allow/allow_list.h"

#include "core/platform/log.h"
#include "core/platform/log_targets.h"
#include "core/platform/unicode.h"
#include "remote/allow/remote_settings.h"
#include "remote/allow/sender_rule.h"
#include "remote/allow/this_computer.h"

namespace keltro::remote {

bool AllowListWatcher::changed() {
  std::uint64_t now = list_->change_count();
  // If the count went from 3 to 6 since the last call, this call answers true and the next one
  // false.
  if (now == seen_) return false;
  seen_ = now;
  return true;
}

AllowList::AllowList(std::vector<std::string> rules, std::shared_ptr<const core::Clock> clock,
                     ThisComputerTest this_computer)
    : this_computer_(this_computer ? std::move(this_computer) : ThisComputerTest(is_this_computer)),
      rules_(std::move(rules)),
      refusals_(std::move(clock)) {}

std::shared_ptr<AllowList> AllowList::create(std::vector<std::string> rules, std::shared_ptr<const core::Clock> clock,
                                             ThisComputerTest this_computer) {
  return std::shared_ptr<AllowList>(new AllowList(std::move(rules), std::move(clock), std::move(this_computer)));
}

bool AllowList::allows(const IpAddress& address) const {
  IpAddress plain = unmapped(address);
  {
    std::string text = ip_text(plain);
    std::shared_lock lock(rules_lock_);
    for (const auto& rule : rules_) {
      if (wildcard_match(rule, text)) return true;
    }
  }
  // Runs after the rules lock is released, so the test does not delay a replacement. With no rules
  // it alone decides.
  return this_computer_(plain);
}

bool AllowList::check(const IpAddress& address, std::string_view label) {
  if (allows(address)) return true;
  refusals_.occurred([&](std::uint32_t held_back) {
    std::string tail = held_back == 0 ? std::string() : fmt::format(" ({} more refused since the last report)", held_back);
    core::logger(core::log_target::remote_access).warn("{}: refused {} — not an allowed sender{}", label, ip_text(address), tail);
  });
  return false;
}

core::Status AllowList::set_rules(const std::vector<std::string>& texts) {
  std::vector<std::string> lines;
  for (const auto& text : texts) {
    std::string trimmed = core::trim_white_space(text);
    if (!trimmed.empty()) lines.push_back(std::move(trimmed));
  }
  auto rules = parse_sender_rules(lines);
  if (!rules) return core::fail(std::move(rules.error()));
  // The trimmed lines are saved, while the parsed rules go into force. If parsing or saving fails,
  // the old rules stay in force.
  if (auto saved = save_remote_settings(RemoteSettings{lines}); !saved) return saved;
  replace_rules(std::move(*rules));
  return core::ok();
}

void AllowList::replace_rules(std::vector<std::string> rules) {
  {
    std::unique_lock lock(rules_lock_);
    // The old rules end up in the parameter and are freed after the lock is released.
    rules_.swap(rules);
  }
  // Raised after the swap, so a watcher that sees the new count also finds the new rules.
  changes_.fetch_add(1, std::memory_order_acq_rel);
  // Calling from a copy lets a callback add or drop registrations without deadlock, and keeps each
  // entry alive during the round.
  std::vector<std::shared_ptr<ChangeCallback>> callbacks;
  {
    std::lock_guard lock(callbacks_lock_);
    callbacks.assign(callbacks_.begin(), callbacks_.end());
  }
  for (const auto& callback : callbacks) {
    try {
      (*callback)();
    } catch (...) {
      // a watcher's failure is its own
    }
  }
}

std::vector<std::string> AllowList::rules() const {
  std::shared_lock lock(rules_lock_);
  return rules_;
}

AllowListWatcher AllowList::watch() const { return AllowListWatcher(shared_from_this(), change_count()); }

std::shared_ptr<void> AllowList::on_change(ChangeCallback callback) {
  auto entry = std::make_shared<ChangeCallback>(std::move(callback));
  {
    std::lock_guard lock(callbacks_lock_);
    callbacks_.push_back(entry);
  }
  std::weak_ptr<AllowList> weak = weak_from_this();
  // The handle holds a null pointer and exists for its deleter, which runs even so; testing the
  // handle as a bool gives false. The weak pointer keeps a handle from prolonging the list's life,
  // and a handle that outlives the list does nothing.
  return std::shared_ptr<void>(nullptr, [weak, entry](void*) {
    if (auto list = weak.lock()) {
      std::lock_guard lock(list->callbacks_lock_);
      list->callbacks_.remove(entry);
    }
  });
}

std::shared_ptr<AllowList> load_allow_rules(std::shared_ptr<const core::Clock> clock) {
  auto stored = load_remote_settings();
  auto rules = parse_sender_rules(stored.allow);
  if (!rules) {
    core::logger(core::log_target::remote_access).error(
        "remote access: the stored allow list is unusable ({}) — only this computer is allowed", rules.error());
    return AllowList::create({}, std::move(clock));
  }
  return AllowList::create(std::move(*rules), std::move(clock));
}

}  // namespace keltro::remote
