#include "playout/audio_settings_store.h"

#include <algorithm>
#include <exception>
#include <iterator>

#include "core/platform/blocking_pool.h"
#include "core/platform/log.h"
#include "core/platform/log_targets.h"

namespace keltro::playout {
namespace {

using Waiting = std::vector<std::pair<std::uint64_t, AudioSettingsStore::StoredCallback>>;

// The callbacks of every change up to `version`, taken out of the list.
Waiting take_up_to(Waiting& waiting, std::uint64_t version) {
  Waiting done;
  auto held = std::stable_partition(waiting.begin(), waiting.end(),
                                    [&](const auto& entry) { return entry.first <= version; });
  std::move(waiting.begin(), held, std::back_inserter(done));
  waiting.erase(waiting.begin(), held);
  return done;
}

void tell(Waiting& done, const core::Status& stored) {
  for (auto& [version, callback] : done) {
    try {
      callback(stored);
    } catch (const std::exception& e) {
      core::logger(core::log_target::playout).error("audio settings: a write's report failed: {}", e.what());
    } catch (...) {
      core::logger(core::log_target::playout).error("audio settings: a write's report failed");
    }
  }
}

}  // namespace

AudioSettingsStore::AudioSettingsStore() : shared_(std::make_shared<Shared>()) {
  if (auto values = shared_->values.lock()) (*values)->settings = load_audio_settings();
}

AudioSettingsStore::~AudioSettingsStore() {
  auto values = shared_->values.lock();
  if (!values) return;
  values->wait([&] { return !(*values)->writing; });
}

core::Result<AudioSettings> AudioSettingsStore::current() {
  return read([](const AudioSettings& settings) { return settings; });
}

core::Status AudioSettingsStore::change(const std::function<bool(AudioSettings&)>& change, StoredCallback stored) {
  auto values = shared_->values.lock();
  if (!values) return core::fail(values.error());
  Values& v = **values;
  if (change(v.settings)) {
    ++v.version;
    if (stored) v.waiting.emplace_back(v.version, std::move(stored));
  } else if (v.stored != v.version && v.attempted == v.version) {
    // The last write failed and nothing is pending: this one writes again.
    ++v.version;
  }
  if (v.version != v.attempted) schedule_write(shared_, v);
  return core::ok();
}

core::Status AudioSettingsStore::store_then_apply(const std::function<bool(AudioSettings&)>& change) {
  auto write = shared_->write.lock();
  if (!write) return core::fail(write.error());
  AudioSettings next;
  std::uint64_t held = 0;
  {
    auto values = shared_->values.lock();
    if (!values) return core::fail(values.error());
    next = (*values)->settings;
    held = (*values)->version;
  }
  if (!change(next)) return core::ok();
  if (auto saved = save_audio_settings(next); !saved) return saved;
  // In force now; when nothing changed meanwhile the file holds every
  // change so far, else the writer stores them with this one.
  const std::uint64_t version = held + 1;
  bool covered = false;
  Waiting done;
  {
    auto values = shared_->values.lock();
    if (!values) return core::fail(values.error());
    Values& v = **values;
    change(v.settings);
    covered = ++v.version == version;
    if (covered) {
      done = take_up_to(v.waiting, version);
    } else {
      schedule_write(shared_, v);
    }
  }
  tell(done, core::ok());
  if (covered) {
    auto values = shared_->values.lock();
    if (!values) return core::fail(values.error());
    Values& v = **values;
    v.attempted = std::max(v.attempted, version);
    v.stored = std::max(v.stored, version);
    v.last = core::ok();
    shared_->values.notify_all();
  }
  return core::ok();
}

core::Status AudioSettingsStore::wait_stored() {
  auto values = shared_->values.lock();
  if (!values) return core::fail(values.error());
  const std::uint64_t version = (*values)->version;
  values->wait([&] { return (*values)->attempted >= version; });
  return (*values)->last;
}

void AudioSettingsStore::schedule_write(const std::shared_ptr<Shared>& shared, Values& values) {
  if (values.writing) return;
  values.writing = true;
  if (core::blocking_pool().post([shared] { write_pending(shared); })) return;
  values.writing = false;
  values.attempted = values.version;
  values.last = core::fail("audio settings: no thread to write them");
  core::logger(core::log_target::playout).error("audio settings: no thread to write them — they stay in force");
  shared->values.notify_all();
}

void AudioSettingsStore::write_pending(const std::shared_ptr<Shared>& shared) {
  try {
    write_passes(shared);
  } catch (...) {
    // Nothing may be left waiting for a writer that has gone.
    if (auto values = shared->values.lock_unless_poisoned()) {
      (*values)->writing = false;
      (*values)->attempted = (*values)->version;
      (*values)->last = core::fail("audio settings: the writer failed");
      shared->values.notify_all();
    }
    core::logger(core::log_target::playout).error("audio settings: the writer failed — they stay in force");
  }
}

void AudioSettingsStore::write_passes(const std::shared_ptr<Shared>& shared) {
  for (;;) {
    auto write = shared->write.lock();
    AudioSettings settings;
    std::uint64_t version = 0;
    {
      auto values = shared->values.lock();
      if (!values) return;
      Values& v = **values;
      if (!write) {
        v.writing = false;
        v.attempted = v.version;
        v.last = core::fail(write.error());
        shared->values.notify_all();
        return;
      }
      if (v.version == v.attempted) {
        v.writing = false;
        shared->values.notify_all();
        return;
      }
      settings = v.settings;
      version = v.version;
    }
    const core::Status saved = save_audio_settings(settings);
    // The outcome is logged and told to the changes it held before anyone
    // waiting for the write learns that it has ended.
    Waiting done;
    if (auto values = shared->values.lock()) done = take_up_to((*values)->waiting, version);
    if (!saved) {
      core::logger(core::log_target::playout)
          .warn("audio settings not stored: {} — they stay in force and are stored with the next change",
                saved.error());
    }
    tell(done, saved);
    {
      auto values = shared->values.lock();
      if (!values) return;
      Values& v = **values;
      v.attempted = std::max(v.attempted, version);
      if (saved) v.stored = std::max(v.stored, version);
      v.last = saved;
      shared->values.notify_all();
    }
    write->release();
  }
}

}  // namespace keltro::playout
