#include "support/reference_mix.h"

#include <algorithm>
#include <cmath>
#include <string>

#include "support/wav_writer.h"

namespace keltro::test {
namespace {


constexpr std::uint32_t kRate = kMixRate;
// How far the recording may stand off the offline mix: float rounding of
// ramps and fades, a fade's end, which the mixer takes at the end of a
// render (the gain is then below 0.001), and a ramp's first frame or two
// heard late on a loaded machine. A step of a level change by 0.02 or more
// on these signals, a cut or a skip stands off by more.
constexpr float kTolerance = 1.5e-3f;
// A difference this large shows that an operation has taken effect.
constexpr float kNoticed = 2e-4f;
// The first frame of a change may be this far before the frame where it is
// first noticed (a fade, a small level move start gently).
constexpr std::size_t kSearch = kRate / 100;


// A ramp codes its position: left a saw of 4096 frames, right falling over
// the whole cart; a tone is 1 kHz, sine left and cosine right, falling
// slowly in level so that no stretch of it repeats. No frame is 0 on both
// channels, so a change shows at its first frame.
std::vector<float> make_signal(Signal signal, double seconds) {
  const auto frames = static_cast<std::size_t>(seconds * kRate);
  std::vector<float> out(frames * 2);
  for (std::size_t i = 0; i < frames; ++i) {
    if (signal == Signal::Ramp) {
      out[2 * i] = 0.1f + 0.2f * static_cast<float>(i % 4096) / 4096.0f;
      out[2 * i + 1] = -(0.1f + 0.2f * static_cast<float>(i) / static_cast<float>(frames));
    } else {
      const double w = 2.0 * M_PI * 1000.0 * static_cast<double>(i) / kRate;
      const double level = 0.3 - 0.15 * static_cast<double>(i) / static_cast<double>(frames);
      out[2 * i] = static_cast<float>(level * std::sin(w));
      out[2 * i + 1] = static_cast<float>(level * std::cos(w));
    }
  }
  return out;
}






// The offline mix, frame by frame, as the mixer makes it: carts summed with
// their fades, the master gain ramped by the same one-pole step and jumping
// to its target while nothing plays, limited to full scale.
struct OfflineMix {
  struct Cart {
    const std::vector<float>* samples = nullptr;
    std::size_t position = 0;
    std::optional<double> fade;
    double multiplier = 1.0;
  };
  std::map<std::string, Cart> carts;
  float current = 1.0f;
  float target = 1.0f;
  float coefficient = 1.0f - std::exp(-1.0f / (static_cast<float>(kRate) * 0.003f));

  void apply(const Op& op, const Signals& signals) {
    switch (op.kind) {
      case Op::Play: carts[op.cart] = Cart{&signals.at(op.cart), 0, std::nullopt, 1.0}; break;
      case Op::Stop: carts.erase(op.cart); break;
      case Op::Fade:
        if (auto it = carts.find(op.cart); it != carts.end() && !it->second.fade) {
          it->second.fade = 1.0;
          it->second.multiplier = std::pow(10.0, static_cast<double>(op.value) / (kRate * -20.0));
        }
        break;
      case Op::Gain: target = op.value; break;
      case Op::AfterEnd: break;
    }
  }

  void next(float& l, float& r) {
    l = r = 0.0f;
    bool played = false;
    for (auto it = carts.begin(); it != carts.end();) {
      Cart& cart = it->second;
      if (cart.position + 2 > cart.samples->size() || (cart.fade && *cart.fade <= 0.001)) {
        it = carts.erase(it);
        continue;
      }
      const float g = cart.fade ? static_cast<float>(*cart.fade) : 1.0f;
      if (cart.fade) *cart.fade *= cart.multiplier;
      l += (*cart.samples)[cart.position] * g;
      r += (*cart.samples)[cart.position + 1] * g;
      cart.position += 2;
      played = true;
      ++it;
    }
    if (!played) {
      current = target;
      return;
    }
    if (std::fabs(target - current) < 0.00001f) {
      current = target;
    } else {
      const float step = current + (target - current) * coefficient;
      current = step == current ? target : step;
    }
    l = std::clamp(l * current, -1.0f, 1.0f);
    r = std::clamp(r * current, -1.0f, 1.0f);
  }
};

float off_by(const std::vector<float>& recorded, std::size_t frame, float l, float r) {
  return std::max(std::fabs(recorded[2 * frame] - l), std::fabs(recorded[2 * frame + 1] - r));
}

// The frame at which each operation took effect in the recording: the
// first frame where the recording leaves the offline mix of the operations
// before it, moved back to where the offline mix with the operation fits
// the recording best. npos: never (no audible effect). With `gaps`, a run
// of 1 ms or more of silence where the offline mix has sound, after which
// the recording goes on with sound exactly as the whole mix does where it
// stopped or a little further on, is a stream that ran dry (a dropout of a
// loaded machine, which the benchmarks count); so is a skip of the whole
// mix by up to 50 ms with no silence (a piece lost under load). No fault of
// the mix moves every cart and the ramp as one. The silence is taken out of
// the recording, the mix goes on from there, and the dropout is listed in
// `dropouts`. A tail cut short is no dropout: nothing sounds after it.

std::vector<std::size_t> effect_frames(std::vector<float>& recorded, const std::vector<Op>& ops,
                                       const Signals& signals, Dropouts* dropouts) {
  std::size_t frames = recorded.size() / 2;
  std::vector<std::size_t> at(ops.size(), std::string::npos);
  OfflineMix mix;  // the operations before the one looked for, at frame `from`
  std::size_t from = 0;
  auto silent = [&](std::size_t f) { return recorded[2 * f] == 0.0f && recorded[2 * f + 1] == 0.0f; };
  // One pass more after the last operation: the stretches after its effect.
  for (std::size_t k = 0; k <= ops.size(); ++k) {
    OfflineMix probe = mix;
    std::size_t noticed = from;
    float l = 0, r = 0;
    while (noticed < frames) {
      const OfflineMix before = probe;
      probe.next(l, r);
      if (off_by(recorded, noticed, l, r) <= kNoticed) {
        ++noticed;
        continue;
      }
      std::size_t run = 0;
      if (dropouts == nullptr) break;
      while (noticed + run < frames && silent(noticed + run)) ++run;
      // Where the mix goes on after the silence (if any): where it stopped,
      // or further on, by up to the silence and 50 ms more.
      std::optional<OfflineMix> resumed;
      std::size_t skipped = 0;
      if (noticed + run + kSearch < frames) {
        OfflineMix at = before;
        double best = 0;
        for (std::size_t skip = 0; skip <= run + kRate / 20; ++skip) {
          OfflineMix after = at;
          bool same = skip > 0 || run >= kRate / 1000;
          bool sound = false;
          double error = 0;
          for (std::size_t f = noticed + run; same && f < noticed + run + kSearch; ++f) {
            after.next(l, r);
            const double d = off_by(recorded, f, l, r);
            same = d <= kTolerance;
            error += d * d;
            sound = sound || std::fabs(l) > kNoticed || std::fabs(r) > kNoticed;
          }
          if (same && sound && (!resumed || error < best)) {
            resumed = at;
            skipped = skip;
            best = error;
          }
          at.next(l, r);
        }
      }
      if (!resumed) break;
      recorded.erase(recorded.begin() + static_cast<std::ptrdiff_t>(2 * noticed),
                     recorded.begin() + static_cast<std::ptrdiff_t>(2 * (noticed + run)));
      frames -= run;
      (*dropouts)[noticed] = skipped;
      probe = *resumed;
    }
    if (k == ops.size()) break;
    if (noticed == frames) continue;  // never heard: the state stays as it is
    const std::size_t earliest = noticed > from + kSearch ? noticed - kSearch : from;
    for (std::size_t f = from; f < earliest; ++f) mix.next(l, r);
    from = earliest;
    const std::size_t until = std::min(frames, noticed + kSearch);
    std::size_t best = noticed;
    double best_error = -1;
    for (std::size_t candidate = earliest; candidate <= noticed; ++candidate) {
      OfflineMix trial = mix;
      double error = 0;
      for (std::size_t f = earliest; f < until; ++f) {
        if (f == candidate) trial.apply(ops[k], signals);
        trial.next(l, r);
        const double d = off_by(recorded, f, l, r);
        error += d * d;
      }
      if (best_error < 0 || error < best_error) {
        best_error = error;
        best = candidate;
      }
    }
    for (std::size_t f = from; f < best; ++f) mix.next(l, r);
    mix.apply(ops[k], signals);
    from = best;
    at[k] = best;
  }
  return at;
}

Op play(double ms, std::string cart, Signal signal, double seconds) {
  return {Op::Play, ms, std::move(cart), signal, seconds, 0};
}
Op stop(double ms, std::string cart) { return {Op::Stop, ms, std::move(cart), Signal::Ramp, 0, 0}; }
Op fade(double ms, std::string cart, float db_per_second) {
  return {Op::Fade, ms, std::move(cart), Signal::Ramp, 0, db_per_second};
}
Op gain(double ms, float value) { return {Op::Gain, ms, {}, Signal::Ramp, 0, value}; }
// Waits until the cart has ended and a status poll has taken it off.
Op after_end(std::string cart) { return {Op::AfterEnd, 0, std::move(cart), Signal::Ramp, 0, 0}; }

}  // namespace

std::vector<Sequence> reference_sequences() {
  std::vector<Sequence> all;
  all.push_back({"level moves while a tone plays",
                 {play(0, "t", Signal::Tone, 1.0), gain(150, 0.5f), gain(120, 1.0f), gain(120, 0.98f),
                  gain(100, 0.02f), gain(100, 1.0f)}});
  Sequence drag{"a fader dragged while a ramp plays", {play(0, "r", Signal::Ramp, 1.0)}};
  for (int k = 0; k < 21; ++k) drag.ops.push_back(gain(k == 0 ? 150 : 10, 0.5f + 0.025f * static_cast<float>(k)));
  all.push_back(drag);
  all.push_back({"mute and unmute", {play(0, "r", Signal::Ramp, 1.0), gain(200, 0.0f), gain(200, 1.0f)}});
  all.push_back({"a start beside a playing tone", {play(0, "t", Signal::Tone, 0.8), play(200, "r", Signal::Ramp, 0.3)}});
  for (double ms : {2.0, 5.0, 10.0, 20.0}) {
    all.push_back({"two starts " + std::to_string(static_cast<int>(ms)) + " ms apart on an idle list",
                   {play(0, "a", Signal::Ramp, 0.5), play(ms, "b", Signal::Ramp, 0.3)}});
  }
  all.push_back({"a stop beside a playing tone",
                 {play(0, "t", Signal::Tone, 0.8), play(150, "r", Signal::Ramp, 0.5), stop(150, "r")}});
  all.push_back({"a fade beside a playing tone",
                 {play(0, "t", Signal::Tone, 0.8), play(150, "r", Signal::Ramp, 0.5), fade(100, "r", 50.0f)}});
  all.push_back({"a level move at a cart's end", {play(0, "r", Signal::Ramp, 0.3), after_end("r"), gain(0, 0.5f)}});
  all.push_back({"a cart that ends during a rewrite",
                 {play(0, "t", Signal::Tone, 0.8), play(100, "r", Signal::Ramp, 0.2), gain(170, 0.7f)}});
  return all;
}

// Compares the recording with the offline mix of the operations at the
// frames where they took effect; answers what differs, or nothing.
// Dropouts of a loaded machine are taken out first when `dropouts` is
// given (effect_frames).
std::optional<std::string> differs_from_offline_mix(std::vector<float> recorded, const std::vector<Op>& ops,
                                                    const Signals& signals, Dropouts* dropouts) {
  const auto at = effect_frames(recorded, ops, signals, dropouts);
  std::string effects;
  std::optional<std::size_t> first;
  for (std::size_t k = 0; k < ops.size(); ++k) {
    if (at[k] == std::string::npos) continue;
    if (!first) first = at[k];
    effects += " op " + std::to_string(k) + " at +" + std::to_string(at[k] - *first);
  }
  OfflineMix mix;
  std::size_t next_op = 0;
  float l = 0, r = 0;
  for (std::size_t f = 0; f < recorded.size() / 2; ++f) {
    if (dropouts != nullptr) {
      if (auto it = dropouts->find(f); it != dropouts->end()) {
        for (std::size_t skip = 0; skip < it->second; ++skip) mix.next(l, r);
      }
    }
    for (; next_op < ops.size() && (at[next_op] == std::string::npos || at[next_op] <= f); ++next_op) {
      if (at[next_op] == f) mix.apply(ops[next_op], signals);
    }
    mix.next(l, r);
    if (off_by(recorded, f, l, r) > kTolerance) {
      std::size_t silent = 0;
      while (f + silent < recorded.size() / 2 && recorded[2 * (f + silent)] == 0.0f &&
             recorded[2 * (f + silent) + 1] == 0.0f) {
        ++silent;
      }
      return "differs at +" + std::to_string(f - first.value_or(0)) + ": offline " + std::to_string(l) + "/" +
             std::to_string(r) + ", recorded " + std::to_string(recorded[2 * f]) + "/" +
             std::to_string(recorded[2 * f + 1]) + " (" + std::to_string(silent) +
             " frames of silence from there); taking effect at:" + effects;
    }
  }
  if (!first) return "nothing was heard";
  return std::nullopt;
}

// The carts of a sequence as WAV files (32-bit float, so decoding gives the
// offline mix's samples back exactly).
Signals write_carts(const Sequence& sequence, const std::filesystem::path& dir, std::map<std::string, std::string>& paths) {
  Signals signals;
  for (const Op& op : sequence.ops) {
    if (op.kind != Op::Play) continue;
    signals[op.cart] = make_signal(op.signal, op.seconds);
    paths[op.cart] = (dir / (op.cart + ".wav")).string();
    test::write_wav(paths[op.cart], {kRate, 2, test::WavSample::f32}, signals[op.cart]);
  }
  return signals;
}

core::Status perform(audio::AudioEngine& engine, const Sequence& sequence,
                     const std::map<std::string, std::string>& paths, const std::function<void(double)>& wait,
                     const std::function<void(const std::string&)>& wait_for_end) {
  for (const Op& op : sequence.ops) {
    if (op.after_ms > 0) wait(op.after_ms);
    switch (op.kind) {
      case Op::Play: {
        auto played = engine.play(op.cart, paths.at(op.cart), static_cast<std::uint64_t>(op.seconds * 1000), 7.0,
                                  false, -40.0f);
        if (!played) return std::unexpected(played.error());
        if (!*played) return core::fail("{}: not started", op.cart);
        break;
      }
      case Op::Stop: engine.stop(op.cart); break;
      case Op::Fade: engine.fade_out(op.cart, op.value); break;
      case Op::Gain: engine.set_master_gain(op.value); break;
      case Op::AfterEnd: wait_for_end(op.cart); break;
    }
  }
  return core::ok();
}

core::Status preload(audio::AudioEngine& engine, const std::map<std::string, std::string>& paths) {
  for (const auto& [cart, path] : paths) {
    if (auto loaded = engine.preload(path, 7.0, false, -40.0f); !loaded) return loaded;
  }
  return core::ok();
}

}  // namespace keltro::test
