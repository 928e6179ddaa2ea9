#include "audio/output/pulse_host.h"

#include <pulse/pulseaudio.h>
#include <pulse/rtclock.h>

#include <atomic>
#include <cstring>
#include <exception>
#include <utility>

namespace keltro::audio {
namespace {

using Millis = std::chrono::milliseconds;

void signal_loop(pa_threaded_mainloop* loop) { pa_threaded_mainloop_signal(loop, 0); }

// A threaded main loop with a connected context. Destroying it disconnects
// and stops the loop thread; it must not be destroyed on that thread.
class PulseConnection {
 public:
  // Creates the loop and starts connecting; does not wait for the server.
  static Result<std::unique_ptr<PulseConnection>> begin(const PulseOptions& options) {
    std::unique_ptr<PulseConnection> conn(new PulseConnection());
    conn->loop_ = pa_threaded_mainloop_new();
    if (conn->loop_ == nullptr) return core::fail("cannot create a main loop");
    conn->context_ =
        pa_context_new(pa_threaded_mainloop_get_api(conn->loop_), options.client_name.c_str());
    if (conn->context_ == nullptr) return core::fail("cannot create a context");
    pa_context_set_state_callback(
        conn->context_, [](pa_context*, void* loop) { signal_loop(static_cast<pa_threaded_mainloop*>(loop)); },
        conn->loop_);
    if (pa_context_connect(conn->context_, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0) {
      return core::fail("{}", pa_strerror(pa_context_errno(conn->context_)));
    }
    if (pa_threaded_mainloop_start(conn->loop_) < 0) return core::fail("cannot start the main loop");
    conn->running_ = true;
    return conn;
  }

  // With the lock held: waits until the context is ready.
  Status wait_ready(Millis timeout) {
    const bool settled = wait(timeout, [&] {
      auto state = pa_context_get_state(context_);
      return state == PA_CONTEXT_READY || !PA_CONTEXT_IS_GOOD(state);
    });
    if (!settled) return core::fail("the sound server did not answer within {} ms", timeout.count());
    if (pa_context_get_state(context_) != PA_CONTEXT_READY) return core::fail("{}", last_error());
    return core::ok();
  }

  // Connects and waits until the context is ready.
  static Result<std::unique_ptr<PulseConnection>> open(const PulseOptions& options) {
    auto conn = begin(options);
    if (!conn) return conn;
    Lock lock(**conn);
    if (auto ready = (*conn)->wait_ready(options.connect_timeout); !ready) {
      return std::unexpected(ready.error());
    }
    return conn;
  }

  ~PulseConnection() {
    if (loop_ == nullptr) return;
    if (running_) pa_threaded_mainloop_lock(loop_);
    if (context_ != nullptr) {
      pa_context_set_state_callback(context_, nullptr, nullptr);
      pa_context_disconnect(context_);
      pa_context_unref(context_);
    }
    if (running_) {
      pa_threaded_mainloop_unlock(loop_);
      pa_threaded_mainloop_stop(loop_);
    }
    pa_threaded_mainloop_free(loop_);
  }

  PulseConnection(const PulseConnection&) = delete;
  PulseConnection& operator=(const PulseConnection&) = delete;

  // Holds the loop lock (callbacks never run meanwhile, except inside wait).
  class Lock {
   public:
    explicit Lock(PulseConnection& c) : loop_(c.loop_) { pa_threaded_mainloop_lock(loop_); }
    ~Lock() { pa_threaded_mainloop_unlock(loop_); }
    Lock(const Lock&) = delete;
    Lock& operator=(const Lock&) = delete;

   private:
    pa_threaded_mainloop* loop_;
  };

  // With the lock held: waits until `done` or the timeout; false on timeout.
  template <class Done>
  bool wait(Millis timeout, Done done) {
    struct Timer {
      pa_threaded_mainloop* loop;
      bool fired = false;
    } timer{loop_};
    pa_time_event* event = pa_context_rttime_new(
        context_, pa_rtclock_now() + static_cast<pa_usec_t>(timeout.count()) * PA_USEC_PER_MSEC,
        [](pa_mainloop_api*, pa_time_event*, const struct timeval*, void* user) {
          auto* t = static_cast<Timer*>(user);
          t->fired = true;
          signal_loop(t->loop);
        },
        &timer);
    bool ok = true;
    while (!done()) {
      if (timer.fired || event == nullptr) {
        ok = done();
        break;
      }
      pa_threaded_mainloop_wait(loop_);
    }
    if (event != nullptr) pa_threaded_mainloop_get_api(loop_)->time_free(event);
    return ok;
  }

  // With the lock held: waits for an operation to finish; false on timeout.
  bool wait_operation(pa_operation* op, Millis timeout) {
    if (op == nullptr) return false;
    const bool done = wait(timeout, [&] { return pa_operation_get_state(op) != PA_OPERATION_RUNNING; });
    if (!done) pa_operation_cancel(op);
    pa_operation_unref(op);
    return done;
  }

  std::string last_error() const { return pa_strerror(pa_context_errno(context_)); }

  pa_threaded_mainloop* loop() const { return loop_; }
  pa_context* context() const { return context_; }

 private:
  PulseConnection() = default;
  pa_threaded_mainloop* loop_ = nullptr;
  pa_context* context_ = nullptr;
  bool running_ = false;
};

class PulseDevice final : public HostDevice {
 public:
  PulseDevice(std::string sink, std::optional<std::string> description, std::uint16_t channels)
      : sink_(std::move(sink)), description_(std::move(description)), channels_(channels) {}

  std::optional<std::string> id() const override { return sink_; }
  std::optional<std::string> name() const override { return description_; }
  Result<std::vector<SupportedConfigRange>> supported_output_configs() const override {
    // The server converts any rate and these formats to the sink's own.
    return std::vector<SupportedConfigRange>{
        {channels_, 8000, PA_RATE_MAX, SampleFormat::F32},
        {channels_, 8000, PA_RATE_MAX, SampleFormat::I16},
        {channels_, 8000, PA_RATE_MAX, SampleFormat::I32},
        {channels_, 8000, PA_RATE_MAX, SampleFormat::U8},
    };
  }
  bool renders() const override { return true; }
  const std::string& sink() const { return sink_; }

 private:
  std::string sink_;
  std::optional<std::string> description_;
  std::uint16_t channels_;
};

struct SinkQuery {
  pa_threaded_mainloop* loop = nullptr;
  std::vector<std::shared_ptr<HostDevice>> found;
  bool failed = false;
};

void on_sink(pa_context*, const pa_sink_info* info, int eol, void* user) {
  auto* q = static_cast<SinkQuery*>(user);
  if (eol < 0) q->failed = true;
  if (eol == 0 && info != nullptr && info->name != nullptr) {
    std::optional<std::string> description;
    if (info->description != nullptr) description = info->description;
    q->found.push_back(std::make_shared<PulseDevice>(info->name, std::move(description),
                                                     info->sample_spec.channels));
  }
  if (eol != 0) signal_loop(q->loop);
}

// One sink by name; nullptr when absent or on any failure.
std::shared_ptr<HostDevice> sink_by_name(PulseConnection& conn, const PulseOptions& options,
                                         const std::string& name) {
  SinkQuery query;
  query.loop = conn.loop();
  PulseConnection::Lock lock(conn);
  auto* op = pa_context_get_sink_info_by_name(conn.context(), name.c_str(), on_sink, &query);
  if (!conn.wait_operation(op, options.connect_timeout) || query.failed || query.found.empty()) {
    return nullptr;
  }
  return query.found.front();
}

PulseOptions sanitized(PulseOptions options) {
  if (options.connect_timeout.count() <= 0) options.connect_timeout = Millis(5000);
  if (options.ready_timeout.count() <= 0) options.ready_timeout = Millis(5000);
  if (options.latency.count() <= 0) options.latency = Millis(30);
  return options;
}

std::optional<pa_sample_format_t> pulse_format(SampleFormat format) {
  switch (format) {
    case SampleFormat::F32: return PA_SAMPLE_FLOAT32NE;
    case SampleFormat::I16: return PA_SAMPLE_S16NE;
    case SampleFormat::I32: return PA_SAMPLE_S32NE;
    case SampleFormat::U8: return PA_SAMPLE_U8;
    default: return std::nullopt;
  }
}

class PulseStream final : public OutputStream {
 public:
  PulseStream(std::unique_ptr<PulseConnection> conn, const PulseOptions& options, std::string sink,
              const StreamConfig& config, pa_sample_format_t format, std::size_t sample_bytes,
              DataCallback data, ErrorCallback error)
      : conn_(std::move(conn)),
        options_(options),
        sink_(std::move(sink)),
        config_(config),
        format_(format),
        sample_bytes_(sample_bytes),
        frame_bytes_(sample_bytes * config.channels),
        data_(std::move(data)),
        error_(std::move(error)) {}

  ~PulseStream() override {
    if (stream_ != nullptr) {
      PulseConnection::Lock lock(*conn_);
      releasing_ = true;
      pa_stream_set_write_callback(stream_, nullptr, nullptr);
      pa_stream_set_state_callback(stream_, nullptr, nullptr);
      pa_stream_set_underflow_callback(stream_, nullptr, nullptr);
      pa_stream_disconnect(stream_);
      pa_stream_unref(stream_);
      stream_ = nullptr;
    }
    conn_.reset();  // stops the render thread
  }

  // With the lock held: creates and connects the stream (corked) on the sink.
  Status connect() {
    pa_sample_spec spec{format_, config_.sample_rate, static_cast<std::uint8_t>(config_.channels)};
    if (!pa_sample_spec_valid(&spec)) return core::fail("invalid sample specification");
    pa_channel_map map;
    if (pa_channel_map_init_extend(&map, spec.channels, PA_CHANNEL_MAP_DEFAULT) == nullptr) {
      return core::fail("no channel map for {} channels", spec.channels);
    }
    stream_ = pa_stream_new(conn_->context(), "Keltro cart player", &spec, &map);
    if (stream_ == nullptr) return core::fail("{}", conn_->last_error());
    pa_stream_set_state_callback(stream_, &PulseStream::on_state, this);
    pa_stream_set_write_callback(stream_, &PulseStream::on_write, this);
    pa_stream_set_underflow_callback(stream_, &PulseStream::on_underflow, this);
    pa_buffer_attr attr;
    attr.maxlength = static_cast<std::uint32_t>(-1);
    attr.tlength = static_cast<std::uint32_t>(
        pa_usec_to_bytes(static_cast<pa_usec_t>(options_.latency.count()) * PA_USEC_PER_MSEC, &spec));
    attr.prebuf = static_cast<std::uint32_t>(-1);
    attr.minreq = static_cast<std::uint32_t>(-1);
    attr.fragsize = static_cast<std::uint32_t>(-1);
    const auto flags = static_cast<pa_stream_flags_t>(PA_STREAM_ADJUST_LATENCY | PA_STREAM_DONT_MOVE |
                                                      PA_STREAM_START_CORKED);
    if (pa_stream_connect_playback(stream_, sink_.c_str(), &attr, flags, nullptr, nullptr) < 0) {
      return core::fail("{}", conn_->last_error());
    }
    return core::ok();
  }

  Status play() override {
    PulseConnection::Lock lock(*conn_);
    if (stream_ == nullptr) {
      if (auto ready = conn_->wait_ready(options_.connect_timeout); !ready) return ready;
      if (auto connected = connect(); !connected) return connected;
    }
    const Millis ready_timeout = options_.ready_timeout;
    const bool settled = conn_->wait(ready_timeout, [&] {
      auto state = pa_stream_get_state(stream_);
      return state == PA_STREAM_READY || !PA_STREAM_IS_GOOD(state);
    });
    if (!settled) {
      return core::fail("the sound server did not open the stream within {} ms", ready_timeout.count());
    }
    if (pa_stream_get_state(stream_) != PA_STREAM_READY) return core::fail("{}", conn_->last_error());
    ready_ = true;
    struct Result {
      pa_threaded_mainloop* loop;
      int success = 0;
    } result{conn_->loop()};
    auto* op = pa_stream_cork(
        stream_, 0,
        [](pa_stream*, int success, void* user) {
          auto* r = static_cast<Result*>(user);
          r->success = success;
          signal_loop(r->loop);
        },
        &result);
    if (!conn_->wait_operation(op, ready_timeout)) {
      return core::fail("the sound server did not start the stream within {} ms", ready_timeout.count());
    }
    if (!result.success) return core::fail("{}", conn_->last_error());
    return core::ok();
  }

 std::uint64_t underruns() const override { return underruns_.load(std::memory_order_relaxed); }

 private:
  static void on_underflow(pa_stream*, void* user) {
    static_cast<PulseStream*>(user)->underruns_.fetch_add(1, std::memory_order_relaxed);
  }

  static void on_state(pa_stream* stream, void* user) {
    auto* self = static_cast<PulseStream*>(user);
    const auto state = pa_stream_get_state(stream);
    if ((state == PA_STREAM_FAILED || state == PA_STREAM_TERMINATED) && self->ready_ &&
        !self->releasing_ && !self->error_reported_) {
      self->error_reported_ = true;
      const std::string text = state == PA_STREAM_FAILED ? self->conn_->last_error()
                                                         : std::string("stream terminated");
      try {
        if (self->error_) self->error_(text);
      } catch (...) {
      }
    }
    signal_loop(self->conn_->loop());
  }

  static void on_write(pa_stream* stream, std::size_t nbytes, void* user) {
    auto* self = static_cast<PulseStream*>(user);
    while (nbytes >= self->frame_bytes_) {
      void* buffer = nullptr;
      std::size_t size = nbytes;
      if (pa_stream_begin_write(stream, &buffer, &size) < 0 || buffer == nullptr) return;
      size -= size % self->frame_bytes_;
      if (size == 0) {
        pa_stream_cancel_write(stream);
        return;
      }
      try {
        self->data_(buffer, size / self->sample_bytes_);
      } catch (...) {
        std::memset(buffer, 0, size);
      }
      if (pa_stream_write(stream, buffer, size, nullptr, 0, PA_SEEK_RELATIVE) < 0) return;
      nbytes -= std::min(nbytes, size);
    }
  }

  std::unique_ptr<PulseConnection> conn_;
  pa_stream* stream_ = nullptr;
  const PulseOptions options_;
  const std::string sink_;
  const StreamConfig config_;
  const pa_sample_format_t format_;
  std::size_t sample_bytes_;
  std::size_t frame_bytes_;
  DataCallback data_;
  ErrorCallback error_;
  std::atomic<std::uint64_t> underruns_{0};
  // Touched only with the loop lock held.
  bool ready_ = false;
  bool releasing_ = false;
  bool error_reported_ = false;
};

}  // namespace

PulseHost::PulseHost(PulseOptions options) : options_(sanitized(std::move(options))) {}

std::shared_ptr<HostDevice> PulseHost::default_output_device() {
  auto conn = PulseConnection::open(options_);
  if (!conn) return nullptr;
  struct Query {
    pa_threaded_mainloop* loop;
    std::optional<std::string> sink;
  } query{(*conn)->loop(), std::nullopt};
  {
    PulseConnection::Lock lock(**conn);
    auto* op = pa_context_get_server_info(
        (*conn)->context(),
        [](pa_context*, const pa_server_info* info, void* user) {
          auto* q = static_cast<Query*>(user);
          if (info != nullptr && info->default_sink_name != nullptr && *info->default_sink_name != 0) {
            q->sink = info->default_sink_name;
          }
          signal_loop(q->loop);
        },
        &query);
    if (!(*conn)->wait_operation(op, options_.connect_timeout)) return nullptr;
  }
  if (!query.sink) return nullptr;
  return sink_by_name(**conn, options_, *query.sink);
}

Result<std::vector<std::shared_ptr<HostDevice>>> PulseHost::output_devices() {
  auto conn = PulseConnection::open(options_);
  if (!conn) return core::fail("connect to the sound server: {}", conn.error());
  SinkQuery query;
  query.loop = (*conn)->loop();
  PulseConnection::Lock lock(**conn);
  auto* op = pa_context_get_sink_info_list((*conn)->context(), on_sink, &query);
  if (op == nullptr) return core::fail("list sinks: {}", (*conn)->last_error());
  if (!(*conn)->wait_operation(op, options_.connect_timeout)) {
    return core::fail("list sinks: the sound server did not answer within {} ms",
                      options_.connect_timeout.count());
  }
  if (query.failed) return core::fail("list sinks: {}", (*conn)->last_error());
  return std::move(query.found);
}

std::shared_ptr<HostDevice> PulseHost::device_by_id(std::string_view endpoint_id) {
  if (endpoint_id.empty()) return nullptr;
  auto conn = PulseConnection::open(options_);
  if (!conn) return nullptr;
  return sink_by_name(**conn, options_, std::string(endpoint_id));
}

Result<std::unique_ptr<OutputStream>> PulseHost::build_output_stream(const HostDevice& device,
                                                                     const StreamConfig& config,
                                                                     SampleFormat format,
                                                                     DataCallback data,
                                                                     ErrorCallback error) {
  const auto* sink = dynamic_cast<const PulseDevice*>(&device);
  if (sink == nullptr) return core::fail("not a device of the PulseAudio host");
  const auto pa_format = pulse_format(format);
  if (!pa_format) return core::fail("sample format {} is not supported", sample_format_name(format));
  if (config.channels == 0 || config.channels > PA_CHANNELS_MAX) {
    return core::fail("{} channels are not supported", config.channels);
  }
  pa_sample_spec spec{*pa_format, config.sample_rate, static_cast<std::uint8_t>(config.channels)};
  if (!pa_sample_spec_valid(&spec)) {
    return core::fail("cannot play {} channels at {} Hz", config.channels, config.sample_rate);
  }
  // The connection completes, bounded, when the stream is started.
  auto conn = PulseConnection::begin(options_);
  if (!conn) return core::fail("connect to the sound server: {}", conn.error());
  return std::unique_ptr<OutputStream>(std::make_unique<PulseStream>(
      std::move(*conn), options_, sink->sink(), config, *pa_format, sample_format_bytes(format),
      std::move(data), std::move(error)));
}

}  // namespace keltro::audio
