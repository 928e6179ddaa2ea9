#pragma once
// Open descriptors and threads of this process, and raw TCP helpers, for the
// leak and byte-level checks of the server tests.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

#include "support/eventually.h"

namespace keltro::test {

std::size_t open_descriptors();
std::size_t thread_count();
// How many threads of this process carry the name.
std::size_t threads_named(const std::string& name);

// A blocking TCP connection to host:port (IPv4 or IPv6 literal); -1 on failure.
int tcp_connect(const std::string& host, std::uint16_t port);
// Every byte the peer sends until it closes (or the timeout passes, then
// `ended` is false).
std::string read_until_end(int socket, std::chrono::milliseconds timeout, bool* ended = nullptr);

}  // namespace keltro::test

namespace keltro::test {

struct CommandResult {
  int exit_code = -1;
  std::string output;  // stdout and stderr
};
// Runs a shell command line and collects its output.
CommandResult run_command(const std::string& command_line);

}  // namespace keltro::test
