/*
 * Plays the part of an audio output layer in memory, with devices, failures and captured sound
 * controlled through the host. build_output_stream makes a StreamCore, which the host refers to
 * weakly and the returned VirtualStream keeps alive. Sound goes from the data callback through
 * render_locked into the capture of the device, driven by render() or, on the real-time clock,
 * also by a thread for each started stream. The host's lock may be taken while a stream's lock is
 * held, never the reverse, so host calls collect the streams first and lock them one by one
 * afterwards.
 */
#include "audio/testing/virtual_host.h"

#include <atomic>
#include <algorithm>
#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <functional>
#include <map>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <utility>

#include "core/platform/log_targets.h"
#include "core/platform/named_thread.h"

namespace keltro::audio {
namespace {

// Holds a copy of the spec as it was when the device was looked up: later changes through
// update_device show only on devices fetched afterwards. key() gives the id even where id()
// reports it as unreadable, so a stream can still be built on such a device.
class VirtualDevice final : public HostDevice {
 public:
  explicit VirtualDevice(VirtualDeviceSpec spec) : spec_(std::move(spec)) {}
  std::optional<std::string> id() const override {
    if (spec_.id_unreadable) return std::nullopt;
    return spec_.id;
  }
  std::optional<std::string> name() const override {
    if (spec_.name_unreadable) return std::nullopt;
    return spec_.name;
  }
  Result<std::vector<SupportedConfigRange>> supported_output_configs() const override {
    if (spec_.configs_error) return core::fail(*spec_.configs_error);
    return spec_.configs;
  }
  bool renders() const override { return spec_.renders; }
  const std::string& key() const { return spec_.id; }

 private:
  VirtualDeviceSpec spec_;
};

// Integers are divided by the size of their negative range, and unsigned ones are centred first:
// I16 -32768 gives -1.0, I16 16384 gives 0.5 and U8 192 gives 0.5. The values are copied out with
// memcpy because a place in a byte buffer need not be aligned for the type. A format not listed
// gives 0.
float sample_to_float(SampleFormat format, const unsigned char* p) {
  switch (format) {
    case SampleFormat::F32: {
      float v;
      std::memcpy(&v, p, sizeof v);
      return v;
    }
    case SampleFormat::F64: {
      double v;
      std::memcpy(&v, p, sizeof v);
      return static_cast<float>(v);
    }
    case SampleFormat::I16: {
      std::int16_t v;
      std::memcpy(&v, p, sizeof v);
      return static_cast<float>(v) / 32768.0f;
    }
    case SampleFormat::I32: {
      std::int32_t v;
      std::memcpy(&v, p, sizeof v);
      // A double holds every 32-bit integer exactly, so rounding happens once, in the last cast.
      return static_cast<float>(static_cast<double>(v) / 2147483648.0);
    }
    case SampleFormat::U16: {
      std::uint16_t v;
      std::memcpy(&v, p, sizeof v);
      return (static_cast<float>(v) - 32768.0f) / 32768.0f;
    }
    case SampleFormat::U8: return (static_cast<float>(*p) - 128.0f) / 128.0f;
    case SampleFormat::I8: return static_cast<float>(static_cast<std::int8_t>(*p)) / 128.0f;
    default: return 0.0f;
  }
}

}  // namespace

VirtualDeviceSpec stereo_device(std::string id, std::string name) {
  VirtualDeviceSpec spec;
  spec.id = std::move(id);
  spec.name = std::move(name);
  spec.configs = {{2, 44100, 192000, SampleFormat::F32}};
  return spec;
}

// What a stream shares with the host calls and its render thread. `released` is set when the
// VirtualStream is destroyed and `dead` when its device is removed; neither is cleared again, and
// both end the rendering. The underrun count is atomic, so it is read and raised without the lock.
struct StreamCore {
  std::string device_id;
  VirtualStreamInfo info;
  DataCallback data;
  ErrorCallback error;
  std::mutex mutex;  // held while a callback runs
  std::condition_variable wake;
  bool started = false;
  bool released = false;
  bool dead = false;  // its device was removed
  std::atomic<std::uint64_t> underruns{0};
  // The queue (VirtualQueue): rendered, not played yet; under `mutex`.
  VirtualQueue queue;
  // Whole frames in the stream's own sample format, oldest first; stays empty when the queue has 0
  // frames.
  std::vector<unsigned char> queued;
  // Asked to take back a number of the newest queued frames, answers how many it did take back; it
  // is called with the stream's lock held.
  std::function<std::size_t(std::size_t)> rewind;
};

struct VirtualHost::State {
  // `raw` holds the rendered bytes and `samples` the same sound as floats, one for each raw
  // sample. Both grow and are cut together, so with one format in use sample i starts at byte i
  // times the sample size.
  struct Capture {
    std::vector<unsigned char> raw;
    std::vector<float> samples;
    VirtualHost::SoundMark mark;
  };

  VirtualClock clock;
  std::size_t period_frames;
  mutable std::mutex mutex;
  std::vector<VirtualDeviceSpec> devices;
  std::optional<std::string> default_id;
  std::optional<std::string> enumeration_error;
  std::optional<std::string> build_error;
  std::optional<std::string> start_error;
  bool throw_on_build = false;
  std::chrono::milliseconds open_delay{0};
  std::size_t opens_begun = 0;
  std::size_t opening = 0;
  std::uint64_t opens_finished = 0;  // finish_opens() calls
  std::condition_variable open_finished;
  std::map<std::string, Capture, std::less<>> captures;
  std::map<std::string, std::size_t, std::less<>> built;
  std::map<std::string, VirtualStreamInfo, std::less<>> last_stream;
  // Weak, so that the list does not keep a stream alive after its owner has let it go.
  std::vector<std::weak_ptr<StreamCore>> streams;
  VirtualQueue queue;

  // Streams of a device that are not released (under `mutex`).
  std::vector<std::shared_ptr<StreamCore>> live(std::string_view id) {
    std::vector<std::shared_ptr<StreamCore>> found;
    std::erase_if(streams, [](const auto& weak) { return weak.expired(); });
    for (const auto& weak : streams) {
      // A stream is found as long as anyone holds its core, which can include one that is just
      // being destroyed. Callers that render or report errors therefore test `released` again
      // under the stream's lock.
      if (auto core = weak.lock(); core && core->device_id == id) found.push_back(std::move(core));
    }
    return found;
  }

  // Renders `frames` frames at the end of the stream's queue, in renders of
  // the period at most; the stream's lock is held.
  void fill_queue(StreamCore& core, std::size_t frames) {
    const std::size_t frame_bytes = core.info.config.channels * sample_format_bytes(core.info.format);
    while (frames > 0) {
      // With a period of 480 frames, 1000 frames are asked for as 480, 480 and 40.
      const std::size_t n = std::min(frames, period_frames);
      const std::size_t at = core.queued.size();
      // The new bytes start as zero, and stay so when the stream has no data callback. The resize
      // may move the storage, so the pointer for the callback is taken after it.
      core.queued.resize(at + n * frame_bytes);
      // The callback is given a count of samples, not frames: 480 stereo frames make 960.
      if (core.data) core.data(core.queued.data() + at, n * core.info.config.channels);
      frames -= n;
    }
  }

  // With a queue: renders what the queue is short of `frames` frames.
  void top_up(StreamCore& core) {
    const std::size_t frame_bytes = core.info.config.channels * sample_format_bytes(core.info.format);
    const std::size_t have = core.queued.size() / frame_bytes;
    if (have < core.queue.frames) fill_queue(core, core.queue.frames - have);
  }

  // A prompt of a queued stream: the queue from `lead` frames on is taken
  // back and rendered again; the stream's lock is held.
  void rewrite_locked(StreamCore& core) {
    if (core.queue.frames == 0 || !core.rewind || !core.started) return;
    const std::size_t frame_bytes = core.info.config.channels * sample_format_bytes(core.info.format);
    const std::size_t have = core.queued.size() / frame_bytes;
    if (have <= core.queue.lead) return;
    // With 1000 frames queued and a lead of 200, 800 are asked back; if 600 are given, 400 stay
    // and top_up renders anew up to the queue's length. The limit to `have` keeps the subtraction
    // below from wrapping when the answer is larger than the queue.
    const std::size_t taken = std::min(core.rewind(have - core.queue.lead), have);
    core.queued.resize((have - taken) * frame_bytes);
    top_up(core);
  }

  // Renders one buffer on a stream (with a queue: plays it from the queue)
  // and records it; the stream's lock is held. The real-time clock keeps
  // only the last kRealTimeCaptureSeconds or so of each device, so that a
  // long run costs the same per render throughout.
  void render_locked(StreamCore& core, std::size_t frames) {
    const std::size_t samples = frames * core.info.config.channels;
    const std::size_t bytes = sample_format_bytes(core.info.format);
    // Starts as zeros, which is what gets recorded when no data callback is set.
    std::vector<unsigned char> buffer(samples * bytes);
    if (core.queue.frames > 0) {
      // A buffer longer than the queue has the shortfall rendered first: with 300 frames queued
      // and 500 asked for, 200 more are rendered before the copy, and top_up fills the emptied
      // queue again afterwards.
      if (core.queued.size() < buffer.size()) fill_queue(core, (buffer.size() - core.queued.size()) / (bytes * core.info.config.channels));
      std::copy_n(core.queued.begin(), buffer.size(), buffer.begin());
      core.queued.erase(core.queued.begin(), core.queued.begin() + static_cast<std::ptrdiff_t>(buffer.size()));
      top_up(core);
    } else if (core.data) {
      core.data(buffer.data(), samples);
    }
    const bool sound = std::any_of(buffer.begin(), buffer.end(), [](unsigned char byte) { return byte != 0; });
    const auto now = std::chrono::steady_clock::now();
    // Taken only after the data callback has run, so the callback may itself use host calls that
    // need this lock alone, such as captured().
    std::lock_guard lock(mutex);
    Capture& capture = captures[core.device_id];
    ++capture.mark.renders;
    if (sound) {
      capture.mark.last_sound = now;
    } else if (capture.mark.last_sound > capture.mark.silence_began) {
      // Set by the first silent render after sound. It is then no older than last_sound, so
      // further silent renders leave it alone and it keeps marking where the silence began.
      capture.mark.silence_began = now;
    }
    capture.raw.insert(capture.raw.end(), buffer.begin(), buffer.end());
    for (std::size_t i = 0; i < samples; ++i) {
      capture.samples.push_back(sample_to_float(core.info.format, buffer.data() + i * bytes));
    }
    if (clock == VirtualClock::RealTime) {
      // Counted in samples over all channels: a second of stereo at 48000 Hz is 96000.
      const std::size_t keep = std::size_t{kRealTimeCaptureSeconds} * core.info.config.sample_rate *
                               std::max<std::size_t>(core.info.config.channels, 1);
      // Dropping the older half once the capture holds twice the limit keeps
      // the cost per render constant.
      if (capture.samples.size() > 2 * keep) {
        const std::size_t drop = capture.samples.size() - keep;
        capture.samples.erase(capture.samples.begin(), capture.samples.begin() + static_cast<std::ptrdiff_t>(drop));
        // The raw bytes are cut by the same number of samples, or the two records would no longer
        // line up.
        capture.raw.erase(capture.raw.begin(), capture.raw.begin() + static_cast<std::ptrdiff_t>(drop * bytes));
      }
    }
  }
};

namespace {

class VirtualStream final : public OutputStream {
 public:
  VirtualStream(std::shared_ptr<VirtualHost::State> state, std::shared_ptr<StreamCore> core)
      : state_(std::move(state)), core_(std::move(core)) {}

  // Setting `released` under the lock waits for a running callback and cannot slip between the
  // render thread's test and its wait, which would lose the wake-up. No callback of this stream
  // starts after that. A stream must not be destroyed from its own callback, which already runs
  // under this lock.
  ~VirtualStream() override {
    {
      std::lock_guard lock(core_->mutex);
      core_->released = true;
    }
    core_->wake.notify_all();
    if (thread_.joinable()) thread_.join();
  }

  std::uint64_t underruns() const override { return core_->underruns.load(); }

  void set_rewind(std::function<std::size_t(std::size_t)> rewind) override {
    std::lock_guard lock(core_->mutex);
    core_->rewind = std::move(rewind);
  }

  // Takes back and renders again on the calling thread, so both the rewind function and the data
  // callback may run before this returns. It must not be called from a callback of the same
  // stream, as the lock is not recursive.
  void prompt() override {
    std::lock_guard lock(core_->mutex);
    if (core_->released || core_->dead) return;
    state_->rewrite_locked(*core_);
  }

  Status play() override {
    {
      // The inner block lets go of the host's lock before the stream's is taken; render_locked
      // takes the two in the other order, and holding both here could deadlock.
      std::lock_guard lock(state_->mutex);
      if (state_->start_error) return core::fail(*state_->start_error);
    }
    std::lock_guard lock(core_->mutex);
    if (core_->dead) return core::fail("device removed");
    // A second play() succeeds without starting another thread.
    if (core_->started) return core::ok();
    core_->started = true;
    // The queue is filled before anything is played, so the data callback already runs inside
    // play().
    if (core_->queue.frames > 0) state_->top_up(*core_);
    if (state_->clock == VirtualClock::RealTime) {
      // The thread gets its own shares of the state and the core. It blocks on the stream's lock,
      // still held here, and so renders nothing until play() has returned.
      auto thread = core::start_thread("virtual-stream", core::log_target::audio_engine,
                                       [state = state_, core = core_] { run(state, core); });
      if (!thread) {
        core_->started = false;
        return core::fail(thread.error());
      }
      thread_ = std::move(*thread);
    }
    return core::ok();
  }

 private:
  static void run(const std::shared_ptr<VirtualHost::State>& state,
                  const std::shared_ptr<StreamCore>& core) {
    const auto rate = std::max<std::uint32_t>(core->info.config.sample_rate, 1);
    // A period of 480 frames at 48000 Hz gives 10 ms.
    const auto period = std::chrono::nanoseconds(
        static_cast<std::int64_t>(state->period_frames) * 1'000'000'000 / rate);
    auto next = std::chrono::steady_clock::now();
    std::unique_lock lock(core->mutex);
    while (!core->released) {
      if (!core->dead) {
        // An exception from the data callback costs this one render, which is then not recorded;
        // leaving the thread function it would end the whole process.
        try {
          state->render_locked(*core, state->period_frames);
        } catch (...) {
        }
      }
      // Counted from the planned time, not from now, so small delays do not add up; after a late
      // render the following ones come without a pause until the plan is met again.
      next += period;
      // The wait gives up the stream's lock, which is when prompt(), a device removal or an
      // injected error can get in. A dead stream keeps going round here without rendering until it
      // is released.
      core->wake.wait_until(lock, next, [&] { return core->released; });
    }
  }

  std::shared_ptr<VirtualHost::State> state_;
  std::shared_ptr<StreamCore> core_;
  std::thread thread_;
};

}  // namespace

VirtualHost::VirtualHost(VirtualClock clock, std::size_t period_frames)
    : state_(std::make_shared<State>()) {
  state_->clock = clock;
  // At least one frame, because fill_queue advances by the period and would never finish with 0.
  state_->period_frames = std::max<std::size_t>(period_frames, 1);
}

// Streams hold shares of the state, so they may outlive the host and go on rendering.
VirtualHost::~VirtualHost() = default;

void VirtualHost::add_device(VirtualDeviceSpec spec) {
  std::lock_guard lock(state_->mutex);
  state_->devices.push_back(std::move(spec));
}

// Takes out all devices with this id and answers their number, then marks their streams dead. The
// error callback runs on the calling thread with the stream's lock held. A stream not yet started
// gets no callback; its play() fails with the same text instead.
std::size_t VirtualHost::remove_device(std::string_view id) {
  std::vector<std::shared_ptr<StreamCore>> orphans;
  std::size_t removed = 0;
  {
    std::lock_guard lock(state_->mutex);
    removed = std::erase_if(state_->devices, [&](const auto& d) { return d.id == id; });
    orphans = state_->live(id);
  }
  for (const auto& core : orphans) {
    std::lock_guard lock(core->mutex);
    if (core->released || core->dead) continue;
    core->dead = true;
    if (core->started && core->error) core->error("device removed");
  }
  return removed;
}

// Takes effect for streams built afterwards, and on the manual clock alone; a stream keeps the
// copy it was built with.
void VirtualHost::set_queue(VirtualQueue queue) {
  std::lock_guard lock(state_->mutex);
  state_->queue = queue;
}

// Replaces the whole spec, id included, of each device that has this id. Open streams keep their
// configuration, and an unknown id changes nothing.
void VirtualHost::update_device(std::string_view id, const VirtualDeviceSpec& spec) {
  std::lock_guard lock(state_->mutex);
  for (auto& device : state_->devices) {
    if (device.id == id) device = spec;
  }
}

void VirtualHost::set_default(std::optional<std::string> id) {
  std::lock_guard lock(state_->mutex);
  state_->default_id = std::move(id);
}

// Makes output_devices() fail until nullopt is passed; default_output_device() and device_by_id()
// still answer.
void VirtualHost::fail_enumeration(std::optional<std::string> error) {
  std::lock_guard lock(state_->mutex);
  state_->enumeration_error = std::move(error);
}

void VirtualHost::fail_build(std::optional<std::string> error) {
  std::lock_guard lock(state_->mutex);
  state_->build_error = std::move(error);
}

// Read at each play() before anything else, so even a stream that is already started reports the
// error.
void VirtualHost::fail_start(std::optional<std::string> error) {
  std::lock_guard lock(state_->mutex);
  state_->start_error = std::move(error);
}

void VirtualHost::throw_on_build(bool enabled) {
  std::lock_guard lock(state_->mutex);
  state_->throw_on_build = enabled;
}

std::size_t VirtualHost::opens_begun() const {
  std::lock_guard lock(state_->mutex);
  return state_->opens_begun;
}

void VirtualHost::set_open_delay(std::chrono::milliseconds delay) {
  std::lock_guard lock(state_->mutex);
  state_->open_delay = delay;
}

void VirtualHost::finish_opens() {
  {
    std::lock_guard lock(state_->mutex);
    // A count instead of a flag: each waiting open compares it with the value it noted at its
    // start, so all current waits end while an open begun later still waits its full delay.
    ++state_->opens_finished;
  }
  state_->open_finished.notify_all();
}

std::size_t VirtualHost::opening() const {
  std::lock_guard lock(state_->mutex);
  return state_->opening;
}

void VirtualHost::inject_stream_error(std::string_view id, const std::string& error) {
  std::vector<std::shared_ptr<StreamCore>> targets;
  {
    std::lock_guard lock(state_->mutex);
    targets = state_->live(id);
  }
  for (const auto& core : targets) {
    std::lock_guard lock(core->mutex);
    // The stream is not marked dead, so unlike after a removal it goes on rendering.
    if (!core->released && core->started && core->error) core->error(error);
  }
}

void VirtualHost::add_underruns(std::string_view id, std::uint64_t count) {
  std::vector<std::shared_ptr<StreamCore>> targets;
  {
    std::lock_guard lock(state_->mutex);
    targets = state_->live(id);
  }
  for (const auto& core : targets) core->underruns += count;
}

// Renders on the calling thread and answers how many streams took part; those not started,
// released or dead are passed over. Several streams of one device are not mixed: each appends its
// buffer to the same capture in turn.
std::size_t VirtualHost::render(std::string_view id, std::size_t frames) {
  std::vector<std::shared_ptr<StreamCore>> targets;
  {
    std::lock_guard lock(state_->mutex);
    targets = state_->live(id);
  }
  std::size_t rendered = 0;
  for (const auto& core : targets) {
    std::lock_guard lock(core->mutex);
    if (core->released || core->dead || !core->started) continue;
    state_->render_locked(*core, frames);
    ++rendered;
  }
  return rendered;
}

std::vector<float> VirtualHost::captured(std::string_view id) const {
  std::lock_guard lock(state_->mutex);
  auto it = state_->captures.find(id);
  return it == state_->captures.end() ? std::vector<float>{} : it->second.samples;
}

std::vector<unsigned char> VirtualHost::captured_raw(std::string_view id) const {
  std::lock_guard lock(state_->mutex);
  auto it = state_->captures.find(id);
  return it == state_->captures.end() ? std::vector<unsigned char>{} : it->second.raw;
}

VirtualHost::SoundMark VirtualHost::sound_mark(std::string_view id) const {
  std::lock_guard lock(state_->mutex);
  auto it = state_->captures.find(id);
  return it == state_->captures.end() ? SoundMark{} : it->second.mark;
}

// The sound mark goes with the samples, so the count of renders starts again too.
void VirtualHost::clear_captured(std::string_view id) {
  std::lock_guard lock(state_->mutex);
  if (auto it = state_->captures.find(id); it != state_->captures.end()) state_->captures.erase(it);
}

std::size_t VirtualHost::open_streams(std::string_view id) const {
  std::lock_guard lock(state_->mutex);
  return state_->live(id).size();
}

// Counts the streams built successfully on this id and does not fall when they are closed, unlike
// open_streams().
std::size_t VirtualHost::streams_built(std::string_view id) const {
  std::lock_guard lock(state_->mutex);
  auto it = state_->built.find(id);
  return it == state_->built.end() ? 0 : it->second;
}

std::optional<VirtualStreamInfo> VirtualHost::last_stream(std::string_view id) const {
  std::lock_guard lock(state_->mutex);
  auto it = state_->last_stream.find(id);
  if (it == state_->last_stream.end()) return std::nullopt;
  return it->second;
}

std::shared_ptr<HostDevice> VirtualHost::default_output_device() {
  std::lock_guard lock(state_->mutex);
  if (!state_->default_id) return nullptr;
  for (const auto& device : state_->devices) {
    if (device.id == *state_->default_id) return std::make_shared<VirtualDevice>(device);
  }
  return nullptr;
}

// Devices that do not render are left out here, though default_output_device() and device_by_id()
// still find them.
Result<std::vector<std::shared_ptr<HostDevice>>> VirtualHost::output_devices() {
  std::lock_guard lock(state_->mutex);
  if (state_->enumeration_error) return core::fail(*state_->enumeration_error);
  std::vector<std::shared_ptr<HostDevice>> out;
  for (const auto& device : state_->devices) {
    if (device.renders) out.push_back(std::make_shared<VirtualDevice>(device));
  }
  return out;
}

std::shared_ptr<HostDevice> VirtualHost::device_by_id(std::string_view endpoint_id) {
  std::lock_guard lock(state_->mutex);
  for (const auto& device : state_->devices) {
    if (device.id == endpoint_id) return std::make_shared<VirtualDevice>(device);
  }
  return nullptr;
}

Result<std::unique_ptr<OutputStream>> VirtualHost::build_output_stream(const HostDevice& device,
                                                                       const StreamConfig& config,
                                                                       SampleFormat format,
                                                                       DataCallback data,
                                                                       ErrorCallback error) {
  const auto* virtual_device = dynamic_cast<const VirtualDevice*>(&device);
  if (virtual_device == nullptr) return core::fail("not a device of the virtual host");
  std::unique_lock lock(state_->mutex);
  // Counted before any check on the host's state, so opens that fail or throw later are included.
  ++state_->opens_begun;
  if (state_->open_delay.count() > 0) {
    ++state_->opening;
    const std::uint64_t finished = state_->opens_finished;
    // The wait gives up the host's lock, so other host calls, finish_opens() among them, can run
    // while an open hangs.
    state_->open_finished.wait_for(lock, state_->open_delay,
                                   [&] { return state_->opens_finished != finished; });
    --state_->opening;
  }
  // The failure settings and the device list are looked at after the wait, so a change made while
  // the open hung decides its outcome.
  if (state_->throw_on_build) throw std::runtime_error("virtual output layer aborted");
  if (state_->build_error) return core::fail(*state_->build_error);
  const std::string& id = virtual_device->key();
  const bool present = std::any_of(state_->devices.begin(), state_->devices.end(),
                                   [&](const auto& d) { return d.id == id; });
  if (!present) return core::fail("device removed");
  // A frame of 0 bytes would make the queue code divide by zero.
  if (config.channels == 0 || sample_format_bytes(format) == 0) {
    return core::fail("unsupported stream configuration");
  }
  auto core = std::make_shared<StreamCore>();
  core->device_id = id;
  core->info = VirtualStreamInfo{config, format};
  core->data = std::move(data);
  core->error = std::move(error);
  if (state_->clock == VirtualClock::Manual) core->queue = state_->queue;
  state_->streams.push_back(core);
  ++state_->built[id];
  state_->last_stream[id] = core->info;
  return std::unique_ptr<OutputStream>(std::make_unique<VirtualStream>(state_, std::move(core)));
}

}  // namespace keltro::audio
