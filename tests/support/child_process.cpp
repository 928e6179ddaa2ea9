/*
 * Runs a child program over pipes with time limits on reading and waiting. The constructor spawns
 * it and keeps the parent's pipe ends; read_line gathers output in buffered_ and hands it out line
 * by line. wait reaps the child once and stores the result in status_, which the destructor checks
 * before it sends signals.
 */
#include "support/child_process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <map>
#include <thread>

extern char** environ;

namespace keltro::test {
namespace {

std::vector<std::string> merged_environment(const std::vector<std::string>& overrides) {
  std::map<std::string, std::string> entries;
  for (char** e = environ; *e != nullptr; ++e) {
    std::string entry = *e;
    // Keyed by the text before the equals sign, so each name occurs once and an override replaces
    // the inherited entry.
    entries[entry.substr(0, entry.find('='))] = entry;
  }
  for (const auto& entry : overrides) entries[entry.substr(0, entry.find('='))] = entry;
  std::vector<std::string> out;
  for (auto& [name, entry] : entries) out.push_back(std::move(entry));
  return out;
}

// The pointers lead into `texts`, which must stay alive and unchanged until the spawn call is
// over.
std::vector<char*> pointers(std::vector<std::string>& texts) {
  std::vector<char*> out;
  for (auto& text : texts) out.push_back(text.data());
  out.push_back(nullptr);
  return out;
}

using Clock = std::chrono::steady_clock;

}  // namespace

ChildProcess::ChildProcess(std::vector<std::string> argv, std::vector<std::string> environment, bool pipe_stdin) {
  int out_pipe[2];
  int in_pipe[2] = {-1, -1};
  // An early return leaves pid_ at -1, so started() is false and the destructor has nothing to
  // stop. O_CLOEXEC also keeps the stdin write end out of other children, where it would hide the
  // end of input.
  if (::pipe2(out_pipe, O_CLOEXEC) != 0) return;
  if (pipe_stdin && ::pipe2(in_pipe, O_CLOEXEC) != 0) {
    ::close(out_pipe[0]);
    ::close(out_pipe[1]);
    return;
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, out_pipe[1], STDOUT_FILENO);
  if (pipe_stdin) posix_spawn_file_actions_adddup2(&actions, in_pipe[0], STDIN_FILENO);
  std::vector<std::string> env = merged_environment(environment);
  auto args = pointers(argv);
  auto envp = pointers(env);
  const int error = ::posix_spawnp(&pid_, args[0], &actions, nullptr, args.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  ::close(out_pipe[1]);
  if (pipe_stdin) ::close(in_pipe[0]);
  if (error != 0) {
    pid_ = -1;
    ::close(out_pipe[0]);
    if (pipe_stdin) ::close(in_pipe[1]);
    return;
  }
  out_ = out_pipe[0];
  // Still -1 when stdin was not piped, which makes write_line answer false.
  in_ = in_pipe[1];
}

ChildProcess::~ChildProcess() {
  close_stdin();
  // Once status_ is set the child has been reaped and its pid may belong to another process, so no
  // signal is sent.
  if (pid_ > 0 && !status_) {
    ::kill(pid_, SIGTERM);
    if (!wait(std::chrono::seconds(3))) {
      ::kill(pid_, SIGKILL);
      wait(std::chrono::seconds(10));
    }
  }
  if (out_ >= 0) ::close(out_);
}

std::optional<std::string> ChildProcess::read_line(std::chrono::milliseconds timeout) {
  const auto deadline = Clock::now() + timeout;
  for (;;) {
    // Buffered lines come first, so they are still delivered after the output has closed or with a
    // timeout of zero.
    if (auto end = buffered_.find('\n'); end != std::string::npos) {
      std::string line = buffered_.substr(0, end);
      buffered_.erase(0, end + 1);
      return line;
    }
    if (out_ < 0) return std::nullopt;
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    // Less than a whole millisecond left is cut to 0 and counts as time up.
    if (left.count() <= 0) return std::nullopt;
    pollfd poll_fd{out_, POLLIN, 0};
    const int ready = ::poll(&poll_fd, 1, static_cast<int>(left.count()));
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) return std::nullopt;
    char buffer[65536];
    const ssize_t got = ::read(out_, buffer, sizeof buffer);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) {
      ::close(out_);
      // Marks the output as ended; the next round then returns none. Text without a final line
      // feed stays in buffered_.
      out_ = -1;
      continue;
    }
    buffered_.append(buffer, static_cast<std::size_t>(got));
  }
}

bool ChildProcess::write_line(std::string_view text) {
  if (in_ < 0) return false;
  std::string bytes(text);
  bytes += '\n';
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t wrote = ::write(in_, bytes.data() + done, bytes.size() - done);
    if (wrote < 0 && errno == EINTR) continue;
    if (wrote <= 0) return false;
    // A pipe may take only part of the bytes, so the loop goes on from where the last write
    // stopped.
    done += static_cast<std::size_t>(wrote);
  }
  return true;
}

void ChildProcess::close_stdin() {
  if (in_ >= 0) ::close(in_);
  in_ = -1;
}

std::optional<int> ChildProcess::wait(std::chrono::milliseconds timeout) {
  if (status_) return status_;
  if (pid_ <= 0) return std::nullopt;
  const auto deadline = Clock::now() + timeout;
  for (;;) {
    int status = 0;
    const pid_t done = ::waitpid(pid_, &status, WNOHANG);
    if (done == pid_) {
      // A child ended by a signal reports 128 plus its number, as shells do: SIGTERM (15) gives
      // 143.
      status_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
      return status_;
    }
    if (done < 0 && errno != EINTR) return std::nullopt;
    // Checked after waitpid, so a timeout of zero still looks once.
    if (Clock::now() >= deadline) return std::nullopt;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

}  // namespace keltro::test
