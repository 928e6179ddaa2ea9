/*
 * Gives a test a home folder and an X display of its own, starts programs against them and reads
 * back what they did. The home is filled before any program runs, and the environment handed to
 * each program points into it. Results come back two ways: xdotool finds windows on the display,
 * and programs print REPORT or DIALOG lines with JSON, which are reread from their output files on
 * each look. The waiting methods poll these sources and give 0 or nothing when the time is up.
 */
#include "support/desktop_seat.h"

#include <filesystem>
#include <sstream>
#include <thread>

namespace keltro::test {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using nlohmann::json;

// home_ is declared before display_, so the folder is there first and is removed only after the X
// server has been stopped.
DesktopSeat::DesktopSeat(bool window_manager) : display_(window_manager) {
  fs::create_directories(home_ / "run");
  // A runtime folder open to others would be passed over by runtime_dir(), and the program would
  // use its fallback elsewhere.
  fs::permissions(home_ / "run", fs::perms::owner_all);
  fs::create_directories(home_ / "bin");
  // The script appends the first argument it gets, so a test can read all opened addresses, in
  // order, from the file "opened".
  write_text(home_ / "bin" / "xdg-open",
             "#!/bin/sh\nprintf '%s\\n' \"$1\" >> " + (home_ / "opened").string() + "\n");
  fs::permissions(home_ / "bin" / "xdg-open", fs::perms::owner_all);
  // No listener on the machine-wide UDP port, which other tests use.
  fs::path data = home_ / "programdata" / "Pendrawick" / "Quorvalen" / "Keltro";
  // This path must stay below the folder that environment() passes as ProgramData, or the settings
  // are not found.
  fs::create_directories(data);
  write_text(data / "settings.json", R"({"udp": {"enabled": false, "port": 9251}})");
  // File dialogs open on a folder, whose loading they show, rather than on
  // the recent files, whose loading nothing tells.
  fs::create_directories(home_ / "config" / "glib-2.0" / "settings");
  // GLib reads this file because environment() selects the keyfile backend and sets
  // XDG_CONFIG_HOME to the config folder; the three have to change together.
  write_text(home_ / "config" / "glib-2.0" / "settings" / "keyfile",
             "[org/gtk/settings/file-chooser]\nstartup-mode='cwd'\n");
}

std::vector<std::string> DesktopSeat::environment(bool with_display) const {
  // This list is the program's whole environment, not an addition to the test's own. The bin
  // folder leads the PATH so that its xdg-open is found before an installed one.
  std::vector<std::string> env = {
      "HOME=" + home_.path().string(),
      "XDG_RUNTIME_DIR=" + (home_ / "run").string(),
      "XDG_CONFIG_HOME=" + (home_ / "config").string(),
      "XDG_DATA_HOME=" + (home_ / "data").string(),
      "XDG_CACHE_HOME=" + (home_ / "cache").string(),
      "ProgramData=" + (home_ / "programdata").string(),
      "PATH=" + (home_ / "bin").string() + ":/usr/bin:/bin",
      "NO_AT_BRIDGE=1",
      "GSETTINGS_BACKEND=keyfile",
  };
  if (const char* pulse = std::getenv("PULSE_SERVER")) env.push_back(std::string("PULSE_SERVER=") + pulse);
  if (with_display) env.push_back("DISPLAY=" + display_.name());
  return env;
}

std::unique_ptr<DesktopProgram> DesktopSeat::start(const std::string& program, std::vector<std::string> args,
                                                   bool with_display) {
  args.insert(args.begin(), program);
  // The counter gives each run its own output files, run-1.out and run-1.err for the first, so a
  // second start does not overwrite them.
  return std::make_unique<DesktopProgram>(args, environment(with_display),
                                          home_ / ("run-" + std::to_string(++runs_)));
}

std::optional<std::string> DesktopSeat::xdotool(std::vector<std::string> args) const {
  // command_output() hands on the test's own environment, so env sets the display for this one
  // call: {"click", "1"} becomes env DISPLAY=:5 xdotool click 1 on display :5.
  args.insert(args.begin(), {"env", "DISPLAY=" + display_.name(), "xdotool"});
  return command_output(args);
}

std::vector<unsigned long> DesktopSeat::windows(const std::string& title, bool visible) const {
  std::vector<std::string> args = {"search"};
  if (visible) args.push_back("--onlyvisible");
  // xdotool takes the name as a pattern; without the anchors, longer titles containing this one
  // would match too.
  args.insert(args.end(), {"--name", "^" + title + "$"});
  std::vector<unsigned long> ids;
  // A search without a match ends with a failure status and so yields nothing, which becomes an
  // empty list here. A failed xdotool looks the same to the caller.
  std::istringstream lines(xdotool(args).value_or(""));
  for (std::string line; std::getline(lines, line);) ids.push_back(std::stoul(line));
  return ids;
}

unsigned long DesktopSeat::wait_for_window(const std::string& title, std::chrono::milliseconds limit) const {
  std::vector<unsigned long> found;
  // The lambda stores each search in found, so the last result is still there after the wait,
  // whichever way it ended.
  eventually([&] { return !(found = windows(title)).empty(); }, limit, kDesktopLook);
  return found.empty() ? 0 : found.front();
}

// Waits twice, first for the window and then for the program's word on it, each time with the full
// limit, so a call can take up to double that. The default previous of 0 excludes nothing, as 0 is
// no window's id.
unsigned long DesktopSeat::wait_for_dialog(const DesktopProgram& child, unsigned long main, unsigned long previous,
                                           std::chrono::milliseconds limit) const {
  unsigned long found = 0;
  eventually([&] {
    std::istringstream lines(xdotool({"search", "--onlyvisible", "--class", "keltro"}).value_or(""));
    for (std::string line; std::getline(lines, line);) {
      if (std::stoul(line) != main && std::stoul(line) != previous) found = std::stoul(line);
    }
    return found != 0;
  }, limit, kDesktopLook);
  if (found == 0) return 0;
  // Keys go to it once the program shows it with its file list loaded.
  const auto shown = dialog_state(child, [&](const json& state) {
    return state["window"] == found && state["list_loaded"] == true && state["busy"] == false;
  }, limit);
  if (!shown) return 0;
  // With --sync, xdotool returns once the focus has moved, so keys sent next reach the dialog.
  xdotool({"windowfocus", "--sync", std::to_string(found)});
  return found;
}

std::optional<json> DesktopSeat::dialog_state(const DesktopProgram& child,
                                              const std::function<bool(const json&)>& check,
                                              std::chrono::milliseconds limit) {
  std::optional<json> found;
  eventually([&] {
    // The added newline lets a DIALOG line at the very start match, while the same word in the
    // middle of a line does not. Only the newest state is tested; an earlier one that would have
    // passed no longer counts.
    const std::string out = "\n" + child.out();
    const auto at = out.rfind("\nDIALOG ");
    if (at == std::string::npos) return false;
    const auto end = out.find('\n', at + 1);
    if (end == std::string::npos) return false;  // not written whole yet
    // The marker is 8 characters long with its newline. For "\nDIALOG {}\n", at is 0 and end is
    // 10, which leaves the 2 characters "{}".
    auto state = json::parse(out.substr(at + 8, end - at - 8));
    if (check(state)) found = std::move(state);
    return found.has_value();
  }, limit, kDesktopLook);
  return found;
}

std::optional<nlohmann::json> DesktopSeat::report(const DesktopProgram& child, std::chrono::milliseconds limit,
                                                  std::size_t index) {
  std::optional<nlohmann::json> found;
  eventually([&] {
    std::istringstream lines(child.out());
    std::size_t seen = 0;
    for (std::string line; std::getline(lines, line);) {
      // The order of the two conditions matters: seen goes up only on REPORT lines, so other
      // output does not shift the index.
      if (line.starts_with("REPORT ") && seen++ == index) {
        found = nlohmann::json::parse(line.substr(7));
        return true;
      }
    }
    return false;
  }, limit, kDesktopLook);
  return found;
}

std::vector<nlohmann::json> DesktopSeat::reports(const DesktopProgram& child) {
  std::vector<nlohmann::json> found;
  std::istringstream lines(child.out());
  for (std::string line; std::getline(lines, line);) {
    if (line.starts_with("REPORT ")) found.push_back(nlohmann::json::parse(line.substr(7)));
  }
  return found;
}

std::optional<nlohmann::json> DesktopSeat::latest_report(const DesktopProgram& child,
                                                         const std::function<bool(const nlohmann::json&)>& check,
                                                         std::chrono::milliseconds limit) {
  std::optional<nlohmann::json> found;
  eventually([&] {
    for (const auto& seen : reports(child)) {
      // There is no break, so a later match replaces an earlier one. Unlike in dialog_state(), a
      // match still counts when newer reports fail the check.
      if (check(seen)) found = seen;
    }
    return found.has_value();
  }, limit, kDesktopLook);
  return found;
}

void DesktopSeat::click(unsigned long window, const nlohmann::json& at) const {
  // The position is relative to the window. The pointer stays there on the X server between the
  // two xdotool runs, so the click lands on it.
  xdotool({"mousemove", "--window", std::to_string(window), std::to_string(at["x"].get<int>()),
           std::to_string(at["y"].get<int>())});
  xdotool({"click", "1"});
}

}  // namespace keltro::test
