/*
 * Finds out when a sink sounds and when it is quiet, as times on the steady clock. The constructor
 * opens the timed recording only once the sink is in step, then starts a thread that reads
 * fragments and adds one time for each to either the loud or the quiet list. The queries search
 * these lists under the mutex the thread takes to append, so they answer from what has been read
 * so far and do not wait for more.
 */
#include "support/timed_monitor.h"

#include <pulse/error.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <string_view>

#include "support/eventually.h"
#include "support/pulse_tools.h"

namespace keltro::test {

namespace {

// A field of the named sink's "latency" in the server's listing, in
// microseconds; nothing when it cannot be read.
std::optional<double> sink_latency_us(const std::string& sink, std::string_view field) {
  const auto listed = run_capture_output({"pactl", "--format=json", "list", "sinks"});
  if (!listed) return std::nullopt;
  // The search is textual: it relies on a listing without spaces around the colons, and on the
  // name standing before its own sink's latency.
  const auto named = listed->find("\"name\":\"" + sink + "\"");
  if (named == std::string::npos) return std::nullopt;
  const auto latency = listed->find("\"latency\":{", named);
  if (latency == std::string::npos) return std::nullopt;
  const std::string key = "\"" + std::string(field) + "\":";
  const auto value = listed->find(key, latency);
  if (value == std::string::npos) return std::nullopt;
  return std::strtod(listed->c_str() + value + key.size(), nullptr);
}

// Whether the sink renders no more than 50 ms ahead of the clock, at a
// latency a client asked for.
bool sink_in_step(const std::string& sink) {
  const auto configured = sink_latency_us(sink, "configured");
  const auto actual = sink_latency_us(sink, "actual");
  return configured && actual && *configured <= 50'000.0 && *actual <= 50'000.0;
}

pa_simple* open_recording(const std::string& source) {
  pa_sample_spec spec{PA_SAMPLE_FLOAT32NE, 48000, 2};
  pa_buffer_attr attr{};
  // -1 leaves the maximum length to the server; fragsize asks for 5 ms, which is 240 frames of 8
  // bytes, or 1920 bytes.
  attr.maxlength = static_cast<std::uint32_t>(-1);
  attr.fragsize = static_cast<std::uint32_t>(pa_usec_to_bytes(5000, &spec));
  int error = 0;
  return pa_simple_new(nullptr, "keltro-test-monitor", PA_STREAM_RECORD, source.c_str(), "monitor", &spec,
                       nullptr, &attr, &error);
}

}  // namespace

TimedMonitor::TimedMonitor(const std::string& sink) {
  const std::string source = sink + ".monitor";
  // Asks the sink for a short latency and holds it while the clock catches up.
  pa_simple* keeper = open_recording(source);
  if (keeper == nullptr) return;
  const bool in_step = eventually([&] { return sink_in_step(sink); }, std::chrono::seconds(5));
  if (in_step) simple_ = open_recording(source);
  // Freed only after the second recording was opened, so that a client asking for the short
  // latency is there throughout. If the sink did not get in step, simple_ stays null and no thread
  // starts.
  pa_simple_free(keeper);
  if (simple_ == nullptr) return;
  thread_ = std::thread([this] { run(); });
}

TimedMonitor::~TimedMonitor() {
  // run() sees the flag once its current read returns; the stream may be freed only after the
  // join, as the thread reads from it.
  stop_ = true;
  if (thread_.joinable()) thread_.join();
  if (simple_ != nullptr) pa_simple_free(simple_);
}

std::optional<TimedMonitor::Clock::time_point> TimedMonitor::first_loud_after(Clock::time_point after) {
  std::lock_guard lock(mutex_);
  for (const auto& at : loud_) {
    if (at >= after) return at;
  }
  return std::nullopt;
}

std::optional<TimedMonitor::Clock::time_point> TimedMonitor::first_quiet_after(Clock::time_point after) {
  std::lock_guard lock(mutex_);
  for (const auto& at : quiet_) {
    if (at >= after) return at;
  }
  return std::nullopt;
}

void TimedMonitor::run() {
  std::vector<float> buffer(240 * 2);  // 5 ms
  while (!stop_) {
    int error = 0;
    if (pa_simple_read(simple_, buffer.data(), buffer.size() * sizeof(float), &error) < 0) return;
    const auto now = Clock::now();
    const pa_usec_t latency = pa_simple_get_latency(simple_, &error);
    // The last sample read was played `latency` ago, the others before it.
    const auto last = now - std::chrono::microseconds(latency);
    // The index counts floats, two to a frame: index 0 of 480 lies 479 / 2 = 239 frames before the
    // last, so 4979 microseconds earlier.
    const auto played = [&](std::size_t i) {
      const auto frames_before_last = static_cast<long>((buffer.size() - 1 - i) / 2);
      return last - std::chrono::microseconds(frames_before_last * 1'000'000 / 48000);
    };
    const auto loud = std::ranges::find_if(buffer, [](float x) { return std::fabs(x) > 0.05f; });
    // Taken only after the blocking read, so that queries are not held up while a fragment
    // arrives.
    std::lock_guard lock(mutex_);
    if (loud != buffer.end()) {
      loud_.push_back(played(static_cast<std::size_t>(loud - buffer.begin())));
    } else {
      quiet_.push_back(played(0));
    }
  }
}

}  // namespace keltro::test
