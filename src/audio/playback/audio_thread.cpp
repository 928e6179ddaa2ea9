#include "audio/playback/audio_thread.h"

#include <cmath>
#include <exception>
#include <span>
#include <utility>
#include <vector>

#include "audio/playback/mixer.h"
#include "core/platform/log.h"

namespace keltro::audio {
namespace {

constexpr std::chrono::milliseconds kKeepAliveSlice{200};

// Signed 32-bit output: the float mix clamped to -1 .. 1, scaled, truncated
// toward zero; a NaN gives 0.
std::int32_t to_i32(float x) {
  if (std::isnan(x)) return 0;
  const double scaled = std::clamp(static_cast<double>(x), -1.0, 1.0) * 2147483647.0;
  return static_cast<std::int32_t>(scaled);
}

// The mixer bound to the stream's sample format; empty for formats that are
// not played.
DataCallback data_callback_for(SampleFormat format, std::shared_ptr<MixerCallback> mixer) {
  switch (format) {
    case SampleFormat::F32:
      return [mixer](void* data, std::size_t n) {
        mixer->fill_f32(std::span(static_cast<float*>(data), n));
      };
    case SampleFormat::I16:
      return [mixer](void* data, std::size_t n) {
        mixer->fill_i16(std::span(static_cast<std::int16_t*>(data), n));
      };
    case SampleFormat::U16:
      return [mixer](void* data, std::size_t n) {
        mixer->fill_u16(std::span(static_cast<std::uint16_t*>(data), n));
      };
    case SampleFormat::U8:
      return [mixer](void* data, std::size_t n) {
        mixer->fill_u8(std::span(static_cast<std::uint8_t*>(data), n));
      };
    case SampleFormat::I32:
      return [mixer, scratch = std::vector<float>()](void* data, std::size_t n) mutable {
        if (scratch.size() < n) scratch.resize(n);
        std::span<float> mix(scratch.data(), n);
        render(*mixer->players, mix, mixer->state, mixer->master_gain->load(), mixer->channels);
        auto* out = static_cast<std::int32_t*>(data);
        for (std::size_t i = 0; i < n; ++i) out[i] = to_i32(mix[i]);
      };
    default:
      return {};
  }
}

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

void on_stream_error(const std::string& error) {
  core::logger("keltro_audio::engine").error("audio output stream error: {}", error);
}

void audio_thread_main(std::shared_ptr<OutputHost> host, AudioThreadStatus status,
                       KeepAlive::Receiver keep_alive, std::optional<std::string> requested,
                       SharedPlayers players, SharedMasterGain master_gain) {
  try {
    auto opened = open_output(*host, requested);
    if (!opened) {
      status.set_value(std::unexpected(opened.error()));
      return;
    }
    OutputInfo info{opened->id, opened->name, opened->config.sample_rate, opened->selection};

    auto mixer = std::make_shared<MixerCallback>(players, master_gain, opened->config.sample_rate,
                                                 opened->config.channels);
    DataCallback data = data_callback_for(opened->format, mixer);
    if (!data) {
      status.set_value(
          core::fail("unsupported output sample format: {}", sample_format_name(opened->format)));
      return;
    }

    auto stream = host->build_output_stream(*opened->device, opened->config, opened->format,
                                            std::move(data), on_stream_error);
    if (!stream) {
      status.set_value(core::fail("build output stream: {}", stream.error()));
      return;
    }
    if (auto started = (*stream)->play(); !started) {
      status.set_value(core::fail("start output stream: {}", started.error()));
      return;  // the stream is released on the way out
    }
    status.set_value(std::move(info));

    while (!keep_alive.wait_closed(kKeepAliveSlice)) {
    }
    stream->reset();  // stops the render thread and closes the device
  } catch (...) {
    // The layer aborted: the thread ends; if nothing was sent, the broken
    // promise tells the waiting start.
  }
}

}  // namespace keltro::audio
