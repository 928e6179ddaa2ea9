#pragma once
// A sender gate for the Control API server tests: allows every peer, or only
// the listed address texts, and lets the test replace its rules.

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "remote/api/peer_gate.h"

namespace keltro::test {

class FakeGate : public remote::PeerGate {
 public:
  // Every peer allowed.
  FakeGate() = default;
  explicit FakeGate(std::set<std::string> allowed) : allowed_(std::move(allowed)) {}

  bool admit(const remote::IpAddress& peer) override {
    ++admitted_;
    return allows(peer);
  }
  bool allows(const remote::IpAddress& peer) override {
    std::lock_guard lock(mutex_);
    return !allowed_ || allowed_->contains(peer.to_string());
  }
  std::string peer_text(const remote::IpAddress& peer) override { return peer.to_string(); }
  std::shared_ptr<void> watch(std::function<void()> changed) override {
    auto watcher = std::make_shared<std::function<void()>>(std::move(changed));
    std::lock_guard lock(mutex_);
    watchers_.push_back(watcher);
    return watcher;
  }

  // Replaces the rules and wakes every watcher still held.
  void set_allowed(std::optional<std::set<std::string>> allowed) {
    std::vector<std::shared_ptr<std::function<void()>>> live;
    {
      std::lock_guard lock(mutex_);
      allowed_ = std::move(allowed);
      for (auto& weak : watchers_) {
        if (auto watcher = weak.lock()) live.push_back(watcher);
      }
    }
    for (auto& watcher : live) (*watcher)();
  }

  int admitted() const { return admitted_; }

 private:
  std::mutex mutex_;
  std::optional<std::set<std::string>> allowed_;
  std::vector<std::weak_ptr<std::function<void()>>> watchers_;
  std::atomic<int> admitted_{0};
};

}  // namespace keltro::test
