/*
 * Supplies both ends of a UDP command test: senders that put raw bytes into datagrams, and a
 * handler that records the commands made from them. The socat route can start from another network
 * namespace or source address, while UdpSender reuses one socket to loopback. Recording and
 * reading may happen on different threads, so a mutex guards the list and a condition variable
 * wakes the waiting test.
 */
#pragma once
// Peers for the UDP listener tests: datagrams sent by socat from another
// process, and an in-process sender for floods.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "remote/udp/udp_server.h"
#include "support/audio_tools.h"
#include "support/temp_dir.h"

namespace keltro::test {

// One datagram from a separate socat process.
inline void send_with_socat(const std::string& bytes, std::uint16_t port, const std::string& host = "127.0.0.1",
                            const std::vector<std::string>& prefix = {}, const std::string& bind = "") {
  TempDir dir;
  // The bytes travel in a file because a program argument cannot carry a zero byte.
  write_text(dir / "datagram", bytes);
  // The prefix comes before socat, so that "ip netns exec NAME" runs it inside that namespace.
  std::vector<std::string> argv = prefix;
  std::string target = "UDP-SENDTO:" + host + ":" + std::to_string(port);
  if (!bind.empty()) target += ",bind=" + bind;
  for (const char* arg : {"socat", "-u"}) argv.push_back(arg);
  argv.push_back("OPEN:" + (dir / "datagram").string());
  argv.push_back(target);
  program_output(argv);
}

class UdpSender {
 public:
  explicit UdpSender(std::uint16_t port) : fd_(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0)) {
    target_.sin_family = AF_INET;
    target_.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    target_.sin_port = htons(port);
  }
  ~UdpSender() { ::close(fd_); }
  void send(const std::string& bytes) const {
    // An empty string is sent too, as a datagram of length 0.
    ASSERT_EQ(::sendto(fd_, bytes.data(), bytes.size(), 0, reinterpret_cast<const sockaddr*>(&target_), sizeof(target_)),
              static_cast<ssize_t>(bytes.size()));
  }

 private:
  int fd_;
  sockaddr_in target_{};
};

// A UDP handler that records what it is given.
class RecordingHandler {
 public:
  // The handler holds a plain pointer to this recorder, which must therefore outlive every
  // listener that may still call it.
  remote::UdpHandler handler() {
    return std::make_shared<const std::function<void(const remote::UdpCommand&)>>(
        [this](const remote::UdpCommand& command) {
          std::lock_guard lock(mutex_);
          commands_.push_back(command);
          changed_.notify_all();
        });
  }
  // Waits until `count` commands arrived (at most `timeout`); answers them.
  std::vector<remote::UdpCommand> wait_for(std::size_t count,
                                           std::chrono::milliseconds timeout = std::chrono::seconds(5)) {
    std::unique_lock lock(mutex_);
    // After a timeout the caller gets what has arrived, so the result can be shorter than count;
    // it can also be longer.
    changed_.wait_for(lock, timeout, [&] { return commands_.size() >= count; });
    return commands_;
  }
  std::vector<remote::UdpCommand> commands() {
    std::lock_guard lock(mutex_);
    return commands_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<remote::UdpCommand> commands_;
};

}  // namespace keltro::test
