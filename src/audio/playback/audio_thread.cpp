#include "audio/playback/audio_thread.h"

#include <exception>
#include <span>
#include <utility>
#include <vector>

#include "audio/playback/mixer_callback.h"
#include "core/platform/log.h"
#include "core/platform/log_targets.h"
#include "core/settings/file_io.h"

namespace keltro::audio {
namespace {

// How often a running stream's underruns are looked at. A close wakes the
// thread at once; this is all it wakes for otherwise, sixteen lists at a time.
constexpr std::chrono::seconds kKeepAliveSlice{1};

// Follows a running stream's underruns as they come.
class StreamWatch {
 public:
  StreamWatch(std::string device, StreamHealth& health) : device_(std::move(device)), health_(health) {}

  void check(const OutputStream& stream) {
    const std::uint64_t total = stream.underruns();
    if (total > seen_) {
      health_.underruns.fetch_add(total - seen_, std::memory_order_relaxed);
      unreported_ += total - seen_;
      seen_ = total;
    }
    const auto now = std::chrono::steady_clock::now();
    if (unreported_ > 0 && (!last_report_ || now - *last_report_ >= kUnderrunLogInterval)) {
      core::logger(core::log_target::audio_engine)
          .warn("audio output underruns on {}: {} since the last report", device_, unreported_);
      unreported_ = 0;
      last_report_ = now;
    }
  }

 private:
  std::string device_;
  StreamHealth& health_;
  std::uint64_t seen_ = 0;
  std::uint64_t unreported_ = 0;
  std::optional<std::chrono::steady_clock::time_point> last_report_;
};

}  // namespace

KeepAlive::KeepAlive() : channel_(std::make_shared<Channel>()) {}
KeepAlive::~KeepAlive() { close(); }

KeepAlive::Receiver KeepAlive::receiver() const { return Receiver(channel_); }

void KeepAlive::close() {
  {
    std::lock_guard lock(channel_->mutex);
    channel_->closed = true;
  }
  channel_->closed_cv.notify_all();
}

bool KeepAlive::Receiver::wait_closed(std::chrono::milliseconds slice) const {
  std::unique_lock lock(channel_->mutex);
  return channel_->closed_cv.wait_for(lock, slice, [&] { return channel_->closed; });
}

void on_stream_error(const std::string& error, StreamHealth& health) {
  core::logger(core::log_target::audio_engine).error("audio output stream error: {}", error);
  health.failed.store(true, std::memory_order_relaxed);
}

void audio_thread_main(std::shared_ptr<OutputHost> host, AudioThreadStatus status,
                       KeepAlive::Receiver keep_alive, std::optional<std::string> requested,
                       SharedPlayers players, SharedMasterGain master_gain,
                       SharedStreamHealth health) {
  try {
    if (!health) health = std::make_shared<StreamHealth>();
    auto opened = open_output(*host, requested);
    if (!opened) {
      status.set_value(std::unexpected(opened.error()));
      return;
    }
    OutputInfo info{opened->id, opened->name, opened->config.sample_rate, opened->selection};

    auto mixer = std::make_shared<MixerCallback>(players, master_gain, opened->config.sample_rate,
                                                 opened->config.channels,
                                                 SharedRenderStats(health, &health->render),
                                                 SharedRewindFloor(health, &health->rewind_floor));
    DataCallback data = data_callback_for(opened->format, mixer);
    if (!data) {
      status.set_value(
          core::fail("unsupported output sample format: {}", sample_format_name(opened->format)));
      return;
    }

    auto stream = host->build_output_stream(*opened->device, opened->config, opened->format,
                                            std::move(data),
                                            [health](const std::string& error) { on_stream_error(error, *health); });
    if (!stream) {
      status.set_value(core::fail("build output stream: {}", stream.error()));
      return;
    }
    (*stream)->set_idle_check([players] {
      auto guard = players->lock();
      return !guard || (*guard)->empty();
    });
    (*stream)->set_rewind([mixer](std::size_t frames) { return mixer->rewind(frames); });
    if (auto started = (*stream)->play(); !started) {
      status.set_value(core::fail("start output stream: {}", started.error()));
      return;  // the stream is released on the way out
    }
    health->stream.store(stream->get(), std::memory_order_release);
    status.set_value(info);

    StreamWatch watch(info.name, *health);
    while (!keep_alive.wait_closed(kKeepAliveSlice)) watch.check(**stream);
    // Only the engine prompts the stream, and it has let go of its
    // keep-alive: nothing reads the pointer any more.
    health->stream.store(nullptr, std::memory_order_release);
    stream->reset();  // stops the render thread and closes the device
  } catch (...) {
    // The layer aborted: the thread ends; if nothing was sent, the broken
    // promise tells the waiting start.
  }
}

}  // namespace keltro::audio
