/*
 * Gives audio tests a PulseAudio sink of their own and a recording of what is played into it.
 * pactl, run through run_capture_output, loads and unloads the sink and lists clients, while parec
 * runs in the background and writes raw floats to a file. The recording can be examined while
 * parec is still writing. Both classes clean up in their destructors, and their explicit unload
 * and stop may be called earlier.
 */
#include "support/pulse_tools.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>

extern char** environ;

namespace keltro::test {
namespace {

std::vector<char*> c_args(std::vector<std::string>& argv) {
  std::vector<char*> out;
  for (auto& a : argv) out.push_back(a.data());
  out.push_back(nullptr);
  return out;
}

}  // namespace

bool pulse_server_configured() {
  const char* server = std::getenv("PULSE_SERVER");
  // Looks only at the environment and does not contact a server; an empty value counts as unset.
  return server != nullptr && *server != 0;
}

std::optional<std::string> run_capture_output(const std::vector<std::string>& argv_in) {
  // A copy, because c_args needs writable strings that live until the spawn.
  std::vector<std::string> argv = argv_in;
  int pipe_fds[2];
  if (pipe(pipe_fds) != 0) return std::nullopt;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, pipe_fds[1], STDOUT_FILENO);
  // This pipe is made without O_CLOEXEC, so the child has to close the read end itself.
  posix_spawn_file_actions_addclose(&actions, pipe_fds[0]);
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
  auto args = c_args(argv);
  pid_t pid = -1;
  const int spawned = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  close(pipe_fds[1]);
  if (spawned != 0) {
    close(pipe_fds[0]);
    return std::nullopt;
  }
  std::string out;
  char buffer[4096];
  for (;;) {
    const ssize_t n = read(pipe_fds[0], buffer, sizeof buffer);
    if (n <= 0) break;
    out.append(buffer, static_cast<std::size_t>(n));
  }
  close(pipe_fds[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  // A failed program gives none, while one that succeeds silently gives an empty string; unload
  // depends on that difference.
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return std::nullopt;
  return out;
}

TemporarySink::TemporarySink(std::string name, std::string description) : name_(std::move(name)) {
  // pactl prints the index of the loaded module, which unload needs later. The nested quotes are
  // for PulseAudio's own argument parser, as no shell is involved, and keep a description with
  // spaces in one piece.
  auto out = run_capture_output({"pactl", "load-module", "module-null-sink", "sink_name=" + name_,
                                 "rate=48000", "channels=2", "format=float32le",
                                 "sink_properties=\"device.description='" + description + "'\""});
  if (out) {
    while (!out->empty() && (out->back() == '\n' || out->back() == ' ')) out->pop_back();
    // Stored without the line end: "23\n" becomes "23". After a failed load module_ stays empty
    // and unload does nothing.
    module_ = *out;
  }
}

TemporarySink::~TemporarySink() { unload(); }

bool TemporarySink::unload() {
  if (!module_) return false;
  const bool ok = run_capture_output({"pactl", "unload-module", *module_}).has_value();
  // Cleared even when pactl failed, so the destructor does not try a second time.
  module_.reset();
  return ok;
}

MonitorRecording::MonitorRecording(const std::string& sink, const std::filesystem::path& file)
    : file_(file) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, file.c_str(),
                                   O_WRONLY | O_CREAT | O_TRUNC, 0600);
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
  // A sink's monitor source carries what is played into the sink. At 48000 frames of two 4-byte
  // floats, the file grows by 384000 bytes a second.
  std::vector<std::string> argv = {"parec",         "-d",           sink + ".monitor",
                                   "--raw",         "--format=float32le", "--rate=48000",
                                   "--channels=2",  "--latency-msec=20"};
  auto args = c_args(argv);
  if (posix_spawnp(&pid_, args[0], &actions, nullptr, args.data(), environ) != 0) pid_ = -1;
  posix_spawn_file_actions_destroy(&actions);
}

MonitorRecording::~MonitorRecording() { stop(); }

void MonitorRecording::stop() {
  if (pid_ <= 0) return;
  kill(pid_, SIGTERM);
  int status = 0;
  // Returns only when parec has ended, so the file no longer grows afterwards. Resetting pid_
  // makes a second stop harmless.
  waitpid(pid_, &status, 0);
  pid_ = -1;
}

// `from` counts single floats, not frames: 48000 skips half a second. An even value keeps the left
// channel first.
std::vector<float> MonitorRecording::samples(std::size_t from) const {
  std::ifstream in(file_, std::ios::binary | std::ios::ate);
  if (!in) return {};
  const auto size = static_cast<std::size_t>(in.tellg());
  // Rounds down to whole stereo frames, since parec may be in the middle of a write: 30 bytes hold
  // 7 floats, of which 6 are used.
  const std::size_t total = size / sizeof(float) / 2 * 2;
  if (from >= total) return {};
  std::vector<float> out(total - from);
  in.seekg(static_cast<std::streamoff>(from * sizeof(float)));
  in.read(reinterpret_cast<char*>(out.data()), static_cast<std::streamsize>(out.size() * sizeof(float)));
  out.resize(static_cast<std::size_t>(in.gcount()) / sizeof(float) / 2 * 2);
  return out;
}

bool MonitorRecording::delivers() const {
  std::error_code error;
  const auto size = std::filesystem::file_size(file_, error);
  // True from the first complete stereo frame (8 bytes), even a silent one; a missing file gives
  // false.
  return !error && size >= 2 * sizeof(float);
}

bool MonitorRecording::heard_sound() const {
  // Full scale is 1.0, so a single sample above 5 % in either channel is enough. The whole file is
  // read on each call.
  return std::ranges::any_of(samples(), [](float sample) { return std::fabs(sample) > 0.05f; });
}

int own_server_connections() {
  auto listed = run_capture_output({"pactl", "list", "clients"});
  if (!listed) return -1;
  // The closing quote keeps process 12 from matching 123.
  const std::string mark = "application.process.id = \"" + std::to_string(::getpid()) + "\"";
  int n = 0;
  for (auto at = listed->find(mark); at != std::string::npos; at = listed->find(mark, at + 1)) ++n;
  return n;
}

std::size_t own_thread_count() {
  std::size_t n = 0;
  // Linux lists one entry here per thread of the process, the calling one included.
  for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator("/proc/self/task")) ++n;
  return n;
}

}  // namespace keltro::test
