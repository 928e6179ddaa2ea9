// A UDP listener in a process of its own, for tests that run it inside a
// network namespace: the arguments are the sender rules; it prints
// "port {n}", then "command {word} {list}[ {row}]" for every command handled
// and "log {message}" for every log line, and ends when its input closes.

#include <cstdio>
#include <iostream>
#include <mutex>
#include <string>

#include <spdlog/sinks/base_sink.h>

#include "core/platform/log.h"
#include "remote/allow/sender_rule.h"
#include "remote/udp/udp_server.h"

namespace {

std::mutex output_lock;

void print_line(const std::string& line) {
  std::lock_guard lock(output_lock);
  std::fputs((line + "\n").c_str(), stdout);
  std::fflush(stdout);
}

class PrintSink : public spdlog::sinks::base_sink<std::mutex> {
 protected:
  void sink_it_(const spdlog::details::log_msg& msg) override {
    print_line("log " + std::string(msg.payload.begin(), msg.payload.end()));
  }
  void flush_() override {}
};

}  // namespace

int main(int argc, char** argv) {
  using namespace keltro;
  core::add_log_sink(std::make_shared<PrintSink>());
  auto rules = remote::parse_sender_rules(std::vector<std::string>(argv + 1, argv + argc));
  if (!rules) {
    print_line("error " + rules.error());
    return 2;
  }
  auto socket = remote::bind_udp(0);
  if (!socket) {
    print_line("error " + socket.error().text);
    return 2;
  }
  auto handler = std::make_shared<const std::function<void(const remote::UdpCommand&)>>(
      [](const remote::UdpCommand& command) {
        std::string line = "command " + std::string(remote::command_word(command.kind)) + " " +
                           std::to_string(command.list);
        if (command.row) line += " " + std::to_string(*command.row);
        print_line(line);
      });
  auto server = remote::spawn_udp_listener(*socket, remote::AllowList::create(std::move(*rules)), handler);
  if (!server) {
    print_line("error " + server.error());
    return 2;
  }
  print_line("port " + std::to_string((*server)->port()));
  std::string ignored;
  while (std::getline(std::cin, ignored)) {
  }
  (*server)->stop();
  return 0;
}
