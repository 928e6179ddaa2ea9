#include "support/desktop_seat.h"

#include <filesystem>
#include <sstream>
#include <thread>

namespace keltro::test {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

DesktopSeat::DesktopSeat(bool window_manager) : display_(window_manager) {
  fs::create_directories(home_ / "run");
  fs::permissions(home_ / "run", fs::perms::owner_all);
  fs::create_directories(home_ / "bin");
  write_text(home_ / "bin" / "xdg-open",
             "#!/bin/sh\nprintf '%s\\n' \"$1\" >> " + (home_ / "opened").string() + "\n");
  fs::permissions(home_ / "bin" / "xdg-open", fs::perms::owner_all);
  // No listener on the machine-wide UDP port, which other tests use.
  fs::path data = home_ / "programdata" / "Pendrawick" / "Quorvalen" / "Keltro";
  fs::create_directories(data);
  write_text(data / "settings.json", R"({"udp": {"enabled": false, "port": 9251}})");
}

std::vector<std::string> DesktopSeat::environment(bool with_display) const {
  std::vector<std::string> env = {
      "HOME=" + home_.path().string(),
      "XDG_RUNTIME_DIR=" + (home_ / "run").string(),
      "XDG_CONFIG_HOME=" + (home_ / "config").string(),
      "XDG_DATA_HOME=" + (home_ / "data").string(),
      "XDG_CACHE_HOME=" + (home_ / "cache").string(),
      "ProgramData=" + (home_ / "programdata").string(),
      "PATH=" + (home_ / "bin").string() + ":/usr/bin:/bin",
      "NO_AT_BRIDGE=1",
      "GSETTINGS_BACKEND=memory",
  };
  if (const char* pulse = std::getenv("PULSE_SERVER")) env.push_back(std::string("PULSE_SERVER=") + pulse);
  if (with_display) env.push_back("DISPLAY=" + display_.name());
  return env;
}

std::unique_ptr<DesktopProgram> DesktopSeat::start(const std::string& program, std::vector<std::string> args,
                                                   bool with_display) {
  args.insert(args.begin(), program);
  return std::make_unique<DesktopProgram>(args, environment(with_display),
                                          home_ / ("run-" + std::to_string(++runs_)));
}

std::optional<std::string> DesktopSeat::xdotool(std::vector<std::string> args) const {
  args.insert(args.begin(), {"env", "DISPLAY=" + display_.name(), "xdotool"});
  return command_output(args);
}

std::vector<unsigned long> DesktopSeat::windows(const std::string& title, bool visible) const {
  std::vector<std::string> args = {"search"};
  if (visible) args.push_back("--onlyvisible");
  args.insert(args.end(), {"--name", "^" + title + "$"});
  std::vector<unsigned long> ids;
  std::istringstream lines(xdotool(args).value_or(""));
  for (std::string line; std::getline(lines, line);) ids.push_back(std::stoul(line));
  return ids;
}

unsigned long DesktopSeat::wait_for_window(const std::string& title, std::chrono::milliseconds limit) const {
  std::vector<unsigned long> found;
  eventually([&] { return !(found = windows(title)).empty(); }, limit);
  return found.empty() ? 0 : found.front();
}

unsigned long DesktopSeat::wait_for_dialog(unsigned long main, std::chrono::milliseconds limit) const {
  unsigned long found = 0;
  eventually([&] {
    std::istringstream lines(xdotool({"search", "--onlyvisible", "--class", "keltro"}).value_or(""));
    for (std::string line; std::getline(lines, line);) {
      if (std::stoul(line) != main) found = std::stoul(line);
    }
    return found != 0;
  }, limit);
  // Let the dialog settle before keys go to it.
  std::this_thread::sleep_for(700ms);
  if (found != 0) xdotool({"windowfocus", "--sync", std::to_string(found)});
  return found;
}

std::optional<nlohmann::json> DesktopSeat::report(const DesktopProgram& child, std::chrono::milliseconds limit,
                                                  std::size_t index) {
  std::optional<nlohmann::json> found;
  eventually([&] {
    std::istringstream lines(child.out());
    std::size_t seen = 0;
    for (std::string line; std::getline(lines, line);) {
      if (line.starts_with("REPORT ") && seen++ == index) {
        found = nlohmann::json::parse(line.substr(7));
        return true;
      }
    }
    return false;
  }, limit);
  return found;
}

}  // namespace keltro::test
