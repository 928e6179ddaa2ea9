// Remote fader levels end to end: real WebSocket clients and real datagrams
// against the command host as the program sets itself up (the playout on
// the virtual sound host with its real-time clock). What the front-end is
// told (volume events), what reaches settings.json (each save counted as it
// happens) and what a subscribed client is pushed, with their cadence.

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <csignal>
#include <filesystem>
#include <map>
#include <mutex>
#include <set>
#include <thread>

#include <fmt/format.h>

#include "app/remote_host.h"
#include "support/eventually.h"
#include "remote/udp_peer.h"
#include "ws_test_client.h"

namespace keltro::app {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;
using test::Clock;
using test::level_db;
using test::write_of_volume;

constexpr const char* kFaders = "/audio/mixers/0/faders";

std::unique_ptr<keltro::test::WsTestClient> authenticated(std::uint16_t port) {
  auto client = keltro::test::WsTestClient::connect("127.0.0.1", port);
  if (!client) return nullptr;
  auto reply = client->request(R"({"method":"auth","token":"secret","msgID":"auth"})");
  if (!reply || json::parse(*reply)["success"] != true) return nullptr;
  return client;
}

std::string fader_write(const std::string& fader, const std::string& leaf, const std::string& payload, int msg) {
  return R"({"method":"set","path":"/audio/mixers/0/faders/)" + fader + "/" + leaf + R"(","payload":)" + payload +
         R"(,"msgID":)" + std::to_string(msg) + "}";
}

// One update pushed to a subscriber, with when it arrived.
struct Push {
  Clock::time_point at;
  json faders;  // the payload under audio/mixers/0/faders
};

// A client subscribed to one path that keeps every update on its own
// thread until none came for `quiet` (a timed-out read ends the connection).
class Subscriber {
 public:
  Subscriber(std::uint16_t port, const std::string& path, std::chrono::milliseconds quiet) {
    client_ = keltro::test::WsTestClient::connect("127.0.0.1", port);
    if (!client_) return;
    client_->send(R"({"method":"subscribe","path":")" + path + R"(","msgID":"sub"})");
    // An update may come before the reply: the subscription is in force first.
    while (auto message = client_->receive()) {
      json parsed = json::parse(*message);
      if (parsed.contains("msgID")) {
        subscribed_ = parsed["success"] == true;
        break;
      }
      keep(parsed);
    }
    thread_ = std::thread([this, quiet] {
      while (auto message = client_->receive(quiet)) keep(json::parse(*message));
    });
  }
  ~Subscriber() {
    if (thread_.joinable()) thread_.join();
  }
  bool subscribed() const { return subscribed_; }
  std::size_t count() {
    std::lock_guard lock(mutex_);
    return pushes_.size();
  }
  // The pushes so far.
  std::vector<Push> pushes() {
    std::lock_guard lock(mutex_);
    return pushes_;
  }
  // Every push, once the client has been quiet long enough to end.
  std::vector<Push> finish() {
    if (thread_.joinable()) thread_.join();
    return pushes_;
  }

 private:
  void keep(const json& update) {
    std::lock_guard lock(mutex_);
    pushes_.push_back(Push{Clock::now(), update["payload"]["audio"]["mixers"]["0"]["faders"]});
  }

  std::unique_ptr<keltro::test::WsTestClient> client_;
  bool subscribed_ = false;
  std::mutex mutex_;
  std::vector<Push> pushes_;
  std::thread thread_;
};

// Fader levels written round-robin over faders 1..`faders` at `per_second`,
// each waiting for its reply; write k carries level_db(first + k).
struct LevelRun {
  struct Sent {
    std::uint32_t fader;
    int k;
    Clock::time_point at;
  };
  std::vector<Sent> sent;
  int refused = 0;

  void run(keltro::test::WsTestClient& client, std::uint32_t faders, int per_second, std::chrono::milliseconds length,
           int first = 0, const std::function<void()>& halfway = nullptr) {
    const auto start = Clock::now();
    const int total = static_cast<int>(per_second * length.count() / 1000);
    for (int i = 0; i < total; ++i) {
      std::this_thread::sleep_until(start + std::chrono::microseconds(1'000'000LL * i / per_second));
      if (halfway && i == total / 2) halfway();
      const std::uint32_t fader = 1 + static_cast<std::uint32_t>(i) % faders;
      const int k = first + i;
      auto reply = client.request(fader_write(std::to_string(fader), "fader", fmt::format("{:.3f}", level_db(k)), k));
      sent.push_back(Sent{fader, k, Clock::now()});
      if (!reply || json::parse(*reply)["success"] != true) ++refused;
    }
  }
  // The last write to the fader.
  int last_k(std::uint32_t fader) const {
    int last = -1;
    for (const auto& s : sent) {
      if (s.fader == fader) last = s.k;
    }
    return last;
  }
  // Gaps of 350 ms or more between writes to one fader: a quiet period may
  // have been seen there (a loaded machine can stall the writer).
  int quiet_gaps() const {
    std::map<std::uint32_t, Clock::time_point> last;
    int gaps = 0;
    for (const auto& s : sent) {
      auto found = last.find(s.fader);
      if (found != last.end() && s.at - found->second >= 350ms) ++gaps;
      last[s.fader] = s.at;
    }
    return gaps;
  }
};

using RemoteLevels = test::RemoteHost;

TEST_F(RemoteLevels, ABurstOfFaderWritesIsAppliedEvery33MsPushedEvery60MsAndStoredOnceWhenQuiet) {
  // Ends after 5 s without a push: the quiet periods before the burst are
  // far shorter, even on a loaded machine.
  Subscriber subscriber(ws_port, kFaders, 5s);
  ASSERT_TRUE(subscriber.subscribed());
  auto writer = authenticated(ws_port);
  ASSERT_TRUE(writer);

  // One write: applied, the first push carries every leaf of every list,
  // and the level is stored once 400 ms later.
  ASSERT_EQ(json::parse(*writer->request(fader_write("4", "fader", "-30", 0)))["success"], true);
  EXPECT_EQ(writes->wait_for(1, 3s), 1);
  ASSERT_TRUE(keltro::test::eventually([&] { return subscriber.count() >= 1; }));
  EXPECT_EQ(writes->wait_for(1, 600ms), 0);

  // A thousand writes a second over the four lists for 1.2 s.
  LevelRun run;
  const auto burst_start = Clock::now();
  run.run(*writer, 4, 1000, 1200ms, 1000);
  const auto burst_end = Clock::now();
  EXPECT_EQ(run.refused, 0);
  EXPECT_LE(writes->take(), run.quiet_gaps());  // nothing stored while the writes go on

  // Once quiet, each list is stored with its newest level (one write of
  // settings.json may hold several lists), and nothing more is written.
  auto newest_stored = [&] {
    const json stored = stored_settings()["audio"].value("listVolumes", json::object());
    for (std::uint32_t fader = 1; fader <= 4; ++fader) {
      const std::string list = test::RemoteHost::kLists[fader - 1];
      if (!stored.contains(list) || write_of_volume(stored[list].get<double>()) != run.last_k(fader)) return false;
    }
    return true;
  };
  EXPECT_TRUE(keltro::test::eventually(newest_stored, 3s));
  const int stored_writes = writes->take();
  EXPECT_GE(stored_writes, 1);
  EXPECT_LE(stored_writes, 4);
  EXPECT_EQ(writes->wait_for(1, 700ms), 0);

  // The front-end saw every list follow the burst: newer levels only, at
  // most one every 33 ms, the newest last, then the store's own event.
  drain();
  const double span_ms = std::chrono::duration<double, std::milli>(burst_end - burst_start).count();
  for (std::uint32_t fader = 1; fader <= 4; ++fader) {
    const std::string list = test::RemoteHost::kLists[fader - 1];
    auto volumes = volumes_of(list);
    if (fader == 4) volumes.erase(volumes.begin(), volumes.begin() + 2);  // the single write and its store
    ASSERT_GE(volumes.size(), 6u) << list;
    EXPECT_LE(volumes.size(), span_ms / 33.0 + 3) << list;
    EXPECT_EQ(volumes[volumes.size() - 1], volumes[volumes.size() - 2]) << list;  // the store repeats the last
    int previous = 999;
    for (double volume : volumes) {
      const int k = write_of_volume(volume);
      EXPECT_GE(k, previous) << list;
      EXPECT_NEAR(20.0 * std::log10(volume), level_db(k), 1e-3) << list;
      previous = k;
    }
    EXPECT_EQ(previous, run.last_k(fader)) << list;
  }

  // Pushes: the first one whole, then only the leaves that changed, at most
  // one every 60 ms, the last with every list's newest level.
  const auto pushes = subscriber.finish();
  ASSERT_GE(pushes.size(), 6u);
  EXPECT_EQ(pushes.front().faders.size(), 4u);
  EXPECT_EQ(pushes.front().faders["1"].size(), 10u) << pushes.front().faders;
  std::vector<double> gaps;
  std::map<std::string, double> newest;
  for (std::size_t i = 1; i < pushes.size(); ++i) {
    for (const auto& [key, leaves] : pushes[i].faders.items()) {
      for (const auto& [leaf, value] : leaves.items()) {
        EXPECT_TRUE(leaf == "_volume" || leaf == "fader") << key << "/" << leaf;
      }
      if (leaves.contains("_volume")) newest[key] = leaves["_volume"].get<double>();
    }
    if (pushes[i].at >= burst_start) {
      gaps.push_back(std::chrono::duration<double, std::milli>(pushes[i].at - pushes[i - 1].at).count());
    }
  }
  const double pushed_ms = std::chrono::duration<double, std::milli>(pushes.back().at - burst_start).count();
  EXPECT_LE(static_cast<double>(gaps.size()), pushed_ms / 60.0 + 2);
  std::sort(gaps.begin(), gaps.end());
  EXPECT_GE(gaps[gaps.size() / 2], 55.0);
  for (std::uint32_t fader = 1; fader <= 4; ++fader) {
    EXPECT_EQ(write_of_volume(newest[std::to_string(fader)]), run.last_k(fader)) << fader;
  }
}

TEST_F(RemoteLevels, BadFaderWritesGetTheirCodesAndNothingOutOfRangeIsApplied) {
  auto writer = authenticated(ws_port);
  ASSERT_TRUE(writer);
  struct Case {
    const char* fader;
    const char* leaf;
    const char* payload;
    std::optional<int> code;  // none: accepted
  };
  const Case cases[] = {
      // Accepted, applied in range: clamped to +12 dB, -100 dB or less is
      // silence, a fraction, a fader number with leading zeros.
      {"1", "fader", "30", {}},
      {"2", "fader", "-200", {}},
      {"3", "fader", "-6.5", {}},
      {"004", "fader", "-3", {}},
      // Accepted, then dropped by the hub: not finite, no such list.
      {"1", "fader", "1e308", {}},
      {"0", "fader", "-6", {}},
      {"5", "fader", "-6", {}},
      {"4294967295", "fader", "-6", {}},
      {"5", "on", "true", {}},
      {"1", "sel", "99999", {}},
      // Refused.
      {"1", "fader", "\"-6\"", -32602},
      {"1", "fader", "null", -32602},
      {"1", "fader", "true", -32602},
      {"1", "sel", "2.5", -32602},
      {"1", "sel", "-1", -32602},
      {"1", "sel", "2.0", -32602},
      {"1", "sel", "1e3", -32602},
      {"1", "sel", "\"2\"", -32602},
      {"1", "sel", "18446744073709551616", -32602},
      {"1", "on", "0", -32602},
      {"1", "on", "0.5", -32602},
      {"1", "volume", "0.5", -32602},
      {"1", "fader/", "-6", -32602},
      {"-1", "fader", "-6", -32602},
      {"4294967296", "fader", "-6", -32602},
      {"", "fader", "-6", -32602},
  };
  int msg = 0;
  for (const Case& c : cases) {
    auto reply = writer->request(fader_write(c.fader, c.leaf, c.payload, ++msg));
    ASSERT_TRUE(reply) << c.fader << "/" << c.leaf << " " << c.payload;
    const json answer = json::parse(*reply);
    EXPECT_EQ(answer["msgID"], msg);
    if (c.code) {
      EXPECT_EQ(answer["error"]["code"], *c.code) << c.fader << "/" << c.leaf << " " << c.payload;
      EXPECT_EQ(answer["error"]["message"], "invalid params");
    } else {
      EXPECT_EQ(answer["success"], true) << c.fader << "/" << c.leaf << " " << c.payload << ": " << answer;
    }
    // Each level on its own pass of the scheduler: queued before the reply,
    // applied once the hub has settled.
    ASSERT_TRUE(keltro::test::eventually([&] { return control("remote-settled") == true; }));
  }
  // Texts that are no JSON (a non-finite number, a number too large for a
  // double) are dropped without a reply: the next reply is the next request's.
  for (const char* payload : {"NaN", "Infinity", "-Infinity", "1e400"}) {
    writer->send(fader_write("1", "fader", payload, ++msg));
  }
  auto next = writer->request(fader_write("1", "on", "1", ++msg));
  ASSERT_TRUE(next);
  EXPECT_EQ(json::parse(*next)["msgID"], msg);

  // Exactly the four levels in range reached the lists, each stored once
  // (one write of settings.json may hold several lists).
  const std::map<std::string, double> expected = {
      {"L1", 4.0}, {"L2", 0.0}, {"L3", std::pow(10.0, -6.5 / 20.0)}, {"L4", std::pow(10.0, -3.0 / 20.0)}};
  EXPECT_TRUE(keltro::test::eventually([&] {
    const json stored = stored_settings()["audio"].value("listVolumes", json::object());
    return std::ranges::all_of(expected, [&](const auto& entry) {
      return stored.contains(entry.first) && std::abs(stored[entry.first].template get<double>() - entry.second) < 1e-6;
    });
  }, 3s));
  const int stored_writes = writes->take();
  EXPECT_GE(stored_writes, 1);
  EXPECT_LE(stored_writes, 4);
  EXPECT_EQ(writes->wait_for(1, 600ms), 0);
  drain();
  for (const auto& [list, volume] : expected) {
    const auto volumes = volumes_of(list);
    ASSERT_EQ(volumes.size(), 2u) << list;  // the apply and the store
    for (double v : volumes) EXPECT_NEAR(v, volume, 1e-6) << list;
    EXPECT_NEAR(stored_settings()["audio"]["listVolumes"][list].get<double>(), volume, 1e-6) << list;
  }
  for (const auto& payload : events("volume")) EXPECT_TRUE(expected.contains(payload["listId"])) << payload;
  EXPECT_TRUE(events("selection").empty());  // row 99999 names no card
}

TEST_F(RemoteLevels, LevelsForListsThatVanishAreDroppedOnceTheListIsGone) {
  auto writer = authenticated(ws_port);
  ASSERT_TRUE(writer);
  // Halfway through the writes, the last two lists are removed.
  int first_after_removal = -1;
  LevelRun run;
  run.run(*writer, 4, 1000, 1000ms, 0, [&] {
    const json answer = call("board_apply", {{"op", {{"op", "setColumnCount"}, {"count", 2}}}});
    ASSERT_EQ(answer["value"]["ok"], true) << answer.dump();
    first_after_removal = static_cast<int>(run.sent.size());
  });
  ASSERT_GT(first_after_removal, 0);
  EXPECT_EQ(run.refused, 0);  // accepted: the hub drops them

  // Two lists stored after the writes, the vanished ones at most once each
  // (one write of settings.json may hold several lists).
  const int stored = writes->wait_for(4, 3s);
  EXPECT_GE(stored, 1);
  EXPECT_LE(stored, 4);
  EXPECT_EQ(writes->wait_for(1, 700ms), 0);
  drain();
  for (const char* gone : {"L3", "L4"}) {
    for (double volume : volumes_of(gone)) EXPECT_LT(write_of_volume(volume), first_after_removal) << gone;
  }
  for (std::uint32_t fader = 1; fader <= 2; ++fader) {
    const auto volumes = volumes_of(test::RemoteHost::kLists[fader - 1]);
    ASSERT_FALSE(volumes.empty());
    EXPECT_EQ(write_of_volume(volumes.back()), run.last_k(fader));
  }
  std::set<std::string> lists;
  for (const auto& payload : events("volume")) lists.insert(payload["listId"]);
  EXPECT_TRUE(std::includes(std::set<std::string>{"L1", "L2", "L3", "L4"}.begin(),
                            std::set<std::string>{"L1", "L2", "L3", "L4"}.end(), lists.begin(), lists.end()));
}

TEST_F(RemoteLevels, ALevelAnsweredToItsClientIsStoredBeforeACleanEnd) {
  // A clean end comes within the level's quiet period, by a signal or by
  // the end of input: the level is written first, and the write is not cut.
  for (const bool by_signal : {true, false}) {
    SCOPED_TRACE(by_signal ? "SIGTERM" : "end of input");
    if (!by_signal) SetUp();
    auto writer = authenticated(ws_port);
    ASSERT_TRUE(writer);
    ASSERT_EQ(json::parse(*writer->request(fader_write("2", "fader", fmt::format("{:.3f}", level_db(7)), 1)))["success"],
              true);
    if (by_signal) host->signal(SIGTERM);
    EXPECT_EQ(host->close_and_wait(), 0);
    const json stored = stored_settings()["audio"]["listVolumes"];
    ASSERT_TRUE(stored.contains("L2")) << stored;
    EXPECT_EQ(write_of_volume(stored["L2"].get<double>()), 7);
    for (const auto& entry : std::filesystem::directory_iterator(dir)) {
      EXPECT_FALSE(entry.path().extension() == ".tmp") << entry.path();
    }
    writer.reset();
    host.reset();
    writes.reset();
    std::filesystem::remove_all(dir);
  }
}

TEST_F(RemoteLevels, ALevelThatCannotBeStoredIsLogged) {
  auto writer = authenticated(ws_port);
  ASSERT_TRUE(writer);
  // settings.json made a folder: no user, root included, writes over it.
  std::filesystem::remove(dir / "settings.json");
  std::filesystem::create_directories(dir / "settings.json" / "x");
  ASSERT_EQ(json::parse(*writer->request(fader_write("1", "fader", "-20", 1)))["success"], true);
  const std::string warning = "control api: level could not be stored: read " + (dir / "settings.json").string() +
                              ": Is a directory";
  EXPECT_TRUE(keltro::test::eventually([&] {
    return std::filesystem::exists(dir / "logs/keltro.log") &&
           keltro::test::read_text(dir / "logs/keltro.log").find(warning) != std::string::npos;
  }, 5s));
  // The level applied at once stays; the failed store sent no volume of its own.
  drain();
  EXPECT_EQ(volumes_of("L1").size(), 1u);
}

TEST_F(RemoteLevels, ACartPlayedByDatagramIsPushedAboutEvery75MsWithItsMeterAndTimesOnly) {
  // A fader entry can be subscribed to once the tree that holds it was
  // published (within 60 ms of the board load).
  auto probe = keltro::test::WsTestClient::connect("127.0.0.1", ws_port);
  ASSERT_TRUE(probe);
  ASSERT_TRUE(keltro::test::eventually([&] {
    auto got = probe->request(R"({"method":"get","path":"/audio/mixers/0/faders/1/label"})");
    return got && json::parse(*got)["success"] == true;
  }));
  Subscriber subscriber(ws_port, std::string(kFaders) + "/1", 1500ms);
  ASSERT_TRUE(subscriber.subscribed());
  // The first push that turns the fader on or off, from `from` on.
  auto on_at = [](const std::vector<Push>& pushes, bool on, std::size_t from) {
    for (std::size_t i = from; i < pushes.size(); ++i) {
      const json& leaves = pushes[i].faders["1"];
      if (leaves.contains("on") && leaves["on"] == on) return i;
    }
    return pushes.size();
  };
  keltro::test::UdpSender udp(udp_port);
  udp.send("PLAYA");
  // Ten pushes while it plays, however slowly a loaded machine gives them.
  ASSERT_TRUE(keltro::test::eventually([&] {
    const auto so_far = subscriber.pushes();
    return on_at(so_far, true, 0) + 10 < so_far.size();
  }));
  udp.send(" stopa\n");  // trimmed and upper-cased
  const auto pushes = subscriber.finish();

  const std::size_t started = on_at(pushes, true, 0);
  const std::size_t stopped = on_at(pushes, false, started);
  ASSERT_LT(started, stopped);
  ASSERT_LT(stopped, pushes.size());
  // While it plays, only the meter and the cart's times change.
  std::vector<double> gaps;
  for (std::size_t i = started + 1; i < stopped; ++i) {
    const json& leaves = pushes[i].faders["1"];
    EXPECT_TRUE(leaves.contains("_cart")) << leaves;
    for (const auto& [leaf, value] : leaves.items()) EXPECT_TRUE(leaf == "_cart" || leaf == "meter") << leaf;
    gaps.push_back(std::chrono::duration<double, std::milli>(pushes[i].at - pushes[i - 1].at).count());
  }
  ASSERT_GE(gaps.size(), 9u);
  // Never more often than every 60 ms.
  const double played_ms = std::chrono::duration<double, std::milli>(pushes[stopped].at - pushes[started].at).count();
  EXPECT_LE(gaps.size(), played_ms / 60.0 + 2);
  std::sort(gaps.begin(), gaps.end());
  EXPECT_GE(gaps[gaps.size() / 2], 55.0);
  EXPECT_LE(gaps[gaps.size() / 2], 150.0);
  EXPECT_EQ(pushes[stopped].faders["1"]["meter"], (json{{"_input", {-160.0, -160.0}}}));
}

}  // namespace
}  // namespace keltro::app
