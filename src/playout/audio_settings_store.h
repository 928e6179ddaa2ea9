#pragma once
// The "audio" section of settings.json held in memory: read from the file
// once, when the playout is built, and from then on read in memory only, so
// that no play, fade or fader move reads or waits for the file.
//
// Every change is stored first and put in force only once its write has
// succeeded, so that what is in memory is what the file holds and a change
// that could not be stored is answered as such. One writer stores the
// changes, one write at a time, in the order they were asked for: it runs
// on the blocking pool and takes every change queued behind the one before
// it into one write (every other section of the file is kept, through the
// settings file's own lock). A change's caller either waits for the outcome
// (never on the event loop) or is told it on the writer's thread.
//
// Locks. The settings lock ("settings") guards the values in memory and the
// queue; it is held only to read or change them, never across the file. The
// write lock ("audio settings write") is held by the writer across a write
// of the file and the steps that follow a stored change (`Then`); no play,
// stop, fade or fader move ever takes it. Order: write lock, then any
// playout lock a `Then` takes, then the settings lock.
//
// Every lock of the program, its order and the I/O it may be held across:
// src/lock_order.md.

#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>

#include <nlohmann/json.hpp>

#include "core/platform/poisonable_mutex.h"
#include "core/platform/result.h"
#include "playout/audio_settings.h"

namespace keltro::playout {

class AudioSettingsStore {
 public:
  // Changes a copy of the settings in force; answers whether it changed
  // anything (nothing to write when no change of a write did).
  using Change = std::function<bool(AudioSettings&)>;
  // Runs on the writer's thread once the write that holds the change has
  // succeeded and the change is in force, before the change's outcome is
  // told, in the order the changes were asked for.
  using Then = std::move_only_function<void()>;
  // Told the outcome of the write that held the change, on the writer's
  // thread (at once when no thread can write).
  using Stored = std::move_only_function<void(const core::Status& stored)>;

  // Reads the "audio" section of settings.json (defaults when it is missing
  // or unreadable).
  AudioSettingsStore();
  // Waits until the writer has ended, so that no write lands in another
  // data folder (tests change folders between states); not on the writer's
  // own thread.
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

  // Queues the change for the writer and returns at once. Fails only with
  // "settings lock poisoned" (nothing queued, nothing told).
  core::Status store(Change change, Stored stored, Then then = {});

  // Stores the change and waits for the write: the write's error is
  // answered and changes nothing in memory. Never call it on the event
  // loop or from a `Then`.
  core::Status store_then_apply(Change change, Then then = {});

  // Writes the top-level keys of `patch` (an object that holds "audio") to
  // settings.json as they are given, in the writer's order, then puts the
  // "audio" section in force as a read of the file gives it; waits for the
  // write as store_then_apply does.
  core::Status store_patch(nlohmann::json patch);

  // Waits until every change asked for so far has been written or its
  // write has failed, or the deadline has passed; false when changes are
  // still waiting for their write. time_point::max() waits without a bound.
  bool flush(std::chrono::steady_clock::time_point deadline);

 private:
  struct Request {
    Change change;                        // none for a patch
    std::optional<nlohmann::json> patch;  // the keys to write as given
    Then then;
    Stored stored;
  };
  struct Values {
    AudioSettings settings;
    std::deque<Request> queue;
    std::uint64_t asked = 0;     // changes queued so far
    std::uint64_t finished = 0;  // changes whose write has ended
    bool writing = false;        // a write job is posted or running
  };
  struct Shared {
    core::PoisonableMutex<Values> values{"settings"};
    core::PoisonableMutex<> write{"audio settings write"};
  };

  // Queues a change or a patch and waits for its write.
  core::Status wait_for(Change change, std::optional<nlohmann::json> patch, Then then);
  // The writer: writes what is queued until the queue is empty. Runs on the
  // blocking pool, holding only the shared state.
  static void write_pending(const std::shared_ptr<Shared>& shared);
  static void write_passes(const std::shared_ptr<Shared>& shared);
  // One write of a batch of queued requests; answers its outcome.
  static core::Status write_batch(const std::shared_ptr<Shared>& shared, std::deque<Request>& batch);
  // Posts the writer (the caller has marked it as writing); without a
  // thread for it, every queued change is refused.
  static void schedule_write(const std::shared_ptr<Shared>& shared);

  std::shared_ptr<Shared> shared_;
};

}  // namespace keltro::playout
