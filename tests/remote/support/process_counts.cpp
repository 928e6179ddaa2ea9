/*
 * Reads this process's descriptors and threads from /proc/self, so it works on Linux only. The TCP
 * helpers use plain blocking sockets, and run_command collects a shell command's output through a
 * pipe. The caller owns the descriptor from tcp_connect and must close it, as read_until_end
 * leaves it open.
 */
#include "process_counts.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <thread>

namespace keltro::test {

namespace fs = std::filesystem;

std::size_t open_descriptors() {
  std::size_t count = 0;
  // Walking the directory opens a descriptor that is counted too, so compare results with each
  // other, not with an absolute number.
  for ([[maybe_unused]] const auto& entry : fs::directory_iterator("/proc/self/fd")) ++count;
  return count;
}

std::size_t thread_count() {
  std::size_t count = 0;
  for ([[maybe_unused]] const auto& entry : fs::directory_iterator("/proc/self/task")) ++count;
  return count;
}

std::size_t threads_named(const std::string& name) {
  std::size_t count = 0;
  std::error_code error;
  for (const auto& entry : fs::directory_iterator("/proc/self/task", error)) {
    // A thread may end during the walk; its name then reads as empty. Linux keeps 15 characters of
    // a thread name, so a longer one never matches.
    std::ifstream comm(entry.path() / "comm");
    std::string text;
    std::getline(comm, text);
    if (text == name) ++count;
  }
  return count;
}

int tcp_connect(const std::string& host, std::uint16_t port) {
  sockaddr_storage address{};
  socklen_t length = 0;
  if (host.find(':') != std::string::npos) {
    auto* v6 = reinterpret_cast<sockaddr_in6*>(&address);
    v6->sin6_family = AF_INET6;
    v6->sin6_port = htons(port);
    // Takes address literals only; a host name fails here with -1.
    if (inet_pton(AF_INET6, host.c_str(), &v6->sin6_addr) != 1) return -1;
    length = sizeof(sockaddr_in6);
  } else {
    auto* v4 = reinterpret_cast<sockaddr_in*>(&address);
    v4->sin_family = AF_INET;
    v4->sin_port = htons(port);
    if (inet_pton(AF_INET, host.c_str(), &v4->sin_addr) != 1) return -1;
    length = sizeof(sockaddr_in);
  }
  int fd = ::socket(address.ss_family, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  if (::connect(fd, reinterpret_cast<sockaddr*>(&address), length) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

std::string read_until_end(int socket, std::chrono::milliseconds timeout, bool* ended) {
  std::string bytes;
  // Fixed once, so a peer that keeps sending small pieces cannot extend the wait.
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  if (ended != nullptr) *ended = false;
  for (;;) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return bytes;
    pollfd entry{socket, POLLIN, 0};
    // A timeout or an interrupted poll goes back to the deadline check.
    if (::poll(&entry, 1, static_cast<int>(left.count())) <= 0) continue;
    char buffer[4096];
    auto got = ::recv(socket, buffer, sizeof buffer, 0);
    // A receive error counts as the end, just like an orderly close.
    if (got <= 0) {
      if (ended != nullptr) *ended = true;
      return bytes;
    }
    bytes.append(buffer, static_cast<std::size_t>(got));
  }
}

}  // namespace keltro::test

namespace keltro::test {

CommandResult run_command(const std::string& command_line) {
  CommandResult result;
  FILE* pipe = ::popen((command_line + " 2>&1").c_str(), "r");
  if (pipe == nullptr) return result;
  char buffer[4096];
  std::size_t got = 0;
  while ((got = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) result.output.append(buffer, got);
  const int status = ::pclose(pipe);
  // A shell killed by a signal has no exit code and gives -1, as a failed popen does.
  result.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return result;
}

}  // namespace keltro::test
