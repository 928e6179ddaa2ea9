/*
 * Runs the child processes of desktop tests and ends those that keep running: an X server with an
 * optional window manager, a program under test, and short tools whose output is wanted. The
 * server reports its display number through a pipe, and the window manager counts as ready once
 * xprop, run through command_output(), confirms it. A program under test writes to files instead,
 * so its output can be read while it runs. Its exit status is kept once collected, because a
 * process can be waited for only once.
 */
#include "support/desktop_session.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <ctime>
#include <stdexcept>

#include "support/eventually.h"

// POSIX leaves the declaration of this variable to the program.
extern char** environ;

namespace keltro::test {

namespace {

// The result points into texts, which must therefore outlive the spawn call and stay unchanged
// until then. The closing null pointer marks the end of the list for posix_spawn.
std::vector<char*> pointers(std::vector<std::string>& texts) {
  std::vector<char*> out;
  for (auto& text : texts) out.push_back(text.data());
  out.push_back(nullptr);
  return out;
}

// The window named by a window's _NET_SUPPORTING_WM_CHECK, or nothing.
std::optional<std::string> supporting_check(const std::string& display, const std::vector<std::string>& which) {
  std::vector<std::string> argv = {"xprop", "-display", display};
  argv.insert(argv.end(), which.begin(), which.end());
  argv.push_back("_NET_SUPPORTING_WM_CHECK");
  const auto out = command_output(argv);
  const std::string mark = "window id # ";
  // A failed xprop and a property that is not set both end up as npos, hence as nothing.
  const auto at = out ? out->find(mark) : std::string::npos;
  if (at == std::string::npos) return std::nullopt;
  std::string id = out->substr(at + mark.size());
  // Keeps the id up to the first space or newline: "0x40000a\n" becomes "0x40000a".
  id.erase(id.find_first_of(" \n") == std::string::npos ? id.size() : id.find_first_of(" \n"));
  return id;
}

// Whether a window manager has taken the display: the root window names its
// check window, and that window names itself (EWMH).
bool window_manager_running(const std::string& display) {
  const auto check = supporting_check(display, {"-root"});
  // The second query guards against a property left on the root window by a manager that has
  // ended: its check window is gone, so the query yields nothing and the comparison fails.
  return check && supporting_check(display, {"-id", *check}) == check;
}

void stop_process(pid_t pid) {
  // A manager that was not started has pid -1. Passing that to kill() would signal every process
  // the user may signal, and 0 would signal the test's own group.
  if (pid <= 0) return;
  ::kill(pid, SIGTERM);
  // 100 rounds of 20 ms give the process about 2 seconds to end by itself before it is killed. The
  // waitpid() call also collects it, so no zombie remains.
  for (int i = 0; i < 100; ++i) {
    if (::waitpid(pid, nullptr, WNOHANG) == pid) return;
    struct timespec pause{0, 20'000'000};
    nanosleep(&pause, nullptr);
  }
  ::kill(pid, SIGKILL);
  ::waitpid(pid, nullptr, 0);
}

}  // namespace

VirtualDisplay::VirtualDisplay(bool window_manager) {
  int fds[2];
  // The pipe is made without close-on-exec because Xvfb has to inherit the write end, whose number
  // it gets as an argument.
  if (::pipe(fds) != 0) throw std::runtime_error("pipe failed");
  // With -displayfd the server picks a free display number itself, so several can start side by
  // side. With -noreset it does not reset when its last client leaves, as happens between two runs
  // of a tool.
  std::vector<std::string> argv = {"Xvfb", "-displayfd", std::to_string(fds[1]), "-screen", "0",
                                   "1600x1000x24", "-nolisten", "tcp", "-noreset"};
  auto args = pointers(argv);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addclose(&actions, fds[0]);
  int spawned = posix_spawnp(&server_, "Xvfb", &actions, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  ::close(fds[1]);
  if (spawned != 0) {
    ::close(fds[0]);
    throw std::runtime_error("cannot start Xvfb");
  }
  // The number ends with a newline and is written once the server is ready, so reading it is also
  // the wait for start-up. This process has closed its own write end, so a server that dies early
  // ends the read and leaves number empty.
  std::string number;
  char c = 0;
  while (::read(fds[0], &c, 1) == 1 && c != '\n') number += c;
  ::close(fds[0]);
  if (number.empty()) throw std::runtime_error("Xvfb gave no display");
  name_ = ":" + number;
  if (window_manager) {
    std::vector<std::string> wm = {"openbox", "--sm-disable"};
    auto wm_args = pointers(wm);
    std::vector<std::string> env;
    for (char** item = environ; *item != nullptr; ++item) {
      // The inherited DISPLAY is left out before the new one is added; with two entries, the
      // manager could pick the old one.
      if (std::string_view(*item).starts_with("DISPLAY=")) continue;
      env.emplace_back(*item);
    }
    env.push_back("DISPLAY=" + name_);
    auto env_args = pointers(env);
    posix_spawn_file_actions_t wm_actions;
    posix_spawn_file_actions_init(&wm_actions);
    posix_spawn_file_actions_addopen(&wm_actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    if (posix_spawnp(&manager_, "openbox", &wm_actions, nullptr, wm_args.data(), env_args.data()) != 0) {
      // After a failed spawn the pid is not defined, so it is set to the value that stop_process()
      // skips.
      manager_ = -1;
    }
    posix_spawn_file_actions_destroy(&wm_actions);
    const bool running = manager_ != -1 && eventually([&] { return window_manager_running(name_); },
                                                      std::chrono::seconds(20), std::chrono::milliseconds(50));
    // A constructor that throws gets no destructor call, so both processes have to be stopped
    // here.
    if (!running) {
      stop_process(manager_);
      stop_process(server_);
      throw std::runtime_error("the window manager did not take the display within 20 s");
    }
  }
}

VirtualDisplay::~VirtualDisplay() {
  // The manager is a client of the server and is stopped while its display still exists.
  stop_process(manager_);
  stop_process(server_);
}

DesktopProgram::DesktopProgram(const std::vector<std::string>& argv_in,
                           const std::vector<std::string>& environment,
                           const std::filesystem::path& log_stem)
    : out_(log_stem.string() + ".out"), err_(log_stem.string() + ".err") {
  // pointers() needs strings it may hand out as writable, hence the copies of both lists.
  std::vector<std::string> argv = argv_in;
  std::vector<std::string> env = environment;
  auto args = pointers(argv);
  auto env_args = pointers(env);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  // A file takes any amount of output without making the program wait for a reader, as a full pipe
  // would. It is emptied at the start and readable only by the user.
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, out_.c_str(),
                                   O_WRONLY | O_CREAT | O_TRUNC, 0600);
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, err_.c_str(),
                                   O_WRONLY | O_CREAT | O_TRUNC, 0600);
  // Unlike posix_spawnp, this does not search the PATH, so argv[0] has to be a path to the
  // program.
  int spawned = posix_spawn(&pid_, argv[0].c_str(), &actions, nullptr, args.data(), env_args.data());
  posix_spawn_file_actions_destroy(&actions);
  if (spawned != 0) throw std::runtime_error("cannot start " + argv[0]);
}

DesktopProgram::~DesktopProgram() {
  // Once wait() has collected the program, its pid may belong to another process and must not be
  // signalled.
  if (!status_) {
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
  }
}

// Gives the exit status, or nothing if the program is still running at the limit; it is left
// running then, and wait() can be called again. Even a limit of 0 looks once, as the check comes
// before the deadline.
std::optional<int> DesktopProgram::wait(std::chrono::milliseconds limit) {
  if (status_) return status_;
  auto deadline = std::chrono::steady_clock::now() + limit;
  for (;;) {
    int status = 0;
    pid_t done = ::waitpid(pid_, &status, WNOHANG);
    if (done == pid_) {
      // A death by signal is reported as shells do it: exit code 3 gives 3, and SIGKILL (9) gives
      // 128 + 9 = 137.
      status_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
      return status_;
    }
    if (std::chrono::steady_clock::now() >= deadline) return std::nullopt;
    struct timespec pause{0, 20'000'000};
    nanosleep(&pause, nullptr);
  }
}

// Each call reads the file afresh, so while the program runs the text can grow between calls and
// may end in the middle of a line.
std::string DesktopProgram::out() const { return read_text(out_); }
std::string DesktopProgram::err() const { return read_text(err_); }

std::optional<std::string> command_output(const std::vector<std::string>& argv_in) {
  std::vector<std::string> argv = argv_in;
  auto args = pointers(argv);
  int fds[2];
  // Close-on-exec keeps both ends out of other children. One that held the write end would keep
  // the read loop below from seeing the end of the output.
  if (::pipe2(fds, O_CLOEXEC) != 0) return std::nullopt;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // The copy made by dup2 does not carry close-on-exec, so standard output stays open in the
  // command.
  posix_spawn_file_actions_adddup2(&actions, fds[1], STDOUT_FILENO);
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
  pid_t pid = 0;
  int spawned = posix_spawnp(&pid, argv[0].c_str(), &actions, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  ::close(fds[1]);
  if (spawned != 0) {
    ::close(fds[0]);
    return std::nullopt;
  }
  // The output is read to its end before waitpid(): a command that fills the pipe would block, and
  // waiting for it first would never finish.
  std::string out;
  char buffer[4096];
  for (;;) {
    ssize_t got = ::read(fds[0], buffer, sizeof buffer);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;
    out.append(buffer, static_cast<std::size_t>(got));
  }
  ::close(fds[0]);
  int status = 0;
  ::waitpid(pid, &status, 0);
  // Output of a command that failed or was killed is dropped, so callers get either a complete
  // result or nothing.
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return std::nullopt;
  return out;
}

}  // namespace keltro::test

#include <X11/Xlib.h>

namespace keltro::test {

// Asks the program to close the window, as a click on its close button would, so it can still
// react or decline. True means that the request was sent, not that the window is gone.
bool request_window_close(const std::string& display_name, unsigned long window) {
  Display* display = XOpenDisplay(display_name.c_str());
  if (display == nullptr) return false;
  XEvent event{};
  event.xclient.type = ClientMessage;
  event.xclient.window = window;
  event.xclient.message_type = XInternAtom(display, "WM_PROTOCOLS", False);
  event.xclient.format = 32;
  event.xclient.data.l[0] = static_cast<long>(XInternAtom(display, "WM_DELETE_WINDOW", False));
  event.xclient.data.l[1] = CurrentTime;
  // With an empty event mask the server delivers the message to the client that created the
  // window.
  XSendEvent(display, window, False, NoEventMask, &event);
  XFlush(display);
  XCloseDisplay(display);
  return true;
}

}  // namespace keltro::test
