// The product's front-end in the real web view, its page process killed
// while a cart plays: the page comes back by itself with the board and the
// cart still on air, and a click on Play reaches the native side again. A
// page that dies again soon after is left for the user, whose Reload brings
// it back; the notice that says so reads in the mode the user last chose. Every page
// process starts with the engine option the program sets for it.
#include <signal.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "support/desktop_seat.h"
#include "support/pulse_tools.h"
#include "support/wav_writer.h"

namespace keltro::test {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;
using nlohmann::json;

std::vector<json> reports(const DesktopProgram& child) { return DesktopSeat::reports(child); }

std::optional<json> wait_report(const DesktopProgram& child, const std::function<bool(const json&)>& check) {
  return DesktopSeat::latest_report(child, check);
}

std::size_t count_of(const std::string& text, const std::string& what) {
  std::size_t count = 0;
  for (auto at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++count;
  return count;
}

// The program's web content process (WebKit starts it as a child).
pid_t web_process_of(pid_t program) {
  for (const auto& entry : fs::directory_iterator("/proc")) {
    std::string pid = entry.path().filename().string();
    if (pid.find_first_not_of("0123456789") != std::string::npos) continue;
    std::ifstream stat(entry.path() / "stat");
    std::string line;
    std::getline(stat, line);
    // pid (comm) state ppid ...: the name may hold spaces, the last ')' ends it.
    auto close = line.rfind(')');
    auto open = line.find('(');
    if (close == std::string::npos || open == std::string::npos) continue;
    std::istringstream rest(line.substr(close + 2));
    char state = 0;
    pid_t parent = 0;
    rest >> state >> parent;
    if (parent == program && line.substr(open + 1, close - open - 1).starts_with("WebKitWebProces")) {
      return std::stoi(pid);
    }
  }
  return -1;
}

// Whether a process started with `entry` ("NAME=value") in its environment.
bool started_with(pid_t pid, const std::string& entry) {
  std::ifstream file(fs::path("/proc") / std::to_string(pid) / "environ", std::ios::binary);
  for (std::string item; std::getline(file, item, '\0');) {
    if (item == entry) return true;
  }
  return false;
}

void click(const DesktopSeat& seat, unsigned long window, const json& at) { seat.click(window, at); }

// A screenshot of a window, as ImageMagick's `import` writes it (binary PPM).
struct Screenshot {
  int width = 0;
  int height = 0;
  std::string rgb;

  std::array<int, 3> at(int x, int y) const {
    auto i = static_cast<std::size_t>(y * width + x) * 3;
    return {static_cast<unsigned char>(rgb[i]), static_cast<unsigned char>(rgb[i + 1]),
            static_cast<unsigned char>(rgb[i + 2])};
  }
};

std::optional<Screenshot> screenshot(const DesktopSeat& seat, unsigned long window) {
  auto ppm = command_output({"env", "DISPLAY=" + seat.display().name(), "import", "-window",
                             std::to_string(window), "-depth", "8", "ppm:-"});
  if (!ppm) return std::nullopt;
  std::istringstream header(*ppm);
  std::string magic;
  int max = 0;
  Screenshot shot;
  header >> magic >> shot.width >> shot.height >> max;
  if (magic != "P6" || max != 255 || shot.width <= 0 || shot.height <= 0) return std::nullopt;
  auto size = static_cast<std::size_t>(shot.width * shot.height * 3);
  auto start = static_cast<std::size_t>(header.tellg()) + 1;
  if (ppm->size() < start + size) return std::nullopt;
  shot.rgb = ppm->substr(start, size);
  return shot;
}

// The contrast ratio of two sRGB colours, from 1 to 21.
double contrast(const std::array<int, 3>& a, const std::array<int, 3>& b) {
  auto luminance = [](const std::array<int, 3>& c) {
    double sum = 0;
    const double weights[] = {0.2126, 0.7152, 0.0722};
    for (int i = 0; i < 3; ++i) {
      double v = c[static_cast<std::size_t>(i)] / 255.0;
      sum += weights[i] * (v <= 0.04045 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4));
    }
    return sum;
  };
  double la = luminance(a);
  double lb = luminance(b);
  return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

// Per band of rows that holds anything but the window's background (the
// notice's title, its lines of text, its button, top to bottom), the
// strongest contrast of a pixel of the band with the background.
std::vector<double> band_contrasts(const Screenshot& shot) {
  const auto background = shot.at(2, 2);
  std::vector<double> bands;
  bool inside = false;
  for (int y = 0; y < shot.height; ++y) {
    double strongest = 1;
    for (int x = 0; x < shot.width; ++x) strongest = std::max(strongest, contrast(shot.at(x, y), background));
    bool marked = strongest > 1.05;
    if (marked && !inside) bands.push_back(1);
    if (marked) bands.back() = std::max(bands.back(), strongest);
    inside = marked;
  }
  return bands;
}

TEST(PulseShellPage, AKilledPageComesBackWithTheBoardAndTheCartOnAir) {
  if (!pulse_server_configured()) GTEST_SKIP() << "no sound server (scripts/pulse-server)";
  DesktopSeat seat;
  fs::path data = seat.home() / "programdata" / "Pendrawick" / "Quorvalen" / "Keltro";
  fs::create_directories(data);
  fs::path tone = seat.home() / "tone.wav";
  write_wav(tone, {48000, 2, WavSample::i16}, sine_wave(48000 * 90, 2, 440, 48000, 0.2f));
  write_text(data / "library.json",
             json{{"columns", {{{"id", "l1"}, {"name", "Tones"}}}},
                  {"cards",
                   {{{"id", "c1"}, {"label", "Long tone"}, {"column", "l1"}, {"filePath", tone.string()},
                     {"durationMs", 90000}, {"exists", true}, {"position", 1000}}}}}
                 .dump());

  auto child = seat.start(KELTRO_TEST_FRONTEND,
                          {"--trace-calls", "--probe", std::string(KELTRO_SHELL_PROBES) + "/board_probe.js"});
  unsigned long window = seat.wait_for_window("Keltro", 60s);
  ASSERT_NE(window, 0u) << child->err();
  auto shown = wait_report(*child, [](const json& r) { return r["lists"] == 1 && !r["card"].is_null(); });
  ASSERT_TRUE(shown) << child->out() << child->err();

  // Arm the card, then play it.
  if (!(*shown)["armed"].get<bool>()) click(seat, window, (*shown)["card"]);
  auto armed = wait_report(*child, [&](const json& r) {
    return r["load"] == (*shown)["load"] && r["armed"] == true && !r["play"].is_null();
  });
  ASSERT_TRUE(armed) << child->out();
  click(seat, window, (*armed)["play"]);
  ASSERT_TRUE(wait_report(*child, [&](const json& r) { return r["load"] == (*shown)["load"] && r["playing"] == true; }))
      << child->out() << child->err();

  // The page's process dies; the page comes back by itself with the board and
  // the cart that is still on air.
  pid_t web = web_process_of(child->pid());
  ASSERT_GT(web, 0);
  EXPECT_TRUE(started_with(web, "JSC_useGenerationalGC=0"));
  ASSERT_EQ(::kill(web, SIGKILL), 0);
  auto back = wait_report(*child, [&](const json& r) {
    return r["load"] != (*shown)["load"] && r["lists"] == 1 && r["playing"] == true && !r["play"].is_null();
  });
  ASSERT_TRUE(back) << child->out() << child->err();
  EXPECT_NE(child->err().find("web view: the page's process ended (it crashed); reloading the page"),
            std::string::npos)
      << child->err();
  EXPECT_EQ(child->wait(0ms), std::nullopt);

  // A click on Play reaches the native side.
  std::size_t plays = count_of(child->out(), "CALL cart_play\n");
  click(seat, window, (*back)["play"]);
  EXPECT_TRUE(eventually([&] { return count_of(child->out(), "CALL cart_play\n") > plays; }, 20s, kDesktopLook))
      << child->out();

  // The user switches to light mode, which the page stores; then the page
  // dies again at once: no reload loop, the notice waits for the user, whose
  // Reload (the focused button) brings the page back.
  click(seat, window, (*back)["modeToggle"]);
  ASSERT_TRUE(wait_report(*child, [&](const json& r) { return r["load"] == (*back)["load"] && r["mode"] == "light"; }))
      << child->out();
  ASSERT_TRUE(eventually([&] {
    std::ifstream file(data / "settings.json");
    std::stringstream text;
    text << file.rdbuf();
    return text.str().find("\"light\"") != std::string::npos;
  }, 20s, kDesktopLook));
  std::size_t loads_before = reports(*child).size();
  web = web_process_of(child->pid());
  ASSERT_GT(web, 0);
  EXPECT_TRUE(started_with(web, "JSC_useGenerationalGC=0")) << "the reloaded page's process";
  ASSERT_EQ(::kill(web, SIGKILL), 0);
  ASSERT_TRUE(eventually([&] { return child->err().find("again soon after a reload") != std::string::npos; }, 20s, kDesktopLook))
      << child->err();
  EXPECT_EQ(reports(*child).size(), loads_before);
  // The notice reads in the mode the user chose (light, on a light window):
  // its title and the first line of its text, above the other line and the
  // button, stand out from the window's background.
  std::vector<double> bands;
  std::array<int, 3> background{};
  EXPECT_TRUE(eventually([&] {
    auto shot = screenshot(seat, window);
    bands = shot ? band_contrasts(*shot) : std::vector<double>{};
    if (shot) background = shot->at(2, 2);
    return background[0] > 200 && background[1] > 200 && background[2] > 200 && bands.size() >= 3 &&
           bands[0] >= 7 && bands[1] >= 7;
  }, 20s)) << ::testing::PrintToString(bands) << " on " << ::testing::PrintToString(background);
  seat.xdotool({"windowfocus", "--sync", std::to_string(window)});
  seat.xdotool({"key", "--clearmodifiers", "Return"});
  EXPECT_TRUE(wait_report(*child, [&](const json& r) {
    return r["load"] != (*shown)["load"] && r["load"] != (*back)["load"] && r["lists"] == 1;
  }));
  EXPECT_EQ(child->wait(0ms), std::nullopt) << child->err();
}

}  // namespace
}  // namespace keltro::test
