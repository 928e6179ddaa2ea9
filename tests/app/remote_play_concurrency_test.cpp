// Sixteen lists under fire: four senders send random PLAY, STOP and SELECT
// datagrams at 200 a second each over real UDP sockets to the listener the
// set-up step started, while the front-end's own commands (play, stop, fade,
// arm, advance, levels, pre-loads, board reloads, library replacements) run
// through the headless command host in the same process. A watchdog fails
// the run when nothing moves for 10 s. At the end, once everything has been
// stopped, nothing is on air and every remote start has its events.
//
// KELTRO_SOAK_SECONDS sets the length of the run (a few seconds by default).

#include <gtest/gtest.h>

#include <spdlog/sinks/base_sink.h>

#include <atomic>
#include <cstdlib>
#include <map>
#include <mutex>
#include <random>
#include <set>
#include <thread>

#include <fmt/format.h>

#include "app/host/command_host.h"
#include "app/host/loop_hold_failure.h"
#include "core/platform/log.h"
#include "remote/udp_peer.h"
#include "support/data_folder.h"
#include "support/eventually.h"
#include "support/wav_file.h"

namespace keltro::app {
namespace {

using nlohmann::json;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr int kLists = 16;
constexpr int kCardsPerList = 3;

std::chrono::seconds run_length() {
  const char* seconds = std::getenv("KELTRO_SOAK_SECONDS");
  const int value = seconds ? std::atoi(seconds) : 0;
  return std::chrono::seconds(value > 0 ? value : 4);
}

std::string card_id(int list, int card) { return fmt::format("l{}c{}", list, card); }

// Datagrams that mark the end of what was sent before them (one socket's
// datagrams are taken in the order they came): the random mix never selects
// a row past the fourth.
constexpr const char* kDrainedMarker = "SELECTA9";
constexpr const char* kStoppedMarker = "SELECTB9";

// Counts the hub's datagram lines ("udp: ...") and among them the markers,
// and every record that tells of a poisoned lock.
class HubLogCounter final : public spdlog::sinks::base_sink<std::mutex> {
 public:
  std::atomic<std::uint64_t> datagrams{0};
  std::atomic<std::uint64_t> drained_markers{0};
  std::atomic<std::uint64_t> stopped_markers{0};
  std::atomic<std::uint64_t> poisoned{0};

 protected:
  void sink_it_(const spdlog::details::log_msg& msg) override {
    const std::string_view text(msg.payload.data(), msg.payload.size());
    if (msg.level == spdlog::level::info && text.starts_with("udp: ")) ++datagrams;
    if (msg.level == spdlog::level::info && text == "udp: select list=1 row=9") ++drained_markers;
    if (msg.level == spdlog::level::info && text == "udp: select list=2 row=9") ++stopped_markers;
    if (text.find("poisoned") != std::string_view::npos) ++poisoned;
  }
  void flush_() override {}
};

// What the page would have seen, per cart, and the answers to its calls.
class PageRecord {
 public:
  void take(std::string_view line) {
    const json message = json::parse(line);
    std::lock_guard lock(mutex_);
    ++lines_;
    if (!message.contains("event")) {
      ++answers_[message["id"].get<std::uint64_t>()];
      return;
    }
    const std::string name = message["event"];
    const json& payload = message["payload"];
    if (name == "remote-play") {
      Cart& cart = carts_[payload["cellId"]];
      if (payload["error"].is_null()) {
        ++cart.remote_starts;
        cart.awaiting_start = true;
      } else {
        ++cart.remote_failures;
        cart.awaiting_start = false;
      }
    } else if (name == "cart-status") {
      Cart& cart = carts_[payload["cellId"]];
      cart.last_state = payload["state"];
      cart.played = cart.played || cart.last_state == "playing";
      cart.awaiting_start = false;
    }
  }

  struct Cart {
    std::uint64_t remote_starts = 0;
    std::uint64_t remote_failures = 0;
    bool awaiting_start = false;  // a remote start with no status or failure after it
    bool played = false;
    std::string last_state;
  };
  std::map<std::string, Cart> carts() const {
    std::lock_guard lock(mutex_);
    return carts_;
  }
  std::map<std::uint64_t, int> answers() const {
    std::lock_guard lock(mutex_);
    return answers_;
  }
  std::uint64_t lines() const {
    std::lock_guard lock(mutex_);
    return lines_;
  }
  std::size_t answered() const {
    std::lock_guard lock(mutex_);
    return answers_.size();
  }

 private:
  mutable std::mutex mutex_;
  std::uint64_t lines_ = 0;
  std::map<std::uint64_t, int> answers_;
  std::map<std::string, Cart> carts_;
};

// Fails the process when the run stops moving: while the senders run, the
// hub's datagram count and the page's lines must each grow within 10 s;
// winding down must end within 60 s. A deadlocked run cannot be unwound, so
// the failure ends the process.
class Watchdog {
 public:
  Watchdog(std::function<std::uint64_t()> datagrams, std::function<std::uint64_t()> lines)
      : thread_([this, datagrams = std::move(datagrams), lines = std::move(lines)] {
          std::uint64_t seen_datagrams = datagrams();
          std::uint64_t seen_lines = lines();
          auto datagram_at = Clock::now();
          auto line_at = Clock::now();
          while (!ended_) {
            std::this_thread::sleep_for(100ms);
            const auto now = Clock::now();
            if (auto d = datagrams(); d != seen_datagrams) seen_datagrams = d, datagram_at = now;
            if (auto l = lines(); l != seen_lines) seen_lines = l, line_at = now;
            if (!winding_down_ && (now - datagram_at > 10s || now - line_at > 10s)) {
              give_up(now - datagram_at > 10s ? "the hub took no datagram for 10 s"
                                              : "the page was sent nothing for 10 s");
            }
            if (winding_down_ && now - winding_since_.load() > 60s) give_up("winding down took over 60 s");
          }
        }) {}
  ~Watchdog() {
    ended_ = true;
    thread_.join();
  }
  void wind_down() {
    winding_since_ = Clock::now();
    winding_down_ = true;
  }

 private:
  [[noreturn]] static void give_up(const char* why) {
    ADD_FAILURE() << "watchdog: " << why;
    std::fflush(stdout);
    std::_Exit(1);
  }
  std::atomic<bool> ended_{false};
  std::atomic<bool> winding_down_{false};
  std::atomic<Clock::time_point> winding_since_{};
  std::thread thread_;
};

// The library: list n holds a short cart with auto-next, a long cart and a
// short one; the second cart of the last list names a missing file.
json soak_library(const std::string& short_tone, const std::string& long_tone) {
  json library = {{"columns", json::array()}, {"cards", json::array()}};
  for (int l = 0; l < kLists; ++l) {
    library["columns"].push_back({{"id", fmt::format("l{}", l)}, {"name", fmt::format("List {}", l + 1)}});
    for (int c = 0; c < kCardsPerList; ++c) {
      std::string file = c == 1 ? long_tone : short_tone;
      if (l == kLists - 1 && c == 1) file = "/nowhere/missing.wav";
      json card = {{"id", card_id(l, c)}, {"label", card_id(l, c)}, {"column", fmt::format("l{}", l)},
                   {"artist", ""}, {"filePath", file}, {"durationMs", c == 1 ? 3000 : 300},
                   {"position", 1000 * (c + 1)}};
      if (c == 0) card["autoNext"] = true;
      library["cards"].push_back(card);
    }
  }
  return library;
}

// One random datagram of the senders' mix; rows run one past the list.
std::string random_datagram(std::mt19937& random) {
  const char list = static_cast<char>('A' + random() % kLists);
  switch (random() % 3) {
    case 0: return fmt::format("PLAY{}", list);
    case 1: return fmt::format("STOP{}", list);
    default: return fmt::format("SELECT{}{}", list, 1 + random() % (kCardsPerList + 1));
  }
}

// One random call of the front-end's mix.
json random_call(std::uint64_t id, std::mt19937& random, const json& library) {
  const int l = static_cast<int>(random() % kLists);
  const json& card = library["cards"][static_cast<std::size_t>(l * kCardsPerList + random() % kCardsPerList)];
  const std::string list = card["column"];
  const auto call = [&](const char* cmd, json args) { return json{{"id", id}, {"cmd", cmd}, {"args", args}}; };
  switch (random() % 40) {
    case 0: return call("cart_stop_all", json::object());
    case 1: return call("board_load", json::object());
    case 2: return call("library_import", {{"text", library.dump()}, {"mode", "overwrite"}});
    case 3:
    case 4: return call("preload_track", {{"columnId", list}, {"path", card["filePath"]}});
    case 5:
    case 6: return call("set_list_volume", {{"listId", list}, {"volume", 0.5 + 0.1 * (random() % 5)}, {"persist", random() % 4 == 0}});
    case 7:
    case 8: return call("cart_fade", {{"cellId", card["id"]}, {"rampDbPerSec", 40}});
    case 9:
    case 10: return call("board_advance", {{"cellId", card["id"]}});
    default: break;
  }
  switch (random() % 3) {
    case 0:
      return call("cart_play", {{"cellId", card["id"]}, {"columnId", list}, {"filePath", card["filePath"]},
                                {"durationMs", card["durationMs"]}});
    case 1: return call("cart_stop", {{"cellId", card["id"]}});
    default: return call("board_arm", {{"columnId", list}, {"cardId", card["id"]}, {"force", false}});
  }
}

TEST(RemotePlayConcurrency, RandomDatagramsBesideTheFrontEndsCommandsLeaveNothingOnAir) {
  keltro::test::TempDataFolder data;
  std::filesystem::create_directories(data.dir);
  keltro::test::write_text(data.dir / "settings.json", R"({"udp": {"port": 0, "enabled": true}})");
  keltro::test::write_tone_wav(data.temp / "short.wav", keltro::test::Tone{.seconds = 0.3});
  keltro::test::write_tone_wav(data.temp / "long.wav", keltro::test::Tone{.seconds = 3.0});
  const json library = soak_library((data.temp / "short.wav").string(), (data.temp / "long.wav").string());
  keltro::test::write_text(data.dir / "library.json", library.dump());

  auto counter = std::make_shared<HubLogCounter>();
  core::add_log_sink(counter);
  PageRecord page;
  std::optional<Watchdog> watchdog;  // outlives the host: its shutdown is watched too
  {
    host::CommandHost host(host::timed_options(host::LoopWatch::kBusyLimit), [&](std::string_view line) { page.take(line); });
    const auto& hub = host.states().control;
    const auto& playout = host.states().audio->playout;
    const auto port = hub->udp_port();
    ASSERT_TRUE(port);
    std::uint64_t next_id = 0;
    host.submit(json{{"id", next_id++}, {"cmd", "board_load"}}.dump());
    host.finish();
    // Counted once the hub's worker is done with what the load asked of it:
    // while it works it holds a reference of its own.
    ASSERT_TRUE(keltro::test::eventually([&] { return hub->settled(); }));
    const long wiring_refs = hub->wiring().use_count();

    watchdog.emplace([&] { return counter->datagrams.load(); }, [&] { return page.lines(); });
    std::atomic<bool> done{false};
    std::vector<std::thread> senders;
    for (unsigned s = 0; s < 4; ++s) {
      senders.emplace_back([&, s] {
        keltro::test::UdpSender sender(*port);
        std::mt19937 random(s);
        auto next = Clock::now();
        while (!done) {
          sender.send(random_datagram(random));
          next += 5ms;  // 200 a second
          std::this_thread::sleep_until(next);
        }
      });
    }
    // The front-end: about a hundred calls a second, at most eight awaiting
    // their answers at a time, as a page awaiting its promises would.
    std::thread front_end([&] {
      std::mt19937 random(99);
      while (!done) {
        if (next_id - page.answered() < 8) host.submit(random_call(next_id++, random, library).dump());
        std::this_thread::sleep_for(10ms);
      }
    });

    std::this_thread::sleep_for(run_length());
    done = true;
    for (auto& sender : senders) sender.join();
    front_end.join();
    watchdog->wind_down();
    host.finish();
    // The listener works off what is still queued on its socket (sent again
    // while a full socket may have dropped it).
    keltro::test::UdpSender sender(*port);
    ASSERT_TRUE(keltro::test::eventually([&] {
      if (counter->drained_markers.load() > 0) return true;
      sender.send(kDrainedMarker);
      return keltro::test::eventually([&] { return counter->drained_markers.load() > 0; }, 1s);
    }, 30s));

    // Every remote start has ended one way or the other, and its thread too.
    auto any_starting = [&] {
      for (int l = 0; l < kLists; ++l) {
        for (int c = 0; c < kCardsPerList; ++c) {
          if (playout->is_cart_starting(card_id(l, c))) return true;
        }
      }
      return false;
    };
    ASSERT_TRUE(keltro::test::eventually([&] { return !any_starting() && hub->wiring().use_count() == wiring_refs; },
                                         30s));

    // Everything stopped: by the page's stop all and by a STOP for every list.
    host.submit(json{{"id", next_id++}, {"cmd", "cart_stop_all"}}.dump());
    host.finish();
    for (int l = 0; l < kLists; ++l) sender.send(fmt::format("STOP{}", static_cast<char>('A' + l)));
    sender.send(kStoppedMarker);
    ASSERT_TRUE(keltro::test::eventually([&] { return counter->stopped_markers.load() == 1; }));

    auto on_air = [&] {
      std::vector<std::string> busy;
      for (int l = 0; l < kLists; ++l) {
        for (int c = 0; c < kCardsPerList; ++c) {
          if (playout->is_cart_busy(card_id(l, c))) busy.push_back(card_id(l, c));
        }
      }
      return busy;
    };
    EXPECT_TRUE(keltro::test::eventually([&] { return on_air().empty() && hub->live_carts().empty(); }));
    std::this_thread::sleep_for(300ms);  // four status passes: nothing comes back on air
    EXPECT_EQ(on_air(), std::vector<std::string>{});
    EXPECT_TRUE(hub->live_carts().empty());
  }
  watchdog.reset();
  core::remove_log_sink(counter);

  // Every remote start was followed by its cart's status or by its failure,
  // and every cart that played was last reported stopped.
  std::uint64_t remote_starts = 0;
  for (const auto& [id, cart] : page.carts()) {
    remote_starts += cart.remote_starts;
    EXPECT_FALSE(cart.awaiting_start) << id;
    if (cart.played) {
      EXPECT_EQ(cart.last_state, "stopped") << id;
    }
  }
  std::uint64_t remote_failures = 0;
  for (const auto& [id, cart] : page.carts()) remote_failures += cart.remote_failures;
  std::printf("soak: %llu datagrams taken, %llu remote starts (%llu failed), %zu front-end calls answered\n",
              static_cast<unsigned long long>(counter->datagrams.load()),
              static_cast<unsigned long long>(remote_starts), static_cast<unsigned long long>(remote_failures),
              page.answers().size());
  EXPECT_GT(remote_starts, 0u);
  for (const auto& [id, count] : page.answers()) ASSERT_EQ(count, 1) << "id " << id;
  EXPECT_GT(page.answers().size(), 10u);
  EXPECT_EQ(counter->poisoned.load(), 0u);
}

}  // namespace
}  // namespace keltro::app
