// Remote fader levels with the whole command layer set up as the program
// does it (playout on the virtual sound host, Control API and UDP listener on
// ports of the system's choosing):
//  - a thousand fader writes a second over four lists for 10 s, from a real
//    WebSocket client: applies per list and second, saves of settings.json,
//    pushes per second to a subscriber, CPU time of the thread "control-api";
//  - 30 s idle with a subscribed client connected: CPU time and wake-ups of
//    the threads "control-api", "udp-*" and "ws-accept-*";
//  - one fader-tree push (build, diff, nest, queue) with 16 lists on air, on
//    a small board and on the largest one, with the board's part kept and
//    right after a board edit (read again).

#include <dirent.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <benchmark/benchmark.h>
#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "app/bridge/app_context.h"
#include "app/bridge/dispatcher.h"
#include "app/recording_app.h"
#include "app/setup/setup_app.h"
#include "audio/testing/virtual_host.h"
#include "bench_support.h"
#include "core/board/board_session.h"
#include "core/board/save_requests.h"
#include "remote/api/control_api.h"
#include "remote/hub/control_hub.h"
#include "support/settings_writes.h"
#include "support/temp_dir.h"
#include "ws_test_client.h"
#include "support/board_session.h"

namespace keltro {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using nlohmann::json;

// --- threads of this process, read from /proc --------------------------------

struct ThreadUse {
  std::string name;
  double cpu_ms = 0;                  // user + system
  long long voluntary = 0;            // context switches the thread asked for (waits)
  long long involuntary = 0;
};

std::string read_all(const std::string& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// Every thread of the process by task id.
std::map<int, ThreadUse> thread_uses() {
  std::map<int, ThreadUse> uses;
  DIR* tasks = ::opendir("/proc/self/task");
  if (tasks == nullptr) return uses;
  static const double tick_ms = 1000.0 / static_cast<double>(::sysconf(_SC_CLK_TCK));
  while (auto* entry = ::readdir(tasks)) {
    if (entry->d_name[0] == '.') continue;
    const std::string base = std::string("/proc/self/task/") + entry->d_name;
    ThreadUse use;
    use.name = read_all(base + "/comm");
    if (!use.name.empty() && use.name.back() == '\n') use.name.pop_back();
    // stat: the name in parentheses may hold spaces; utime and stime are the
    // 12th and 13th fields after it.
    const std::string stat = read_all(base + "/stat");
    std::istringstream rest(stat.substr(stat.rfind(')') + 2));
    std::string field;
    unsigned long long utime = 0, stime = 0;
    for (int i = 1; i <= 13 && rest >> field; ++i) {
      if (i == 12) utime = std::stoull(field);
      if (i == 13) stime = std::stoull(field);
    }
    use.cpu_ms = static_cast<double>(utime + stime) * tick_ms;
    std::istringstream status(read_all(base + "/status"));
    std::string line;
    while (std::getline(status, line)) {
      if (line.starts_with("voluntary_ctxt_switches:")) use.voluntary = std::stoll(line.substr(24));
      if (line.starts_with("nonvoluntary_ctxt_switches:")) use.involuntary = std::stoll(line.substr(27));
    }
    uses[std::atoi(entry->d_name)] = use;
  }
  ::closedir(tasks);
  return uses;
}

// The use of the threads whose name starts with `prefix` between two reads.
ThreadUse used_between(const std::map<int, ThreadUse>& before, const std::map<int, ThreadUse>& after,
                       const std::string& prefix) {
  ThreadUse total{prefix};
  for (const auto& [id, now] : after) {
    if (!now.name.starts_with(prefix)) continue;
    auto then = before.find(id);
    const ThreadUse start = then == before.end() ? ThreadUse{} : then->second;
    total.cpu_ms += now.cpu_ms - start.cpu_ms;
    total.voluntary += now.voluntary - start.voluntary;
    total.involuntary += now.involuntary - start.involuntary;
  }
  return total;
}

// --- the program, set up in this process ------------------------------------

// An app handle that counts volume events per list and drops the rest.
class CountingApp final : public app::AppHandle {
 public:
  void emit(std::string_view name, std::string payload_json) override {
    if (name != "volume") return;
    auto payload = json::parse(payload_json);
    std::lock_guard lock(mutex_);
    ++volumes_[payload["listId"].get<std::string>()];
  }
  bool install_webview_guard() override { return false; }
  core::Status show_main_window() override { return core::ok(); }
  void exit(int) override {}
  core::Result<app::DialogChoice> show_dialog(const app::DialogRequest&) override { return app::DialogChoice{}; }
  core::Status open_url(std::string_view) override { return core::ok(); }
  std::map<std::string, long> volumes() {
    std::lock_guard lock(mutex_);
    return volumes_;
  }

 private:
  std::mutex mutex_;
  std::map<std::string, long> volumes_;
};

json library_of(int lists, int cards_per_list) {
  json library = {{"columns", json::array()}, {"cards", json::array()}};
  for (int l = 1; l <= lists; ++l) {
    const std::string list = fmt::format("L{}", l);
    library["columns"].push_back({{"id", list}, {"name", fmt::format("List {}", l)}});
    for (int c = 1; c <= cards_per_list; ++c) {
      library["cards"].push_back({{"id", fmt::format("{}-{}", list, c)},
                                  {"label", fmt::format("Jingle {} of list {}", c, l)},
                                  {"column", list},
                                  {"artist", "Pendrawick Voices"},
                                  {"filePath", fmt::format("/audio/jingle-{}-{}.wav", l, c)},
                                  {"durationMs", 12000 + c},
                                  {"position", 1000 * c}});
    }
  }
  return library;
}

struct Program {
  explicit Program(int lists) {
    std::filesystem::create_directories(dir);
    keltro::test::write_text(dir / "settings.json",
                             R"({"udp":{"enabled":true,"port":0},"wsApi":{"enabled":true,"port":0,"token":"secret"}})");
    keltro::test::write_text(dir / "library.json", library_of(lists, 3).dump());
    auto output = std::make_shared<audio::VirtualHost>(audio::VirtualClock::RealTime);
    output->add_device(audio::stereo_device("speakers", "Speakers"));
    output->set_default("speakers");
    context->app = app;
    context->runtime = std::make_shared<app::Runtime>();
    background.emplace(app::setup_app(*context, output));
    app::test::ReplySlot loaded;
    app::invoke_command(context, app::Call("board_load", json::object(), loaded.fn()));
    if (!loaded.wait().ok) std::abort();
  }
  ~Program() {
    context->runtime->shutdown();
    context->states.state->flush_library_save();
    background->stop();
  }
  std::uint16_t ws_port() { return context->states.control->api()->port().value_or(0); }

  bench::BenchFolder folder{bench::BenchFolder::DataFolder::yes};
  std::filesystem::path dir = folder.root() / "Pendrawick/Quorvalen/Keltro";
  std::shared_ptr<CountingApp> app = std::make_shared<CountingApp>();
  std::shared_ptr<app::AppContext> context = std::make_shared<app::AppContext>();
  std::optional<app::BackgroundThreads> background;
};

// A client subscribed to the fader tree, counting updates on its own thread
// until none came for `quiet` or the server closed the connection.
class PushCounter {
 public:
  explicit PushCounter(std::uint16_t port, std::chrono::milliseconds quiet = 2s)
      : client_(test::WsTestClient::connect("127.0.0.1", port)) {
    if (!client_ || !client_->request(R"({"method":"subscribe","path":"/audio/mixers/0/faders","msgID":1})")) {
      std::abort();
    }
    thread_ = std::thread([this, quiet] {
      while (client_->receive(quiet)) ++pushes_;
    });
  }
  ~PushCounter() { thread_.join(); }
  long pushes() const { return pushes_; }

 private:
  std::unique_ptr<test::WsTestClient> client_;
  std::atomic<long> pushes_{0};
  std::thread thread_;
};

void BM_FaderWrites1000PerSecondOn4Lists(benchmark::State& state) {
  constexpr int kLists = 4;
  constexpr auto kLength = 10s;
  for (auto _ : state) {
    Program program(kLists);
    keltro::test::SettingsWrites saves(program.dir);
    PushCounter subscriber(program.ws_port());
    auto writer = test::WsTestClient::connect("127.0.0.1", program.ws_port());
    if (!writer || !writer->request(R"({"method":"auth","token":"secret"})")) std::abort();
    std::this_thread::sleep_for(200ms);
    const long pushes_before = subscriber.pushes();
    const auto volumes_before = program.app->volumes();
    const auto threads_before = thread_uses();

    const auto start = Clock::now();
    const int total = 1000 * static_cast<int>(kLength / 1s);
    for (int i = 0; i < total; ++i) {
      std::this_thread::sleep_until(start + std::chrono::microseconds(1000LL * i));
      const double db = -40.0 + 0.02 * (i % 1000);
      writer->request(fmt::format(R"({{"method":"set","path":"/audio/mixers/0/faders/{}/fader","payload":{:.2f}}})",
                                  1 + i % kLists, db));
    }
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    const auto threads_after = thread_uses();
    const int saves_during = saves.take();
    const int saves_after = saves.wait_for(kLists, 3s) + saves.wait_for(1, 600ms);
    const auto volumes_after = program.app->volumes();
    long applies = 0;
    for (const auto& [list, count] : volumes_after) {
      auto before = volumes_before.find(list);
      applies += count - (before == volumes_before.end() ? 0 : before->second);
    }
    applies -= saves_after;  // each save sends one more volume event
    const long pushes = subscriber.pushes() - pushes_before;
    const ThreadUse hub = used_between(threads_before, threads_after, "control-api");

    state.counters["applies_per_list_per_s"] = static_cast<double>(applies) / kLists / seconds;
    state.counters["pushes_per_s"] = static_cast<double>(pushes) / seconds;
    state.counters["saves_while_writing"] = saves_during;
    state.counters["saves_when_quiet"] = saves_after;
    state.counters["hub_cpu_ms"] = hub.cpu_ms;
    state.counters["hub_cpu_percent"] = hub.cpu_ms / (seconds * 10.0);
    state.counters["writes_per_s"] = total / seconds;
  }
}
BENCHMARK(BM_FaderWrites1000PerSecondOn4Lists)->Iterations(1)->Unit(benchmark::kSecond);

void BM_IdleFor30Seconds(benchmark::State& state) {
  for (auto _ : state) {
    Program program(4);
    PushCounter subscriber(program.ws_port(), 60s);  // connected throughout
    std::this_thread::sleep_for(1s);  // start-up settled
    const auto before = thread_uses();
    std::this_thread::sleep_for(30s);
    const auto after = thread_uses();
    for (const char* prefix : {"control-api", "udp-", "ws-accept-"}) {
      const ThreadUse use = used_between(before, after, prefix);
      const std::string name = prefix[std::string(prefix).size() - 1] == '-' ? std::string(prefix) + "*" : prefix;
      state.counters[name + "_cpu_ms"] = use.cpu_ms;
      state.counters[name + "_wakeups"] = static_cast<double>(use.voluntary + use.involuntary);
    }
    program.context->states.control->api()->stop();  // ends the subscriber's connection
  }
}
BENCHMARK(BM_IdleFor30Seconds)->Iterations(1)->Unit(benchmark::kSecond);

// --- one push of the fader tree ----------------------------------------------

// What comes before each push, not timed: nothing, a list renamed (what the
// tree takes from the board is read again), or a card moved to the end of
// its list (the lists' cards in position order are gathered again too).
enum class EditFirst { none, rename, move };

// One push per iteration, after the edit asked for.
void fader_tree_pushes(benchmark::State& state, EditFirst edit_first) {
  constexpr int kLists = 16;
  bench::BenchFolder folder(bench::BenchFolder::DataFolder::yes);
  const auto dir = folder.root() / "Pendrawick/Quorvalen/Keltro";
  std::filesystem::create_directories(dir);
  keltro::test::write_text(dir / "library.json", library_of(kLists, static_cast<int>(state.range(0))).dump());
  auto [saves, save_receiver] = core::save_request_channel();
  auto session = core::session_new(std::move(saves));
  if (!session->load_session_board()) std::abort();
  auto hub = remote::ControlHub::create(session);
  if (!hub->api()->start(0, "secret")) std::abort();
  // Colour tags are read once per file and then served from the cache.
  for (int l = 1; l <= kLists; ++l) hub->set_file_colour(fmt::format("/audio/jingle-{}-1.wav", l), std::nullopt);
  PushCounter subscriber(hub->api()->port().value_or(0));
  const std::string first_list = keltro::test::board_copy(*session)->columns.front().id;
  const auto no_events = core::make_board_event_sink([](core::BoardEvent) {});

  std::uint64_t tick = 0;
  auto feed = [&] {
    ++tick;
    for (int l = 1; l <= kLists; ++l) {
      const float level = -20.0f + static_cast<float>((tick * 7 + static_cast<std::uint64_t>(l)) % 150) / 10.0f;
      hub->on_playout_event(playout::CartStatus{fmt::format("L{}-1", l), "playing", tick * 75, 12001, level,
                                                level - 1.5f});
    }
  };
  feed();
  hub->push_faders();
  for (auto _ : state) {
    feed();  // 16 map updates: small next to the push
    if (edit_first == EditFirst::rename) {
      auto renamed =
          session->apply_board_op(core::board_op::RenameColumn{first_list, fmt::format("List {}", tick)}, no_events);
      if (!renamed) std::abort();
    } else if (edit_first == EditFirst::move) {
      // The cards of list 2 after its first (on air), one after the other.
      const auto card = fmt::format("L2-{}", 2 + tick % static_cast<std::uint64_t>(state.range(0) - 1));
      auto moved = session->apply_board_op(core::board_op::MoveCard{card, "L2", std::nullopt}, no_events);
      if (!moved || !moved->ok) std::abort();
    }
    const auto start = Clock::now();
    hub->push_faders();
    state.SetIterationTime(std::chrono::duration<double>(Clock::now() - start).count());
    // The subscriber's connection drains what was queued.
    if ((tick & 63) == 0) std::this_thread::sleep_for(2ms);
  }
  state.counters["lists"] = kLists;
  state.counters["cards"] = static_cast<double>(kLists * state.range(0));
  hub->api()->stop();
}

void BM_FaderTreePush16ListsOnAir(benchmark::State& state) { fader_tree_pushes(state, EditFirst::none); }
// Three cards a list, and the largest board (16 x 625 = 10,000 cards).
BENCHMARK(BM_FaderTreePush16ListsOnAir)->Arg(3)->Arg(625)->UseManualTime()->Unit(benchmark::kMicrosecond);

// The push right after a board edit, at 640, 3,200 and 10,000 cards. Goal:
// under 300 us at 10,000 cards.
void BM_FaderTreePushAfterABoardEdit(benchmark::State& state) { fader_tree_pushes(state, EditFirst::rename); }
BENCHMARK(BM_FaderTreePushAfterABoardEdit)->Arg(40)->Arg(200)->Arg(625)->UseManualTime()->Unit(benchmark::kMicrosecond);
// The same after an edit that moves a card.
void BM_FaderTreePushAfterACardMove(benchmark::State& state) { fader_tree_pushes(state, EditFirst::move); }
BENCHMARK(BM_FaderTreePushAfterACardMove)->Arg(40)->Arg(200)->Arg(625)->UseManualTime()->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace keltro
