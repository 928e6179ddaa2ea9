// Many threads playing, stopping, fading, pre-loading and re-routing carts on
// 16 lists while the status pump runs: nothing deadlocks, and once everything
// is stopped no cart is left on air. KELTRO_SOAK_SECONDS sets the length (a
// few seconds by default; 60 for the full soak).

#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <random>
#include <set>
#include <thread>

#include "core/board/board_session.h"
#include "core/board/save_requests.h"
#include "playout_fixture.h"
#include "support/board_session.h"

namespace keltro::playout {
namespace {

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
// Sanitizers slow rendering down, so this flag switches off the check on the share of late renders
// and leaves the absolute limit on.
constexpr bool kInstrumentedBuild = true;
#else
constexpr bool kInstrumentedBuild = false;
#endif

// A cart's list is its number modulo kLists, so each list has 256 / 16 = 16 carts of its own and a
// cart never changes lists. With 16 threads drawing from the same 256 carts, operations on one
// cart do collide.
constexpr int kLists = 16;
constexpr int kThreads = 16;
constexpr int kCarts = 256;

// Keeps the board session's set of cards on air from cart-status events, as
// the command layer's sink does, and every cart's last state.
class OnAir {
 public:
  // The receiver is stored although nothing reads from it, so that the receiving end of the
  // channel does not go away when the constructor returns. It is an optional because it only
  // exists once the channel has been made in the body.
  OnAir() {
    auto [sender, receiver] = core::save_request_channel();
    session_ = core::session_new(std::move(sender));
    receiver_.emplace(std::move(receiver));
  }
  // The sink captures this, so the object must outlive every thread that sends to it. The workers
  // and the pump call it concurrently; mutex_ guards only last_, and the session is updated before
  // the lock is taken.
  PlayoutEventSink sink() {
    return make_playout_event_sink([this](PlayoutEvent event) {
      const auto* status = std::get_if<CartStatus>(&event);
      if (status == nullptr) return;
      if (status->state == "stopped") {
        session_->mark_card_stopped(status->cell_id, board_sink_);
      } else {
        session_->mark_card_playing(status->cell_id);
      }
      std::lock_guard lock(mutex_);
      last_[status->cell_id] = status->state;
    });
  }
  core::PlayingSet on_air() const {
    return keltro::test::cards_on_air(*session_);
  }
  std::map<std::string, std::string> last() const {
    std::lock_guard lock(mutex_);
    return last_;
  }

 private:
  std::shared_ptr<core::BoardSession> session_;
  std::optional<core::SaveRequestReceiver> receiver_;
  core::BoardEventSink board_sink_ = core::make_board_event_sink([](const core::BoardEvent&) {});
  mutable std::mutex mutex_;
  std::map<std::string, std::string> last_;
};

// atoi gives 0 for text that is no number, so unset, "abc", "0" and "-5" all mean 3 seconds, while
// "60" means 60.
int soak_seconds() {
  const char* text = std::getenv("KELTRO_SOAK_SECONDS");
  int seconds = text ? std::atoi(text) : 0;
  return seconds > 0 ? seconds : 3;
}

class PlayoutConcurrency : public testing::PlayoutTest {
 protected:
  // With the real-time clock the virtual cards render by themselves, so the audio callbacks
  // compete with the workers and the pump; the fixture's default clock moves only when a test
  // calls render.
  PlayoutConcurrency() : PlayoutTest(audio::VirtualClock::RealTime) {}
};

TEST_F(PlayoutConcurrency, SoakLeavesNothingOnAirAndNeverStalls) {
  // Starts at 2 because the fixture has already added card-a and card-b, which device_of gives to
  // lists 0 and 1. Each list thus has a card to itself.
  for (int i = 2; i < kLists; ++i) {
    host->add_device(audio::stereo_device("card-" + std::to_string(i), "Card " + std::to_string(i)));
  }
  auto device_of = [](int list) {
    if (list == 0) return std::string("virtual:card-a");
    if (list == 1) return std::string("virtual:card-b");
    return "virtual:card-" + std::to_string(list);
  };
  for (int list = 0; list < kLists; ++list) store_device("L" + std::to_string(list), device_of(list));
  // The lengths mix carts that end by themselves during the run with one of 8 s that outlasts the
  // default run and has to be stopped.
  const std::vector<std::string> files = {
      tone_file("short.wav", {.seconds = 0.2}), tone_file("mid.wav", {.sample_rate = 44100, .seconds = 0.8}),
      tone_file("long.wav", {.seconds = 8.0})};

  OnAir board;
  auto sink = board.sink();
  std::atomic<bool> stop_pump{false};
  std::thread pump([&] { status_pump_loop(state, sink, &stop_pump); });

  std::atomic<std::uint64_t> progress{0};
  std::atomic<bool> finished{false};
  // A deadlocked thread could never be joined, so a stall has to abort the process to be seen at
  // all. The counter stands still once the workers are done, yet the watchdog runs until finished
  // is set: the checks, the final stop and the pump's end must together fit into the same 10 s.
  std::thread watchdog([&] {
    std::uint64_t seen = progress.load();
    auto last_change = std::chrono::steady_clock::now();
    while (!finished) {
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
      const std::uint64_t now = progress.load();
      if (now != seen) {
        seen = now;
        last_change = std::chrono::steady_clock::now();
      } else if (std::chrono::steady_clock::now() - last_change > std::chrono::seconds(10)) {
        std::fprintf(stderr, "playout soak: no progress for 10 s — deadlock\n");
        std::abort();
      }
    }
  });

  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(soak_seconds());
  std::vector<std::thread> workers;
  for (int t = 0; t < kThreads; ++t) {
    workers.emplace_back([&, t] {
      // Fixed seeds, 1234 to 1249, give each thread the same sequence of draws in every run; only
      // the interleaving and the number of draws differ.
      std::mt19937 random(1234u + static_cast<unsigned>(t));
      while (std::chrono::steady_clock::now() < until) {
        const int cart = static_cast<int>(random() % kCarts);
        const std::string cart_id = "c" + std::to_string(cart);
        const std::string list_id = "L" + std::to_string(cart % kLists);
        const std::string& file = files[random() % files.size()];
        const unsigned op = random() % 100;
        // The limits are cumulative: 40 % plays, 20 % stops, 12 % fades, 10 % pre-loads, 6 % stops
        // of two carts, 4 % volume changes, 2 % stops of everything, 2 % device changes and 4 %
        // queries with dropped pre-loads.
        if (op < 40) {
          (void)state->cart_play(cart_id, list_id, file, 1000, sink);
        } else if (op < 60) {
          (void)state->cart_stop(cart_id, sink);
        } else if (op < 72) {
          (void)state->cart_fade(cart_id, 50.0f, sink);
        } else if (op < 82) {
          (void)state->preload_track(list_id, file, sink);
        } else if (op < 88) {
          (void)state->stop_carts({cart_id, "c" + std::to_string((cart + 1) % kCarts)}, sink);
        } else if (op < 92) {
          (void)state->set_list_volume(list_id, static_cast<float>(random() % 400) / 100.0f, false, sink);
        } else if (op < 94) {
          (void)state->cart_stop_all(sink);
        } else if (op < 96) {
          const int list = cart % kLists;
          // Left empty half the time, so the list switches between having no chosen device and
          // having its own card while its carts may be playing.
          std::optional<std::string> device;
          if (random() % 2 == 0) device = device_of(list);
          (void)state->set_list_audio_device(list_id, device, sink);
        } else {
          (void)state->is_cart_busy(cart_id);
          (void)state->drop_preloaded_tracks({file});
        }
        // Counted whether or not the operation succeeded: a refused one is no failure here, only
        // one that does not return.
        ++progress;
      }
    });
  }
  for (auto& worker : workers) worker.join();

  // No audio callback was held up by the refills, the status pump or the
  // operations that share its lock: scheduling noise of a loaded machine
  // aside, every render took well under half its 10 ms buffer.
  const auto engines = state->engines_snapshot();
  ASSERT_TRUE(engines);
  for (const auto& engine : *engines) {
    const audio::RenderFigures figures = engine->render_figures();
    EXPECT_LT(figures.longest_ns, 250'000'000u);
    // Instrumented builds render several times slower: only a held-up
    // callback counts there, not the share of late renders.
    if (!kInstrumentedBuild) {
      // At most one render in 50 may be late: 1000 renders allow 20. Multiplying avoids the
      // rounding of a division and lets an engine without renders pass.
      EXPECT_LE(figures.late_renders * 50, figures.renders)
          << figures.late_renders << " of " << figures.renders << " renders took over half their period";
    }
  }

  // The order matters: everything is stopped while the pump still runs, then the pump is joined so
  // that no event can arrive during the checks below, and the watchdog goes last so that it also
  // covers that join.
  ASSERT_TRUE(state->cart_stop_all(sink));
  stop_pump = true;
  pump.join();
  finished = true;
  watchdog.join();

  EXPECT_TRUE(board.on_air().empty()) << board.on_air().size() << " cart(s) still on air";
  // Catches a "playing" event delivered after a cart's "stopped", which would leave the front end
  // showing a silent cart as on air.
  for (const auto& [cart, last] : board.last()) EXPECT_EQ(last, "stopped") << cart;
  for (int cart = 0; cart < kCarts; ++cart) EXPECT_FALSE(state->is_cart_busy("c" + std::to_string(cart)));
}

}  // namespace
}  // namespace keltro::playout
