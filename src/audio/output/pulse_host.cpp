#include "audio/output/pulse_host.h"

#include <pulse/pulseaudio.h>
#include <pulse/rtclock.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cstring>
#include <span>
#include <utility>

#include "audio/output/pulse_context.h"
#include "core/platform/log.h"
#include "core/platform/log_targets.h"

namespace keltro::audio {
namespace {

using Millis = std::chrono::milliseconds;

// While a stream writes audio it asks for a timing report this often, so
// that a rewrite can start at once from one that is recent enough; an idle
// stream asks nothing.
constexpr pa_usec_t kTimingInterval = 250 * PA_USEC_PER_MSEC;
constexpr pa_usec_t kTimingFresh = 1000 * PA_USEC_PER_MSEC;
// A change lands this far ahead of the point the timing report puts the
// play position at: the time its write may take to reach the server, and
// the report's own error. A rewrite begins no earlier, so that everything it
// changes is heard from its first frame (a ramp from its start, a cart from
// its head), and a cart started over queued silence is written this far
// ahead of the server's read pointer.
constexpr pa_usec_t kChangeLead = 30 * PA_USEC_PER_MSEC;
// A rewrite that reached the server after the play position had passed its
// first frame (a loaded machine held a thread up) lengthens the lead for
// those that follow, up to this; each one on time takes a millisecond off
// again, down to kChangeLead.
constexpr pa_usec_t kLongestLead = 100 * PA_USEC_PER_MSEC;
constexpr pa_usec_t kCloseCall = 2 * PA_USEC_PER_MSEC;
// Silence ahead of the mix when a resting stream starts again.
constexpr pa_usec_t kStartLead = 15 * PA_USEC_PER_MSEC;
// A stream that ran dry plays again once this much is queued.
constexpr pa_usec_t kResumeAfter = 5 * PA_USEC_PER_MSEC;
// The mix is rendered in pieces of this length at most: a rewrite begins
// where a piece did (mixer.h rewind), so this is the most it may wait.
constexpr std::uint32_t kPiecesPerSecond = 400;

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
  const PulseContext* conn = nullptr;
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
  if (eol != 0) q->conn->signal();
}

// One sink by name; nullptr when absent or on any failure, which is logged.
std::shared_ptr<HostDevice> sink_by_name(PulseContext& conn, const PulseOptions& options,
                                         const std::string& name) {
  SinkQuery query;
  query.conn = &conn;
  PulseContext::Lock lock(conn);
  auto* op = pa_context_get_sink_info_by_name(conn.context(), name.c_str(), on_sink, &query);
  if (!conn.wait_operation(op, options.connect_timeout)) {
    core::logger(core::log_target::audio_devices)
        .warn("sound server: no answer about sink \"{}\" within {} ms", name, options.connect_timeout.count());
    return nullptr;
  }
  if (query.failed || query.found.empty()) {
    core::logger(core::log_target::audio_devices).info("sound server: no sink \"{}\" ({})", name, conn.last_error());
    return nullptr;
  }
  return query.found.front();
}

PulseOptions sanitized(PulseOptions options) {
  if (options.connect_timeout.count() <= 0) options.connect_timeout = Millis(5000);
  if (options.ready_timeout.count() <= 0) options.ready_timeout = Millis(5000);
  if (options.latency.count() <= 0) options.latency = Millis(30);
  if (options.latency_without_realtime.count() <= 0) options.latency_without_realtime = Millis(60);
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

// Whether a rendered buffer is silence in its sample format.
bool is_silence(const void* data, std::size_t bytes, SampleFormat format) {
  switch (format) {
    case SampleFormat::F32: {
      std::span<const float> s(static_cast<const float*>(data), bytes / sizeof(float));
      return std::ranges::all_of(s, [](float x) { return x == 0.0f; });
    }
    case SampleFormat::U8: {
      std::span<const std::uint8_t> s(static_cast<const std::uint8_t*>(data), bytes);
      return std::ranges::all_of(s, [](std::uint8_t x) { return x == 0x80; });
    }
    default: {
      std::span<const std::uint8_t> s(static_cast<const std::uint8_t*>(data), bytes);
      return std::ranges::all_of(s, [](std::uint8_t x) { return x == 0; });
    }
  }
}

class PulseStream final : public OutputStream {
 public:
  PulseStream(std::shared_ptr<PulseContext> conn, const PulseOptions& options, const StreamConfig& config,
              SampleFormat format, DataCallback data, ErrorCallback error)
      : conn_(std::move(conn)),
        options_(options),
        format_(format),
        sample_bytes_(sample_format_bytes(format)),
        frame_bytes_(sample_format_bytes(format) * config.channels),
        data_(std::move(data)),
        error_(std::move(error)) {}

  ~PulseStream() override {
    if (stream_ == nullptr) return;
    PulseContext::Lock lock(*conn_);
    if (timing_ != nullptr) {
      pa_operation_cancel(timing_);
      pa_operation_unref(timing_);
      timing_ = nullptr;
    }
    for (LeadCheck& check : lead_checks_) {
      if (check.op == nullptr) continue;
      pa_operation_cancel(check.op);
      pa_operation_unref(check.op);
      check.op = nullptr;
    }
    pa_stream_set_write_callback(stream_, nullptr, nullptr);
    pa_stream_set_state_callback(stream_, nullptr, nullptr);
    pa_stream_set_underflow_callback(stream_, nullptr, nullptr);
    pa_stream_disconnect(stream_);
    pa_stream_unref(stream_);
    stream_ = nullptr;
  }

  // With the lock held: creates and connects the stream (corked) on the
  // sink, with a target queue of `latency`.
  Status connect(const std::string& sink, const pa_sample_spec& spec, Millis latency) {
    spec_ = spec;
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
    latency_bytes_ = pa_usec_to_bytes(static_cast<pa_usec_t>(latency.count()) * PA_USEC_PER_MSEC, &spec);
    attr.tlength = static_cast<std::uint32_t>(latency_bytes_);
    // A stream that ran dry plays again as soon as the first piece written
    // after it is queued, not once the whole queue is full again: the
    // server's default waits for nearly the target queue, which at the
    // longer latency is silence the listener hears. What was written is
    // still played in order from where it stopped.
    attr.prebuf = static_cast<std::uint32_t>(pa_usec_to_bytes(kResumeAfter, &spec));
    attr.minreq = static_cast<std::uint32_t>(-1);
    attr.fragsize = static_cast<std::uint32_t>(-1);
    // A rewrite reads how much of the queue is still to play from the last
    // timing report, carried on by the clock.
    const auto flags = static_cast<pa_stream_flags_t>(PA_STREAM_ADJUST_LATENCY | PA_STREAM_DONT_MOVE |
                                                      PA_STREAM_START_CORKED | PA_STREAM_INTERPOLATE_TIMING);
    if (pa_stream_connect_playback(stream_, sink.c_str(), &attr, flags, nullptr, nullptr) < 0) {
      return core::fail("{}", conn_->last_error());
    }
    return core::ok();
  }

  Status play() override {
    PulseContext::Lock lock(*conn_);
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
      const PulseContext* conn;
      int success = 0;
    } result{conn_.get()};
    auto* op = pa_stream_cork(
        stream_, 0,
        [](pa_stream*, int success, void* user) {
          auto* r = static_cast<Result*>(user);
          r->success = success;
          r->conn->signal();
        },
        &result);
    if (!conn_->wait_operation(op, ready_timeout)) {
      return core::fail("the sound server did not start the stream within {} ms", ready_timeout.count());
    }
    if (!result.success) return core::fail("{}", conn_->last_error());
    return core::ok();
  }

  void set_rewind(std::function<std::size_t(std::size_t)> rewind) override {
    PulseContext::Lock lock(*conn_);
    rewind_ = std::move(rewind);
  }

  void set_idle_check(std::function<bool()> idle) override {
    PulseContext::Lock lock(*conn_);
    idle_ = std::move(idle);
  }

  void prompt() override {
    PulseContext::Lock lock(*conn_);
    if (!ready_ || error_reported_ || !rewind_) return;
    if (pa_stream_get_state(stream_) != PA_STREAM_READY) return;
    if (corked_) {
      if (!source_idle()) wake();
      return;
    }
    // What is still to play of the queue is rendered again, at once from a
    // recent timing report (one is asked for as the stream writes), else
    // once the server has answered (one question at a time: the answer
    // renders whatever has changed by then).
    if (timing_fresh()) {
      rewrite();
    } else {
      rewrite_waits_ = true;
      ask_timing();
    }
  }

  std::uint64_t underruns() const override { return underruns_.load(std::memory_order_relaxed); }
  std::uint64_t late_rewrites() const override { return late_rewrites_.load(std::memory_order_relaxed); }

 private:
  bool source_idle() const {
    try {
      return idle_ && idle_();
    } catch (...) {
      return false;
    }
  }

  // With the lock held: a stream whose queue holds only silence while no
  // cart is loaded is corked, so that an idle list costs nothing.
  void rest() {
    if (written_ - audible_until_ < 2 * static_cast<std::uint64_t>(latency_bytes_) || !source_idle()) return;
    if (pa_operation* op = pa_stream_cork(stream_, 1, nullptr, nullptr)) pa_operation_unref(op);
    corked_ = true;
  }

  // With the lock held: a corked stream drops its silence and starts again
  // with the mix written where the server reads next, then is uncorked: the
  // server plays it from the next frame it can, as it does a new stream, so
  // a cart started on an idle list is heard from its first frame at once.
  // No rewrite reaches back before it.
  void wake() {
    corked_ = false;
    if (pa_operation* op = pa_stream_flush(stream_, nullptr, nullptr)) pa_operation_unref(op);
    // The server starts a stream a few ms into what it was given: a lead of
    // silence takes that, not the cart's head.
    const std::size_t lead = pa_usec_to_bytes(kStartLead, &spec_) / frame_bytes_ * frame_bytes_;
    void* buffer = nullptr;
    std::size_t size = lead;
    if (pa_stream_begin_write(stream_, &buffer, &size) == 0 && buffer != nullptr && size >= lead) {
      std::memset(buffer, format_ == SampleFormat::U8 ? 0x80 : 0, lead);
      if (pa_stream_write(stream_, buffer, lead, nullptr, 0, PA_SEEK_RELATIVE) == 0) written_ += lead;
    } else if (buffer != nullptr) {
      pa_stream_cancel_write(stream_);
    }
    rewritable_from_ = written_;
    render_and_write(latency_bytes_, PA_SEEK_RELATIVE);
    if (pa_operation* op = pa_stream_cork(stream_, 0, nullptr, nullptr)) pa_operation_unref(op);
  }

  // With the lock held: renders up to `bytes` and writes them at `seek` and
  // `offset` (an offset only ever takes the write back over what was
  // written last); false when the stream would take nothing. Silence is
  // written like any audio, so that the queue always runs on from where the
  // mix stands and a start is rendered over it like any other change.
  bool render_and_write(std::size_t bytes, pa_seek_mode_t seek, std::int64_t offset = 0) {
    void* buffer = nullptr;
    std::size_t size = bytes;
    if (pa_stream_begin_write(stream_, &buffer, &size) < 0 || buffer == nullptr) return false;
    size = std::min(size, bytes);
    size -= size % frame_bytes_;
    if (size == 0) {
      pa_stream_cancel_write(stream_);
      return false;
    }
    auto* out = static_cast<unsigned char*>(buffer);
    try {
      const std::size_t piece = std::max<std::size_t>(1, spec_.rate / kPiecesPerSecond) * frame_bytes_;
      for (std::size_t at = 0; at < size; at += piece) data_(out + at, std::min(piece, size - at) / sample_bytes_);
    } catch (...) {
      std::memset(out, format_ == SampleFormat::U8 ? 0x80 : 0, size);
    }
    const bool silent = is_silence(buffer, size, format_);
    if (pa_stream_write(stream_, buffer, size, nullptr, offset, seek) < 0) return false;
    const std::uint64_t back = offset < 0 ? static_cast<std::uint64_t>(-offset) : 0;
    const std::uint64_t from = written_ - std::min(written_, back);
    written_ = from + size;
    audible_until_ = silent ? std::min(audible_until_, from) : written_;
    // The timing report is kept recent for a rewrite.
    if (rewind_ && pa_rtclock_now() - timing_at_ >= kTimingInterval) ask_timing();
    return true;
  }

  // With the lock held: a timing report came within the last kTimingFresh.
  bool timing_fresh() const { return timing_at_ != 0 && pa_rtclock_now() - timing_at_ < kTimingFresh; }

  // With the lock held: asks the server for a timing report, unless a
  // question is on its way.
  void ask_timing() {
    if (timing_ == nullptr) timing_ = pa_stream_update_timing_info(stream_, &PulseStream::on_timing, this);
  }

  // With the lock held: renders again what the server has queued and not
  // yet played, from kChangeLead ahead of the play position the timing
  // report gives, and writes it over what was written before. The mix goes
  // back to where it stood at that frame (mixer.h rewind), so the new audio
  // goes on from the old without a step, and the change is heard from its
  // first frame. A report older than the last write at the read pointer
  // says nothing of where the queue ends: a new one is asked for first.
  void rewrite() {
    if (!ready_ || error_reported_ || !rewind_) return;
    const pa_timing_info* timing = pa_stream_get_timing_info(stream_);
    if (timing == nullptr || timing->write_index_corrupt != 0) {
      rewrite_waits_ = true;
      ask_timing();
      return;
    }
    pa_usec_t unplayed = 0;
    int negative = 0;
    if (pa_stream_get_latency(stream_, &unplayed, &negative) < 0 || negative != 0) return;
    if (unplayed <= lead_) return;  // the next write is heard as soon
    const std::size_t asked = std::min<std::uint64_t>(pa_usec_to_bytes(unplayed - lead_, &spec_),
                                                      written_ - std::min(written_, rewritable_from_)) /
                              frame_bytes_;
    std::size_t frames = 0;
    try {
      frames = rewind_(asked);
    } catch (...) {
      return;
    }
    // The server's queue ends where it did: a first write over the frames
    // taken back, and more where the write buffer was shorter.
    const std::uint64_t end = written_;
    const std::size_t bytes = frames * frame_bytes_;
    const std::int64_t from = timing->write_index - static_cast<std::int64_t>(bytes);
    if (!render_and_write(bytes, PA_SEEK_RELATIVE, -static_cast<std::int64_t>(bytes))) return;
    while (written_ + frame_bytes_ <= end) {
      if (!render_and_write(static_cast<std::size_t>(end - written_), PA_SEEK_RELATIVE)) return;
    }
    // Where the play position stood when the rewrite arrived: the answer to
    // a question asked right after it (the server answers in order).
    for (LeadCheck& check : lead_checks_) {
      if (check.op != nullptr) continue;
      check = LeadCheck{this, pa_stream_update_timing_info(stream_, &PulseStream::on_lead_check, &check), from};
      break;
    }
  }

  static void on_lead_check(pa_stream*, int success, void* user) {
    auto* check = static_cast<LeadCheck*>(user);
    if (check->op != nullptr) pa_operation_unref(check->op);
    check->op = nullptr;
    if (success != 0) check->self->judge_lead(check->from);
  }

  // With the lock held, from a timing report asked for right after a
  // rewrite that began at `from`: whether it arrived in time, and the lead
  // for the next.
  void judge_lead(std::int64_t from) {
    const pa_timing_info* timing = pa_stream_get_timing_info(stream_);
    if (timing == nullptr || timing->read_index_corrupt != 0) return;
    const std::int64_t playing_at =
        timing->read_index - static_cast<std::int64_t>(pa_usec_to_bytes(timing->sink_usec, &spec_));
    // Within kCloseCall of the play position counts as late: the report
    // places the play position only as well as the sink tells its latency.
    const std::int64_t late =
        playing_at + static_cast<std::int64_t>(pa_usec_to_bytes(kCloseCall, &spec_)) - from;
    if (late > 0) {
      late_rewrites_.fetch_add(1, std::memory_order_relaxed);
      lead_ = std::min(kLongestLead, lead_ + pa_bytes_to_usec(static_cast<std::uint64_t>(late), &spec_) + kChangeLead);
    } else if (lead_ > kChangeLead) {
      lead_ = std::max(kChangeLead, lead_ - PA_USEC_PER_MSEC);
    }
  }

  static void on_timing(pa_stream*, int success, void* user) {
    auto* self = static_cast<PulseStream*>(user);
    if (self->timing_ != nullptr) {
      pa_operation_unref(self->timing_);
      self->timing_ = nullptr;
    }
    if (success == 0) return;
    self->timing_at_ = pa_rtclock_now();
    if (std::exchange(self->rewrite_waits_, false)) self->rewrite();
  }

  static void on_underflow(pa_stream*, void* user) {
    static_cast<PulseStream*>(user)->underruns_.fetch_add(1, std::memory_order_relaxed);
  }

  static void on_state(pa_stream* stream, void* user) {
    auto* self = static_cast<PulseStream*>(user);
    const auto state = pa_stream_get_state(stream);
    if ((state == PA_STREAM_FAILED || state == PA_STREAM_TERMINATED) && self->ready_ &&
        !self->error_reported_) {
      self->error_reported_ = true;
      try {
        const std::string text = state == PA_STREAM_FAILED ? self->conn_->last_error()
                                                           : std::string("stream terminated");
        if (self->error_) self->error_(text);
      } catch (...) {
      }
    }
    self->conn_->signal();
  }

  static void on_write(pa_stream*, std::size_t nbytes, void* user) {
    auto* self = static_cast<PulseStream*>(user);
    if (self->corked_) return;
    self->rest();
    if (self->corked_) return;
    while (nbytes >= self->frame_bytes_) {
      const std::size_t before = self->written_;
      if (!self->render_and_write(nbytes, PA_SEEK_RELATIVE)) return;
      nbytes -= std::min(nbytes, static_cast<std::size_t>(self->written_ - before));
    }
  }

  std::shared_ptr<PulseContext> conn_;
  pa_stream* stream_ = nullptr;
  const PulseOptions options_;
  const SampleFormat format_;
  const std::size_t sample_bytes_;
  const std::size_t frame_bytes_;
  DataCallback data_;
  ErrorCallback error_;
  std::function<std::size_t(std::size_t)> rewind_;  // touched with the loop lock held
  std::function<bool()> idle_;  // likewise
  std::atomic<std::uint64_t> underruns_{0};
  std::atomic<std::uint64_t> late_rewrites_{0};
  // Touched only with the loop lock held.
  bool ready_ = false;
  bool error_reported_ = false;
  std::uint64_t written_ = 0;        // bytes written so far
  std::uint64_t audible_until_ = 0;  // `written_` after the last write that was not silence
  std::uint64_t rewritable_from_ = 0;  // `written_` before which a rewrite never reaches
  std::size_t latency_bytes_ = 0;    // the latency the stream asked for
  bool corked_ = false;              // resting while idle (rest, wake)
  pa_operation* timing_ = nullptr;   // a timing question on its way
  pa_usec_t timing_at_ = 0;          // when the last timing report came (0: none yet)
  bool rewrite_waits_ = false;       // a rewrite waits for the report asked for
  pa_usec_t lead_ = kChangeLead;     // how far ahead of the play position a change lands
  // Questions asked right after a rewrite, each with the server's index of
  // its first byte; a rewrite that finds no free place is not judged.
  struct LeadCheck {
    PulseStream* self = nullptr;
    pa_operation* op = nullptr;
    std::int64_t from = 0;
  };
  std::array<LeadCheck, 8> lead_checks_{};
  pa_sample_spec spec_{};
};

}  // namespace

PulseHost::PulseHost(PulseOptions options) : options_(sanitized(std::move(options))) {}

Result<std::shared_ptr<PulseContext>> PulseHost::context() {
  std::lock_guard lock(mutex_);
  if (context_ && context_->usable()) return context_;
  // A connection the server dropped stays alive until its last stream is
  // released; new work goes to a new one.
  context_.reset();
  auto made = PulseContext::connect(options_);
  if (!made) {
    core::logger(core::log_target::audio_devices).warn("sound server: cannot connect: {}", made.error());
    return std::unexpected(made.error());
  }
  context_ = std::move(*made);
  return context_;
}

std::shared_ptr<HostDevice> PulseHost::default_output_device() {
  auto conn = context();
  if (!conn) return nullptr;
  struct Query {
    const PulseContext* conn;
    std::optional<std::string> sink;
  } query{conn->get(), std::nullopt};
  {
    PulseContext::Lock lock(**conn);
    auto* op = pa_context_get_server_info(
        (*conn)->context(),
        [](pa_context*, const pa_server_info* info, void* user) {
          auto* q = static_cast<Query*>(user);
          if (info != nullptr && info->default_sink_name != nullptr && *info->default_sink_name != 0) {
            q->sink = info->default_sink_name;
          }
          q->conn->signal();
        },
        &query);
    if (!(*conn)->wait_operation(op, options_.connect_timeout)) {
      core::logger(core::log_target::audio_devices)
          .warn("sound server: no server information within {} ms", options_.connect_timeout.count());
      return nullptr;
    }
  }
  if (!query.sink) {
    core::logger(core::log_target::audio_devices).warn("sound server: no default sink");
    return nullptr;
  }
  return sink_by_name(**conn, options_, *query.sink);
}

Result<std::vector<std::shared_ptr<HostDevice>>> PulseHost::output_devices() {
  auto conn = context();
  if (!conn) return core::fail("connect to the sound server: {}", conn.error());
  SinkQuery query;
  query.conn = conn->get();
  PulseContext::Lock lock(**conn);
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
  auto conn = context();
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
  auto conn = context();
  if (!conn) return core::fail("connect to the sound server: {}", conn.error());
  // A loop thread at normal priority serves every stream late now and then:
  // its streams get the longer queue.
  const auto scheduling = (*conn)->loop_scheduling(core::kRtkitTimeout + Millis(500));
  const Millis latency = scheduling && scheduling->realtime ? options_.latency : options_.latency_without_realtime;
  auto stream = std::make_unique<PulseStream>(*conn, options_, config, format, std::move(data), std::move(error));
  {
    PulseContext::Lock lock(**conn);
    if (auto connected = stream->connect(sink->sink(), spec, latency); !connected) {
      core::logger(core::log_target::audio_devices)
          .warn("sound server: cannot open a stream on \"{}\": {}", sink->sink(), connected.error());
      return std::unexpected(connected.error());
    }
  }
  return std::unique_ptr<OutputStream>(std::move(stream));
}

}  // namespace keltro::audio
