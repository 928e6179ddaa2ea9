/*
 * Starts the command host as a child process and talks to it in lines over two pipes. The
 * constructor forks and keeps one end of each pipe; call() sends a request and gathers output
 * lines up to the one with its id. Bytes read past a line's end stay in buffer_ for the next
 * read_line(). Closing the input pipe tells the host that its input has ended.
 */
#include "app/host/host_process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <stdexcept>

#include <gtest/gtest.h>

namespace keltro::app::test {

HostProcess::HostProcess(std::vector<std::string> arguments) {
  int in[2];
  int out[2];
  // Close-on-exec keeps the child from holding its own copy of the input's write end, which would
  // hide the end of input from it.
  if (pipe2(in, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
  pid_ = fork();
  if (pid_ < 0) throw std::runtime_error("fork failed");
  if (pid_ == 0) {
    dup2(in[0], 0);
    dup2(out[1], 1);
    std::vector<char*> argv;
    std::string program = KELTRO_COMMAND_HOST;
    argv.push_back(program.data());
    for (std::string& arg : arguments) argv.push_back(arg.data());
    std::string check_loop = "--check-loop";
    argv.push_back(check_loop.data());
    argv.push_back(nullptr);
    execv(program.c_str(), argv.data());
    // Leaves without running the exit handlers or flushing the stream buffers copied from the test
    // process.
    _exit(127);
  }
  close(in[0]);
  close(out[1]);
  to_child_ = in[1];
  from_child_ = out[0];
  ::signal(SIGPIPE, SIG_IGN);
}

HostProcess::~HostProcess() {
  if (pid_ > 0) {
    close_and_wait();
  }
  if (from_child_ >= 0) close(from_child_);
}

void HostProcess::send(const std::string& line) {
  std::string data = line + "\n";
  const char* p = data.data();
  std::size_t left = data.size();
  while (left > 0) {
    const ssize_t n = write(to_child_, p, left);
    // SIGPIPE is ignored, so a host that has gone shows up here as a failed write.
    if (n <= 0) throw std::runtime_error("write to host failed");
    p += n;
    left -= static_cast<std::size_t>(n);
  }
}

std::optional<std::string> HostProcess::read_line(std::chrono::milliseconds limit) {
  const auto end = std::chrono::steady_clock::now() + limit;
  for (;;) {
    // Only the bytes not searched yet are searched (a line may be megabytes).
    if (auto nl = buffer_.find('\n', searched_); nl != std::string::npos) {
      // With "ab\ncd" buffered, nl is 2: "ab" is taken, three bytes are erased, and "cd" is
      // searched from 0.
      std::string line = buffer_.substr(0, nl);
      buffer_.erase(0, nl + 1);
      searched_ = 0;
      // A dispatch that held the host's event loop fails the test.
      if (line.starts_with(R"({"event":"loop-hold",)")) {
        ADD_FAILURE() << "the command host's event loop was held over its limit: " << line;
        continue;
      }
      return line;
    }
    searched_ = buffer_.size();
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
    if (left.count() <= 0) return std::nullopt;
    pollfd fd{from_child_, POLLIN, 0};
    // A timeout or an interrupted poll goes round again, where the time left decides.
    if (poll(&fd, 1, static_cast<int>(left.count())) <= 0) continue;
    char chunk[65536];
    const ssize_t n = read(from_child_, chunk, sizeof chunk);
    if (n <= 0) return std::nullopt;
    buffer_.append(chunk, static_cast<std::size_t>(n));
  }
}

std::vector<nlohmann::json> HostProcess::until_answer(const nlohmann::json& id) {
  std::vector<nlohmann::json> lines;
  for (;;) {
    auto line = read_line();
    if (!line) throw std::runtime_error("no answer from the command host for id " + id.dump());
    lines.push_back(nlohmann::json::parse(*line));
    // Ids compare as JSON, so 1 and "1" differ; the answer is the last line returned.
    if (lines.back().contains("id") && lines.back()["id"] == id) return lines;
  }
}

std::vector<nlohmann::json> HostProcess::call(const nlohmann::json& id, const std::string& cmd,
                                              const nlohmann::json& args) {
  send_json(nlohmann::json{{"id", id}, {"cmd", cmd}, {"args", args}});
  return until_answer(id);
}

void HostProcess::signal(int signal_number) {
  if (pid_ > 0) ::kill(pid_, signal_number);
}

int HostProcess::close_and_wait() {
  if (to_child_ >= 0) {
    close(to_child_);
    to_child_ = -1;
  }
  int status = 0;
  if (pid_ > 0) {
    waitpid(pid_, &status, 0);
    // Keeps the destructor from waiting again and signal() from reaching a later process with the
    // same id.
    pid_ = -1;
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace keltro::app::test
