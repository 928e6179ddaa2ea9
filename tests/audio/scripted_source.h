#pragma once
// A decode source that plays a script of packets, for driving the decode
// loop and the refill without real files. Each read may advance a manual
// clock.
#include <chrono>
#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "audio/decode/decode_source.h"
#include "audio/decode/decoder.h"
#include "core/platform/clock.h"

namespace keltro::audio::fake {

struct Step {
  enum Kind { audio, damaged, other_track, read_fail, decode_fail, end } kind;
  std::size_t frames = 1;
  std::size_t channels = 2;
  std::size_t repeat = 1;
};

// Plays a script of packets; each read may advance a manual clock.
class ScriptedSource final : public DecodeSource {
 public:
  ScriptedSource(std::vector<Step> steps, std::shared_ptr<core::ManualClock> clock,
                 std::chrono::nanoseconds per_read)
      : steps_(steps.begin(), steps.end()), clock_(std::move(clock)), per_read_(per_read) {}

  Read read_packet(std::string& error) override {
    if (clock_) clock_->advance(per_read_);
    if (steps_.empty()) return Read::end;
    current_ = steps_.front();
    if (--steps_.front().repeat == 0) steps_.pop_front();
    switch (current_.kind) {
      case Step::end: return Read::end;
      case Step::other_track: return Read::other_track;
      case Step::read_fail: error = "bad sync"; return Read::failed;
      default: return Read::packet;
    }
  }
  Decoded decode_packet(const BlockSink& sink, std::string& error) override {
    if (current_.kind == Step::damaged) return Decoded::damaged;
    if (current_.kind == Step::decode_fail) {
      error = "codec broke";
      return Decoded::failed;
    }
    block_.assign(current_.frames * current_.channels, 0.0f);
    for (std::size_t i = 0; i < block_.size(); ++i) block_[i] = static_cast<float>(i % current_.channels + 1);
    sink(block_, current_.channels);
    return Decoded::ok;
  }
  void drain(const BlockSink&) override {}

 private:
  std::deque<Step> steps_;
  Step current_{Step::end};
  std::vector<float> block_;
  std::shared_ptr<core::ManualClock> clock_;
  std::chrono::nanoseconds per_read_;
};

// A decode state over a script; the path is "f.mp3", the rate 48000.
inline DecodeState scripted(std::vector<Step> steps, std::shared_ptr<core::ManualClock> clock = nullptr,
                            std::chrono::nanoseconds per_read = std::chrono::nanoseconds(0)) {
  auto source = std::make_unique<ScriptedSource>(std::move(steps), clock, per_read);
  return DecodeState("f.mp3", 48000, std::move(source),
                     clock ? std::shared_ptr<const core::Clock>(clock) : core::system_clock());
}

}  // namespace keltro::audio::fake
