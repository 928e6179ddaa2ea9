#pragma once
// Figures of the plain benchmark programs (those that time what Google
// Benchmark cannot: other processes, windows, a real sound server): medians
// and percentiles of samples, the machine's load average next to them, and
// the resident memory of a process.

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdio>
#include <fstream>
#include <string>
#include <dirent.h>
#include <sched.h>
#include <sys/types.h>
#include <vector>

namespace keltro::bench {

// The p-th percentile (0..100) by the nearest rank; 0 for no samples.
inline double percentile(std::vector<double> samples, double p) {
  if (samples.empty()) return 0.0;
  std::sort(samples.begin(), samples.end());
  const auto rank = static_cast<std::size_t>(std::ceil(p / 100.0 * static_cast<double>(samples.size())));
  return samples[std::clamp<std::size_t>(rank, 1, samples.size()) - 1];
}

// "50", "99", "99.9": a percentile as a name part.
inline std::string format_percent(double p) {
  char text[16];
  std::snprintf(text, sizeof text, "%g", p);
  return text;
}

inline double median(std::vector<double> samples) {
  if (samples.empty()) return 0.0;
  std::sort(samples.begin(), samples.end());
  const std::size_t n = samples.size();
  return n % 2 == 1 ? samples[n / 2] : (samples[n / 2 - 1] + samples[n / 2]) / 2.0;
}

// The first three fields of /proc/loadavg ("1.23 0.98 0.75").
inline std::string load_average() {
  std::ifstream file("/proc/loadavg");
  std::string one, five, fifteen;
  file >> one >> five >> fifteen;
  return one + " " + five + " " + fifteen;
}

// VmRSS of a process in bytes (0 when it is gone); pid 0 is this process.
inline std::size_t resident_bytes(pid_t pid = 0) {
  std::ifstream status(pid == 0 ? std::string("/proc/self/status")
                                : "/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("VmRSS:", 0) == 0) return std::stoull(line.substr(6)) * 1024;
  }
  return 0;
}

// The scheduling policy and priority of this process's thread named `name`
// as the kernel has them ("SCHED_FIFO 10", "SCHED_OTHER (normal)"); "no such
// thread" when there is none.
inline std::string thread_scheduling(const std::string& name) {
  DIR* tasks = ::opendir("/proc/self/task");
  if (tasks == nullptr) return "unknown";
  std::string found = "no such thread";
  while (dirent* entry = ::readdir(tasks)) {
    const std::string tid = entry->d_name;
    if (tid == "." || tid == "..") continue;
    std::ifstream comm("/proc/self/task/" + tid + "/comm");
    std::string text;
    std::getline(comm, text);
    if (text != name) continue;
    const pid_t id = static_cast<pid_t>(std::stoi(tid));
    const int policy = ::sched_getscheduler(id);
    sched_param param{};
    ::sched_getparam(id, &param);
    found = policy == SCHED_FIFO ? "SCHED_FIFO " + std::to_string(param.sched_priority)
            : policy == SCHED_RR ? "SCHED_RR " + std::to_string(param.sched_priority)
                                 : std::string("SCHED_OTHER (normal)");
    break;
  }
  ::closedir(tasks);
  return found;
}

// One line of figures: the name, the median and the spread of the samples.
inline void print_figure(const std::string& name, const std::vector<double>& samples,
                         const char* unit) {
  std::printf("%-44s median %9.3f %s  (min %.3f, max %.3f, n=%zu)\n", name.c_str(), median(samples),
              unit, samples.empty() ? 0.0 : *std::min_element(samples.begin(), samples.end()),
              samples.empty() ? 0.0 : *std::max_element(samples.begin(), samples.end()),
              samples.size());
}

}  // namespace keltro::bench
