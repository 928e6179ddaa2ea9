#pragma once
// A program started for one test (no shell), with its standard output (and
// optionally its standard input) on pipes. The destructor ends it (SIGTERM,
// then SIGKILL after 3 s) and reaps it.

#include <sys/types.h>

#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace keltro::test {

class ChildProcess {
 public:
  // `environment`: "NAME=value" entries added to (or replacing those of) the
  // test's own environment.
  explicit ChildProcess(std::vector<std::string> argv, std::vector<std::string> environment = {},
                        bool pipe_stdin = false);
  ~ChildProcess();
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  bool started() const { return pid_ > 0; }
  pid_t pid() const { return pid_; }

  // The next line of standard output without its line feed; none when the
  // time ran out or the output ended.
  std::optional<std::string> read_line(std::chrono::milliseconds timeout);
  // Writes the text and a line feed to standard input.
  bool write_line(std::string_view text);
  // Closes standard input (the program sees its end).
  void close_stdin();
  // Waits for the program to end on its own; its exit status, or none when
  // the time ran out (the program then keeps running).
  std::optional<int> wait(std::chrono::milliseconds timeout);

 private:
  pid_t pid_ = -1;
  int out_ = -1;
  int in_ = -1;
  std::string buffered_;
  std::optional<int> status_;
};

}  // namespace keltro::test
