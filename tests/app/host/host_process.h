#pragma once
// keltro_command_host as a child process on pipes: send request lines, read
// output lines (with a time limit, so a missing answer fails the test
// instead of hanging it). The host times its event loop (--check-loop): a
// "loop-hold" line fails the running test and is not handed on.

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace keltro::app::test {

class HostProcess {
 public:
  explicit HostProcess(std::vector<std::string> arguments = {});
  ~HostProcess();
  HostProcess(const HostProcess&) = delete;
  HostProcess& operator=(const HostProcess&) = delete;

  void send(const std::string& line);
  void send_json(const nlohmann::json& request) { send(request.dump()); }
  // The next output line, or none when none came within the limit.
  std::optional<std::string> read_line(std::chrono::milliseconds limit = std::chrono::seconds(20));
  // Output lines up to and including the answer with this id (as JSON).
  std::vector<nlohmann::json> until_answer(const nlohmann::json& id);
  // Sends one call and answers the output up to its answer.
  std::vector<nlohmann::json> call(const nlohmann::json& id, const std::string& cmd,
                                   const nlohmann::json& args = nlohmann::json::object());
  // Closes stdin and waits for the exit code.
  int close_and_wait();
  // Sends the signal to the host.
  void signal(int signal_number);

 private:
  int pid_ = -1;
  int to_child_ = -1;
  int from_child_ = -1;
  std::string buffer_;
  std::size_t searched_ = 0;  // bytes of buffer_ known to hold no line end
};

}  // namespace keltro::app::test
