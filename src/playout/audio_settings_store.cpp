/*
 * Carries each request from a queue to the file: store and wait_for push it, and the one that
 * finds no writer at work posts write_pending to the pool. write_passes then takes batches off the
 * queue, has write_batch save them, reports the outcome and counts them as finished. The posted
 * job shares ownership of the state, while flush and the destructor wait on that state's counters
 * and flag.
 */
#include "playout/audio_settings_store.h"

#include <algorithm>
#include <exception>
#include <future>
#include <iterator>

#include "core/platform/blocking_pool.h"
#include "core/platform/log.h"
#include "core/platform/log_targets.h"
#include "core/settings/settings_file.h"

namespace keltro::playout {
namespace {

// The store whose writer runs on this thread, if any.
thread_local const void* writer_of = nullptr;

// Runs a step given by a caller; what it throws is logged, never passed on
// to the writer.
template <class Step>
void run_step(const char* what, Step&& step) {
  // An exception let out here would end the pass before the remaining requests are told and
  // counted.
  try {
    std::forward<Step>(step)();
  } catch (const std::exception& e) {
    core::logger(core::log_target::playout).error("audio settings: {} failed: {}", what, e.what());
  } catch (...) {
    core::logger(core::log_target::playout).error("audio settings: {} failed", what);
  }
}

}  // namespace

AudioSettingsStore::AudioSettingsStore() : shared_(std::make_shared<Shared>()) {
  if (auto values = shared_->values.lock()) (*values)->settings = load_audio_settings();
}

AudioSettingsStore::~AudioSettingsStore() {
  // The flag stays set until this same thread is back in write_passes and finds the queue empty,
  // so waiting here would never end.
  if (writer_of == shared_.get()) return;  // the writer let go of the last owner
  auto values = shared_->values.lock();
  if (!values) return;
  values->wait([&] { return !(*values)->writing; });
}

core::Result<AudioSettings> AudioSettingsStore::current() {
  return read([](const AudioSettings& settings) { return settings; });
}

core::Status AudioSettingsStore::store(Change change, Stored stored, Then then) {
  bool post = false;
  {
    auto values = shared_->values.lock();
    if (!values) return core::fail(values.error());
    Values& v = **values;
    v.queue.push_back(Request{std::move(change), std::nullopt, std::move(then), std::move(stored)});
    ++v.asked;
    // The exchange gives the old flag: only a request that finds it false posts a writer, which
    // keeps it to one writer at a time.
    post = !std::exchange(v.writing, true);
  }
  // Posted with the settings lock released, because schedule_write takes that lock itself when the
  // pool refuses the job.
  if (post) schedule_write(shared_);
  return core::ok();
}

core::Status AudioSettingsStore::wait_for(Change change, std::optional<nlohmann::json> patch, Then then) {
  // Fulfilled by the request's report, which runs after write_batch has returned, so the caller
  // wakes with its `then` already run.
  auto outcome = std::make_shared<std::promise<core::Status>>();
  auto answered = outcome->get_future();
  bool post = false;
  {
    auto values = shared_->values.lock();
    if (!values) return core::fail(values.error());
    Values& v = **values;
    v.queue.push_back(Request{std::move(change), std::move(patch), std::move(then),
                              [outcome](const core::Status& stored) { outcome->set_value(stored); }});
    ++v.asked;
    post = !std::exchange(v.writing, true);
  }
  if (post) schedule_write(shared_);
  return answered.get();
}

core::Status AudioSettingsStore::store_then_apply(Change change, Then then) {
  return wait_for(std::move(change), std::nullopt, std::move(then));
}

core::Status AudioSettingsStore::store_patch(nlohmann::json patch) {
  return wait_for({}, std::move(patch), {});
}

bool AudioSettingsStore::flush(std::chrono::steady_clock::time_point deadline) {
  auto values = shared_->values.lock();
  if (!values) return false;
  // A snapshot, so that changes queued during the wait do not prolong it: with 5 asked for and 3
  // finished, the wait ends when the count reaches 5.
  const std::uint64_t asked = (*values)->asked;
  if (deadline == std::chrono::steady_clock::time_point::max()) {
    values->wait([&] { return (*values)->finished >= asked; });
    return true;
  }
  // A deadline already behind gives a wait of zero, not a negative one.
  const auto left = deadline - std::chrono::steady_clock::now();
  return values->wait_for(left > left.zero() ? left : left.zero(), [&] { return (*values)->finished >= asked; });
}

void AudioSettingsStore::schedule_write(const std::shared_ptr<Shared>& shared) {
  if (core::blocking_pool().post([shared] { write_pending(shared); })) return;
  // Refused requests count as finished too, or flush would wait for them in vain, and the cleared
  // flag lets a later change try to post again. They are told after the lock is released, so a
  // report can use the store.
  std::deque<Request> refused;
  if (auto values = shared->values.lock()) {
    refused = std::move((*values)->queue);
    (*values)->queue.clear();
    (*values)->writing = false;
    (*values)->finished += refused.size();
    shared->values.notify_all();
  }
  core::logger(core::log_target::playout).error("audio settings: no thread to write them");
  const core::Status failed = core::fail("audio settings: no thread to write them");
  for (Request& request : refused) run_step("a write's report", [&] { request.stored(failed); });
}

void AudioSettingsStore::write_pending(const std::shared_ptr<Shared>& shared) {
  // Lets the destructor recognise that it runs inside one of this writer's own steps. Reset at the
  // end, as the pool thread may go on to other jobs.
  writer_of = shared.get();
  try {
    write_passes(shared);
  } catch (...) {
    core::logger(core::log_target::playout).error("audio settings: the writer failed");
  }
  writer_of = nullptr;
}

void AudioSettingsStore::write_passes(const std::shared_ptr<Shared>& shared) {
  for (;;) {
    // Held to the end of the pass, so the reports run under it as well as the steps.
    auto write = shared->write.lock();
    std::deque<Request> batch;
    {
      auto values = shared->values.lock();
      if (!values) return;
      Values& v = **values;
      // The test and the clearing of the flag share one hold of the lock: a change queued earlier
      // is seen here, and one queued later finds the flag false and posts a new writer.
      if (v.queue.empty()) {
        v.writing = false;
        shared->values.notify_all();
        return;
      }
      // A patch is written on its own; the typed changes queued behind each
      // other share one write.
      do {
        // A queue of change, change, patch, change becomes three batches: the first two changes,
        // the patch, the last change.
        batch.push_back(std::move(v.queue.front()));
        v.queue.pop_front();
      } while (write && !batch.front().patch && !v.queue.empty() && !v.queue.front().patch);
      if (!write) {
        // Nothing can be written any more: every change waiting is refused.
        std::move(v.queue.begin(), v.queue.end(), std::back_inserter(batch));
        v.queue.clear();
      }
    }
    const core::Status outcome = write ? write_batch(shared, batch) : core::Status(core::fail(write.error()));
    for (Request& request : batch) {
      if (request.stored) run_step("a write's report", [&] { request.stored(outcome); });
    }
    {
      // Counted after the reports, so a flush woken by this finds the reports of the batch already
      // run.
      auto values = shared->values.lock();
      if (!values) return;
      (*values)->finished += batch.size();
      shared->values.notify_all();
    }
    batch.clear();  // what the steps held goes before the next write
  }
}

core::Status AudioSettingsStore::write_batch(const std::shared_ptr<Shared>& shared, std::deque<Request>& batch) {
  // The batch works on a copy, so a change that throws or a save that fails leaves the values in
  // memory as they were, and fails the whole batch. The copy cannot go stale while the lock is
  // released, since only the writer replaces the settings.
  AudioSettings next;
  {
    auto values = shared->values.lock();
    if (!values) return core::fail(values.error());
    next = (*values)->settings;
  }
  bool changed = false;
  try {
    for (Request& request : batch) {
      if (request.patch) {
        const auto section = request.patch->find("audio");
        next = audio_settings_from_json(section == request.patch->end() ? nlohmann::json() : *section);
        // Set without a comparison, because the patch may hold other keys that need writing.
        changed = true;
      } else if (request.change && request.change(next)) {
        changed = true;
      }
    }
  } catch (const std::exception& e) {
    return core::fail("audio settings: a change failed: {}", e.what());
  }
  if (changed) {
    // The front request speaks for the whole batch, since a patch is always alone in its own.
    const core::Status saved =
        batch.front().patch ? core::save_settings_section(*batch.front().patch) : save_audio_settings(next);
    if (!saved) return saved;
    auto values = shared->values.lock();
    if (!values) return core::fail(values.error());
    (*values)->settings = std::move(next);
  }
  // Reached also when no change altered anything, so those steps still run. The settings lock is
  // free by now, which lets a step read the store.
  for (Request& request : batch) {
    if (request.then) run_step("a stored change's step", [&] { request.then(); });
  }
  return core::ok();
}

}  // namespace keltro::playout
