#pragma once
// What the playout suites share: a fresh data folder, a virtual sound host with
// two cards, a recording event sink and tone files.

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "audio/testing/virtual_host.h"
#include "core/platform/log.h"
#include "core/settings/data_dir.h"
#include "playout/audio_settings.h"
#include "playout/playout_state.h"
#include "support/eventually.h"
#include "support/result_text.h"
#include "support/temp_dir.h"
#include "support/wav_file.h"

namespace keltro::playout::testing {

// Records every event; safe from any thread.
class EventLog {
 public:
  PlayoutEventSink sink() {
    return make_playout_event_sink([this](PlayoutEvent event) {
      std::function<void(const PlayoutEvent&)> hook;
      {
        std::lock_guard lock(mutex_);
        events_.push_back(event);
        hook = hook_;
      }
      if (hook) hook(event);
    });
  }
  // Called after each event is recorded, on the sender's thread.
  void on_event(std::function<void(const PlayoutEvent&)> hook) {
    std::lock_guard lock(mutex_);
    hook_ = std::move(hook);
  }
  std::vector<PlayoutEvent> events() const {
    std::lock_guard lock(mutex_);
    return events_;
  }
  template <class T>
  std::vector<T> all() const {
    std::vector<T> out;
    for (const auto& event : events()) {
      if (const T* e = std::get_if<T>(&event)) out.push_back(*e);
    }
    return out;
  }
  std::vector<CartStatus> statuses(const std::string& cart_id) const {
    std::vector<CartStatus> out;
    for (const auto& s : all<CartStatus>()) {
      if (s.cell_id == cart_id) out.push_back(s);
    }
    return out;
  }
  std::size_t stopped(const std::string& cart_id) const {
    std::size_t n = 0;
    for (const auto& s : statuses(cart_id)) n += s.state == "stopped";
    return n;
  }
  void clear() {
    std::lock_guard lock(mutex_);
    events_.clear();
  }

 private:
  mutable std::mutex mutex_;
  std::vector<PlayoutEvent> events_;
  std::function<void(const PlayoutEvent&)> hook_;
};

using test::eventually;

class PlayoutTest : public ::testing::Test {
 protected:
  explicit PlayoutTest(audio::VirtualClock clock = audio::VirtualClock::Manual)
      : host(std::make_shared<audio::VirtualHost>(clock)) {
    host->add_device(audio::stereo_device("card-a", "Card A"));
    host->add_device(audio::stereo_device("card-b", "Card B"));
    host->set_default("card-a");
  }

  void SetUp() override { state = PlayoutState::create(host); }

  // A tone file in the temporary folder.
  std::string tone_file(const std::string& name, test::Tone tone = {}) {
    auto file = dir / name;
    test::write_tone_wav(file, tone);
    return file.string();
  }

  // Stores a change of the audio settings and puts it in force, as an edit
  // of settings.json outside the device choice would (no re-route).
  void store_device(const std::string& list_id, const std::string& device) {
    ASSERT_TRUE(state->audio_settings().store_then_apply([&](AudioSettings& s) {
      s.list_device_ids[list_id] = device;
      return true;
    }));
  }
  void store_volume(const std::string& list_id, float volume) {
    ASSERT_TRUE(state->audio_settings().store_then_apply([&](AudioSettings& s) {
      s.list_volumes[list_id] = volume;
      return true;
    }));
  }
  // The "audio" section in settings.json once every change so far is written.
  AudioSettings stored_audio_settings() {
    EXPECT_TRUE(state->audio_settings().flush(std::chrono::steady_clock::now() + std::chrono::seconds(30)));
    return load_audio_settings();
  }
  void write_settings_text(const std::string& text) {
    std::filesystem::create_directories(core::settings_file_path().parent_path());
    test::write_text(core::settings_file_path(), text);
  }

  // Renders on the device's streams and returns what it played meanwhile.
  std::vector<float> render(const std::string& device, std::size_t frames) {
    host->clear_captured(device);
    host->render(device, frames);
    return host->captured(device);
  }

  test::TempDir dir;
  test::ScopedEnv data{"ProgramData", dir.path().string()};
  std::shared_ptr<audio::VirtualHost> host;
  EventLog events;
  std::shared_ptr<PlayoutState> state;
};

}  // namespace keltro::playout::testing
