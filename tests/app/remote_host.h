#pragma once
// The command host as the program sets itself up, with its UDP listener and
// Control API server on ports of the system's choosing, four lists (a 4 s
// tone armed in the first), every output line kept, and the replacements
// of settings.json counted as they happen.

#include <chrono>
#include <cmath>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "app/host/host_process.h"
#include "support/eventually.h"
#include "support/settings_writes.h"
#include "support/temp_dir.h"
#include "support/wav_writer.h"

namespace keltro::app::test {

using Clock = std::chrono::steady_clock;
using keltro::test::SettingsWrites;

// A level in dB that tells which write it came from: write k of a run
// carries -60 + k / 50 dB, so every applied volume names its write (and
// writes four apart differ by more than the 0.05 dB dead band).
inline double level_db(int k) { return -60.0 + 0.02 * k; }
inline int write_of_volume(double volume) {
  return static_cast<int>(std::lround((20.0 * std::log10(volume) + 60.0) * 50.0));
}

class RemoteHost : public ::testing::Test {
 protected:
  static constexpr const char* kLists[] = {"L1", "L2", "L3", "L4"};

  void SetUp() override {
    std::filesystem::create_directories(dir);
    keltro::test::write_text(dir / "settings.json",
                             R"({"udp":{"enabled":true,"port":0},"wsApi":{"enabled":true,"port":0,"token":"secret"}})");
    const auto tone = data.path() / "tone.wav";
    keltro::test::write_wav(tone, {}, keltro::test::sine_wave(48000 * 4, 2, 440.0, 48000));
    nlohmann::json library = {{"columns", nlohmann::json::array()}, {"cards", nlohmann::json::array()}};
    for (const char* list : kLists) library["columns"].push_back({{"id", list}, {"name", std::string("List ") + list}});
    library["cards"].push_back({{"id", "c1"}, {"label", "Tone"}, {"column", "L1"}, {"artist", "Test"},
                                {"filePath", tone.string()}, {"durationMs", 4000}, {"position", 1000}});
    keltro::test::write_text(dir / "library.json", library.dump());
    host.emplace(std::vector<std::string>{"--data", data.path().string()});
    const nlohmann::json loaded = call("board_load");
    ASSERT_EQ(loaded["ok"], true) << loaded.dump();
    const nlohmann::json ports = control("remote-ports");
    ASSERT_TRUE(ports["udp"].is_number() && ports["wsApi"].is_number()) << ports.dump();
    udp_port = ports["udp"].get<std::uint16_t>();
    ws_port = ports["wsApi"].get<std::uint16_t>();
    // The board's fader tree is out before any client connects, so that
    // nothing is pushed between a client's connection and its subscription
    // but what the test itself changes: the first push that finds a client
    // then carries every leaf.
    ASSERT_TRUE(keltro::test::eventually([&] { return control("remote-settled") == true; }));
    writes.emplace(dir);
  }

  // Sends a command; keeps the events before its answer and answers it.
  nlohmann::json call(const std::string& cmd, const nlohmann::json& args = nlohmann::json::object()) {
    return keep_until_answer(host->call(++id, cmd, args));
  }
  nlohmann::json control(const std::string& name) {
    host->send_json({{"id", ++id}, {"control", name}});
    return keep_until_answer(host->until_answer(id))["value"];
  }
  // Keeps the output lines that come until none came for `quiet`.
  void drain(std::chrono::milliseconds quiet = std::chrono::milliseconds(300)) {
    while (auto line = host->read_line(quiet)) lines.push_back(nlohmann::json::parse(*line));
  }
  // The payloads of the kept events of that name.
  std::vector<nlohmann::json> events(const std::string& name) const {
    std::vector<nlohmann::json> found;
    for (const auto& line : lines) {
      if (line.value("event", "") == name) found.push_back(line["payload"]);
    }
    return found;
  }
  std::vector<double> volumes_of(const std::string& list) const {
    std::vector<double> found;
    for (const auto& payload : events("volume")) {
      if (payload["listId"] == list) found.push_back(payload["volume"].get<double>());
    }
    return found;
  }
  nlohmann::json stored_settings() const {
    return nlohmann::json::parse(keltro::test::read_text(dir / "settings.json"));
  }

  keltro::test::TempDir data;
  std::filesystem::path dir = data.path() / "Pendrawick/Quorvalen/Keltro";
  std::optional<HostProcess> host;
  std::optional<SettingsWrites> writes;
  std::vector<nlohmann::json> lines;
  std::uint16_t udp_port = 0;
  std::uint16_t ws_port = 0;
  int id = 0;

 private:
  nlohmann::json keep_until_answer(std::vector<nlohmann::json> got) {
    nlohmann::json answer = got.back();
    got.pop_back();
    lines.insert(lines.end(), got.begin(), got.end());
    return answer;
  }
};

}  // namespace keltro::app::test
