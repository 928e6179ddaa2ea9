#pragma once
// An app handle that records every emitted event (name and payload text)
// in order, and a reply collector for calls made in-process.

#include <condition_variable>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "app/bridge/app_handle.h"
#include "app/bridge/call.h"

namespace keltro::app::test {

class RecordingApp final : public AppHandle {
 public:
  void emit(std::string_view name, std::string payload_json) override {
    std::lock_guard lock(mutex_);
    events_.emplace_back(std::string(name), std::move(payload_json));
  }
  bool install_webview_guard() override { return false; }
  core::Status show_main_window() override { return core::ok(); }
  void exit(int) override {}
  core::Result<DialogChoice> show_dialog(const DialogRequest&) override { return DialogChoice{}; }
  core::Status open_url(std::string_view) override { return core::ok(); }

  std::vector<std::pair<std::string, std::string>> events() {
    std::lock_guard lock(mutex_);
    return events_;
  }
  std::vector<std::string> event_names() {
    std::vector<std::string> names;
    for (auto& [name, payload] : events()) names.push_back(name);
    return names;
  }

 private:
  std::mutex mutex_;
  std::vector<std::pair<std::string, std::string>> events_;
};

// Collects the reply of one call; wait() blocks until it came.
class ReplySlot {
 public:
  ReplyFn fn() {
    return [this](Reply reply) {
      std::lock_guard lock(mutex_);
      replies_.push_back(std::move(reply));
      arrived_.notify_all();
    };
  }
  Reply wait() {
    std::unique_lock lock(mutex_);
    arrived_.wait(lock, [&] { return !replies_.empty(); });
    return replies_.front();
  }
  std::size_t count() {
    std::lock_guard lock(mutex_);
    return replies_.size();
  }

 private:
  std::mutex mutex_;
  std::condition_variable arrived_;
  std::vector<Reply> replies_;
};

}  // namespace keltro::app::test
