// Start-up of the program as a user meets it, on a private Xvfb display (no
// window manager): from the start of the process to its main window mapped
// (the window is created hidden and mapped by show_main_window, which the
// page calls first) and to the first paint of the page with content (the
// first frame of the window that is not one flat colour), with the resident
// memory of the program and the proportional memory of its whole process
// group (with the web view's processes) at that point. Next to it, in the same run and taking turns, a
// bare WebKitGTK window (bench/bare_webview) loading the same built page from
// plain files, created hidden and mapped when the page asks as the program's
// is; the ratio of the two first paints is given per round, with its spread. Every run starts with a fresh home, data folder and web view
// cache; the program's settings turn the UDP listener and the Control API off
// so that runs never meet on a port. Nothing is asked of the program: the
// figures come from the X server (map events, damage events, the window's
// pixels) and /proc. Goal: first paint within 1.3 s.
//
//   build/bench/shell_startup_bench [runs, default 7]
// With a private sound server (eval "$(scripts/pulse-server start)"), the
// program opens its audio there as it does on a desktop.
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/Xdamage.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "bench_stats.h"
#include "support/desktop_session.h"
#include "support/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
constexpr auto kRunLimit = std::chrono::seconds(30);

struct Subject {
  std::string name;
  std::vector<std::string> argv;
  std::vector<double> to_map_ms, to_paint_ms, rss_mib, group_pss_mib;
};

struct Outcome {
  double to_map_ms = 0;
  double to_paint_ms = 0;
  std::size_t rss = 0;
  std::size_t group_pss = 0;
};

double ms_since(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

int ignore_x_errors(Display*, XErrorEvent*) { return 0; }

// The proportional set size of a process (shared pages split among their
// users), so that a sum over processes counts each library once.
std::size_t proportional_bytes(pid_t pid) {
  std::ifstream rollup("/proc/" + std::to_string(pid) + "/smaps_rollup");
  std::string line;
  while (std::getline(rollup, line)) {
    if (line.rfind("Pss:", 0) == 0) return std::stoull(line.substr(4)) * 1024;
  }
  return 0;
}

// The proportional memory of every process in the process group.
std::size_t group_proportional_bytes(pid_t group) {
  std::size_t total = 0;
  for (const auto& entry : fs::directory_iterator("/proc")) {
    const std::string name = entry.path().filename();
    if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::ifstream stat(entry.path() / "stat");
    std::string line;
    if (!std::getline(stat, line)) continue;
    // Fields after the command's closing parenthesis: state ppid pgrp ...
    const auto close = line.rfind(')');
    if (close == std::string::npos) continue;
    char state = 0;
    long ppid = 0, pgrp = 0;
    if (std::sscanf(line.c_str() + close + 1, " %c %ld %ld", &state, &ppid, &pgrp) != 3) continue;
    if (pgrp == group) total += proportional_bytes(static_cast<pid_t>(std::stol(name)));
  }
  return total;
}

// True when the window shows more than one colour.
bool has_content(Display* display, Window window) {
  XWindowAttributes attributes;
  if (!XGetWindowAttributes(display, window, &attributes) || attributes.map_state != IsViewable) return false;
  XImage* image = XGetImage(display, window, 0, 0, static_cast<unsigned>(attributes.width),
                            static_cast<unsigned>(attributes.height), AllPlanes, ZPixmap);
  if (image == nullptr) return false;
  bool content = false;
  if (image->bits_per_pixel == 32) {
    const auto first = *reinterpret_cast<const std::uint32_t*>(image->data) & 0xffffff;
    for (int y = 0; y < image->height && !content; ++y) {
      const auto* row = reinterpret_cast<const std::uint32_t*>(image->data + y * image->bytes_per_line);
      for (int x = 0; x < image->width; ++x) {
        if ((row[x] & 0xffffff) != first) {
          content = true;
          break;
        }
      }
    }
  }
  XDestroyImage(image);
  return content;
}

std::vector<char*> pointers(std::vector<std::string>& items) {
  std::vector<char*> out;
  for (auto& item : items) out.push_back(item.data());
  out.push_back(nullptr);
  return out;
}

Outcome run_once(const std::string& display_name, std::vector<std::string> argv) {
  keltro::test::TempDir home;
  const fs::path data = home.path() / "programdata" / "Pendrawick" / "Quorvalen" / "Keltro";
  fs::create_directories(data);
  std::ofstream(data / "settings.json")
      << R"({"udp": {"port": 7000, "enabled": false}, "wsApi": {"port": 7001, "enabled": false}})";
  fs::create_directories(home.path() / "run");
  fs::permissions(home.path() / "run", fs::perms::owner_all);
  std::vector<std::string> env = {
      "HOME=" + home.path().string(),
      "XDG_RUNTIME_DIR=" + (home.path() / "run").string(),
      "XDG_CONFIG_HOME=" + (home.path() / "config").string(),
      "XDG_DATA_HOME=" + (home.path() / "data").string(),
      "XDG_CACHE_HOME=" + (home.path() / "cache").string(),
      "ProgramData=" + (home.path() / "programdata").string(),
      "PATH=/usr/bin:/bin",
      "NO_AT_BRIDGE=1",
      "GSETTINGS_BACKEND=memory",
      "DISPLAY=" + display_name,
  };
  if (const char* pulse = std::getenv("PULSE_SERVER")) env.push_back(std::string("PULSE_SERVER=") + pulse);

  Display* display = XOpenDisplay(display_name.c_str());
  if (display == nullptr) throw std::runtime_error("cannot open the display");
  int damage_event = 0, damage_error = 0;
  if (!XDamageQueryExtension(display, &damage_event, &damage_error)) {
    throw std::runtime_error("the X server has no DAMAGE extension");
  }
  const Window root = DefaultRootWindow(display);
  XSelectInput(display, root, SubstructureNotifyMask);
  XSync(display, False);

  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP);
  posix_spawnattr_setpgroup(&attributes, 0);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, (home.path() / "stderr").c_str(),
                                   O_WRONLY | O_CREAT, 0600);
  auto args = pointers(argv);
  auto envp = pointers(env);
  pid_t pid = -1;
  const auto start = Clock::now();
  const int spawned = posix_spawn(&pid, args[0], &actions, &attributes, args.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attributes);
  if (spawned != 0) throw std::runtime_error("cannot start " + argv[0]);

  Outcome outcome;
  Window main = 0;
  Damage damage = 0;
  bool dirty = false;
  auto last_check = Clock::now();
  while (outcome.to_paint_ms == 0) {
    if (Clock::now() - start > kRunLimit) break;
    int status = 0;
    if (::waitpid(pid, &status, WNOHANG) == pid) {
      pid = -1;
      break;
    }
    if (XPending(display) == 0) {
      pollfd fd{ConnectionNumber(display), POLLIN, 0};
      ::poll(&fd, 1, 10);
    }
    while (XPending(display) > 0) {
      XEvent event;
      XNextEvent(display, &event);
      if (event.type == MapNotify && main == 0 && event.xmap.event == root && !event.xmap.override_redirect) {
        XWindowAttributes window;
        if (XGetWindowAttributes(display, event.xmap.window, &window) && window.width >= 640 &&
            window.height >= 400) {
          outcome.to_map_ms = ms_since(start);
          main = event.xmap.window;
          damage = XDamageCreate(display, main, XDamageReportNonEmpty);
          dirty = true;
        }
      } else if (event.type == damage_event + XDamageNotify) {
        XDamageSubtract(display, reinterpret_cast<XDamageNotifyEvent*>(&event)->damage, None, None);
        dirty = true;
      }
    }
    // Damage drives the checks; a slow look every 50 ms covers a paint that
    // reported no damage.
    if (main != 0 && (dirty || Clock::now() - last_check > std::chrono::milliseconds(50))) {
      dirty = false;
      last_check = Clock::now();
      if (has_content(display, main)) {
        outcome.to_paint_ms = ms_since(start);
        outcome.rss = keltro::bench::resident_bytes(pid);
        outcome.group_pss = group_proportional_bytes(pid);
      }
    }
  }
  if (damage != 0) XDamageDestroy(display, damage);
  XCloseDisplay(display);
  if (pid > 0) {
    ::kill(-pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
  }
  if (outcome.to_paint_ms == 0) {
    std::ifstream err(home.path() / "stderr");
    std::string text((std::istreambuf_iterator<char>(err)), std::istreambuf_iterator<char>());
    throw std::runtime_error(argv[0] + ": no paint within the limit; its standard error:\n" + text);
  }
  return outcome;
}

}  // namespace

int main(int argc, char** argv) {
  std::setvbuf(stdout, nullptr, _IOLBF, 0);
  const int runs = argc > 1 ? std::atoi(argv[1]) : 7;
  XSetErrorHandler(ignore_x_errors);
  keltro::test::VirtualDisplay display;
  std::vector<Subject> subjects{
      {"keltro (product)", {KELTRO_PRODUCT}, {}, {}, {}, {}},
      {"bare WebKitGTK window, same page", {KELTRO_BARE_WEBVIEW, KELTRO_FRONTEND_DIST}, {}, {}, {}, {}},
  };
  std::printf("start-up under Xvfb, %d runs each, taking turns; load average before: %s\n", runs,
              keltro::bench::load_average().c_str());
  for (int r = -1; r < runs; ++r) {  // the first round warms the page cache and is not kept
    for (auto& subject : subjects) {
      const Outcome outcome = run_once(display.name(), subject.argv);
      if (r < 0) continue;
      subject.to_map_ms.push_back(outcome.to_map_ms);
      subject.to_paint_ms.push_back(outcome.to_paint_ms);
      subject.rss_mib.push_back(static_cast<double>(outcome.rss) / (1 << 20));
      subject.group_pss_mib.push_back(static_cast<double>(outcome.group_pss) / (1 << 20));
    }
  }
  for (auto& subject : subjects) {
    std::printf("%s\n", subject.name.c_str());
    keltro::bench::print_figure("  start to window mapped", subject.to_map_ms, "ms");
    keltro::bench::print_figure("  start to first paint with content", subject.to_paint_ms, "ms");
    keltro::bench::print_figure("  resident memory at first paint", subject.rss_mib, "MiB");
    keltro::bench::print_figure("  PSS with the web view's processes", subject.group_pss_mib, "MiB");
  }
  // Each round's two runs follow each other: their ratio sees the same load.
  std::vector<double> ratios;
  for (std::size_t i = 0; i < subjects[0].to_paint_ms.size(); ++i) {
    ratios.push_back(subjects[0].to_paint_ms[i] / subjects[1].to_paint_ms[i]);
  }
  keltro::bench::print_figure("first paint, product / bare window, per round", ratios, "x");
  std::printf("first paint, product / bare window, of the medians: %.2fx; load average after: %s\n",
              keltro::bench::median(subjects[0].to_paint_ms) / keltro::bench::median(subjects[1].to_paint_ms),
              keltro::bench::load_average().c_str());
  return 0;
}
