#pragma once
// The "audio" section of settings.json held in memory: read from the file
// once, when the playout is built, and from then on read and changed in
// memory only, so that no play, fade or fader move reads or waits for the
// file.
//
// One writer stores the section, in order: a write takes the settings in
// force under the write lock and stores them whole (every other section of
// the file is kept, through the settings file's own lock). Two kinds of
// change:
//   - change: in force at once; the write follows on the blocking pool. A
//     write that fails is logged, the settings stay in force, and the next
//     write (made by the next change) stores the latest values.
//   - store_then_apply: for a setting whose caller must learn that it was
//     not stored (a list's device): written first, under the write lock,
//     and put in force only when the write succeeded.
//
// Locks. The settings lock ("settings") guards the values in memory and is
// held only to read or change them, never across the file. The write lock
// ("audio settings write") is held across a write of the file; no play,
// stop, fade or fader move ever takes it. Order: write lock, then settings
// lock.
//
// Every lock of the program, its order and the I/O it may be held across:
// src/lock_order.md.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "core/platform/poisonable_mutex.h"
#include "core/platform/result.h"
#include "playout/audio_settings.h"

namespace keltro::playout {

class AudioSettingsStore {
 public:
  // What a change is told once the write that holds it has ended.
  using StoredCallback = std::function<void(const core::Status& stored)>;

  // Reads the "audio" section of settings.json (defaults when it is missing
  // or unreadable).
  AudioSettingsStore();
  // Waits for a write in progress, so that it never lands in another data
  // folder (tests change folders between states).
  ~AudioSettingsStore();
  AudioSettingsStore(const AudioSettingsStore&) = delete;
  AudioSettingsStore& operator=(const AudioSettingsStore&) = delete;

  // Runs `read` on the settings in force under the settings lock; fails
  // with "settings lock poisoned".
  template <class Read>
  auto read(Read&& read) -> core::Result<std::invoke_result_t<Read, const AudioSettings&>> {
    auto shared = shared_->values.lock();
    if (!shared) return core::fail(shared.error());
    if constexpr (std::is_void_v<std::invoke_result_t<Read, const AudioSettings&>>) {
      std::forward<Read>(read)(std::as_const((*shared)->settings));
      return {};
    } else {
      return std::forward<Read>(read)(std::as_const((*shared)->settings));
    }
  }
  core::Result<AudioSettings> current();

  // Changes the settings in force; `change` answers whether it changed
  // anything. The write follows; `stored`, when given, is called on the
  // writer's thread with its outcome (only for a change that changed
  // something). A change that changes nothing still has the settings
  // written again when the last write failed. Fails only with "settings
  // lock poisoned".
  core::Status change(const std::function<bool(AudioSettings&)>& change, StoredCallback stored = {});

  // Writes the settings in force with the change made, then puts the change
  // in force; a failed write is answered and changes nothing in memory.
  // `change` answers whether it changed anything (nothing to write when
  // not).
  core::Status store_then_apply(const std::function<bool(AudioSettings&)>& change);

  // Waits until every change made so far has been written or its write has
  // failed; answers the outcome of the last write.
  core::Status wait_stored();

 private:
  struct Values {
    AudioSettings settings;
    std::uint64_t version = 0;    // one more for every change in memory
    std::uint64_t attempted = 0;  // the version the last finished write held
    std::uint64_t stored = 0;     // the version the last successful write held
    core::Status last = core::ok();
    bool writing = false;  // a write job is posted or running
    std::vector<std::pair<std::uint64_t, StoredCallback>> waiting;  // by the version that holds them
  };
  struct Shared {
    core::PoisonableMutex<Values> values{"settings"};
    core::PoisonableMutex<> write{"audio settings write"};
  };

  // The writer: stores the settings in force until a write holds the latest
  // change. Runs on the blocking pool, holding only the shared state.
  static void write_pending(const std::shared_ptr<Shared>& shared);
  static void write_passes(const std::shared_ptr<Shared>& shared);
  // With the settings lock held: posts the writer unless it runs.
  static void schedule_write(const std::shared_ptr<Shared>& shared, Values& values);

  std::shared_ptr<Shared> shared_;
};

}  // namespace keltro::playout
