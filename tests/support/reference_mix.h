#pragma once
// A check that a device plays exactly the mix: scripted starts, stops, fades
// and level moves on an engine, and what the device played compared sample
// by sample with an offline mix of the same carts and operations, each
// taken at the frame where the recording shows it took effect. The carts
// are position-coded ramps and 1 kHz tones, made so that a step of a level
// change, a cut, a skip or a repeat leaves the offline mix at once.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "audio/playback/engine.h"

namespace keltro::test {

inline constexpr std::uint32_t kMixRate = 48000;

enum class Signal { Ramp, Tone };

struct Op {
  enum Kind { Play, Stop, Fade, Gain, AfterEnd } kind = Play;
  double after_ms = 0;  // after the operation before it
  std::string cart;
  Signal signal = Signal::Ramp;
  double seconds = 0;
  float value = 0;  // the gain, or the fade's dB per second
};

struct Sequence {
  std::string name;
  std::vector<Op> ops;
};

// Fader drags and single level moves while a cart plays, mute and unmute,
// a start beside a playing cart, two starts 2 to 20 ms apart on an idle
// list, a stop and a fade beside a playing cart, a level move at a cart's
// end (once the status poll took it off), a cart that ends during a rewrite.
std::vector<Sequence> reference_sequences();

// The samples of each cart, by cart id.
using Signals = std::map<std::string, std::vector<float>>;
// Dropouts taken out of a recording: at which frame (after any silence was
// taken out) the mix went on how many frames further.
using Dropouts = std::map<std::size_t, std::size_t>;

// Writes the sequence's carts as 32-bit float WAV files into `dir` (their
// paths by cart id into `paths`) and answers their samples.
Signals write_carts(const Sequence& sequence, const std::filesystem::path& dir,
                    std::map<std::string, std::string>& paths);

// Compares a recording (stereo at kMixRate, from before the first
// operation) with the offline mix; answers what differs, or nothing. With
// `dropouts`, stretches where a loaded machine let the stream run dry or
// lost a piece of it (the whole mix goes on as one, a little further on)
// are taken out first and listed.
std::optional<std::string> differs_from_offline_mix(std::vector<float> recorded, const std::vector<Op>& ops,
                                                    const Signals& signals, Dropouts* dropouts = nullptr);

// Runs the operations on the engine: `wait` lets the given milliseconds
// pass, `wait_for_end` until the cart has ended and been taken off.
core::Status perform(audio::AudioEngine& engine, const Sequence& sequence,
                     const std::map<std::string, std::string>& paths, const std::function<void(double)>& wait,
                     const std::function<void(const std::string&)>& wait_for_end);

// Pre-loads every cart, so that the starts take no decoding.
core::Status preload(audio::AudioEngine& engine, const std::map<std::string, std::string>& paths);

}  // namespace keltro::test
