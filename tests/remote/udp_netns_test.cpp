// Foreign senders, for real: the listener runs in a process inside one
// network namespace, the senders in another, joined by a veth pair.

#include <unistd.h>

#include <atomic>
#include <cstdlib>

#include <gtest/gtest.h>

#include "remote/udp_peer.h"
#include "support/child_process.h"

namespace keltro::remote {
namespace {

using namespace std::chrono_literals;

// Success is 0; other values are a wait status, not the plain exit code.
int run(const std::string& command) { return std::system((command + " >/dev/null 2>&1").c_str()); }

struct UdpNetnsTest : ::testing::Test {
  inline static std::atomic<int> counter{0};
  // The process id and the counter keep names apart between test processes and between tests. The
  // name must stay short, as Linux allows 15 characters for an interface: process 4194304 gives
  // kru4194304n0a, which has 13.
  std::string id = "kru" + std::to_string(::getpid()) + "n" + std::to_string(counter++);
  std::string listener_ns = id + "l";
  std::string sender_ns = id + "s";
  std::unique_ptr<test::ChildProcess> probe;
  std::uint16_t port = 0;
  std::vector<std::string> lines;

  void SetUp() override {
    // The first command doubles as the check for the needed rights; once it has succeeded, a later
    // failure counts as a real one.
    if (run("ip netns add " + listener_ns) != 0) {
      GTEST_SKIP() << "this machine does not allow network namespaces (ip netns add failed)";
    }
    ASSERT_EQ(run("ip netns add " + sender_ns), 0);
    ASSERT_EQ(run("ip link add " + id + "a netns " + listener_ns + " type veth peer name " + id + "b netns " +
                  sender_ns),
              0);
    ASSERT_EQ(run("ip -n " + listener_ns + " addr add 10.200.0.1/24 dev " + id + "a"), 0);
    ASSERT_EQ(run("ip -n " + sender_ns + " addr add 10.200.0.2/24 dev " + id + "b"), 0);
    // A second address on the same interface lets one namespace play two different senders.
    ASSERT_EQ(run("ip -n " + sender_ns + " addr add 10.200.0.23/24 dev " + id + "b"), 0);
    for (const auto& ns : {listener_ns, sender_ns}) {
      // Loopback starts out down in a new namespace, and traffic to the namespace's own addresses
      // needs it.
      ASSERT_EQ(run("ip -n " + ns + " link set lo up"), 0);
    }
    ASSERT_EQ(run("ip -n " + listener_ns + " link set " + id + "a up"), 0);
    ASSERT_EQ(run("ip -n " + sender_ns + " link set " + id + "b up"), 0);
  }
  void TearDown() override {
    // The probe goes first, because a process still inside would keep the namespace alive after
    // its name is deleted. The results below are ignored, since TearDown also runs after a skipped
    // or half-finished SetUp.
    probe.reset();
    run("ip netns del " + listener_ns);
    run("ip netns del " + sender_ns);
  }

  // The rules become the probe's arguments, and its "port " line tells where to send. Lines before
  // that one are dropped, so seen() does not know them.
  void start_probe(std::vector<std::string> rules) {
    std::vector<std::string> argv{"ip", "netns", "exec", listener_ns, KELTRO_UDP_PROBE};
    argv.insert(argv.end(), rules.begin(), rules.end());
    probe = std::make_unique<test::ChildProcess>(argv, std::vector<std::string>{}, true);
    ASSERT_TRUE(probe->started());
    for (auto line = probe->read_line(10s); line; line = probe->read_line(10s)) {
      if (line->starts_with("port ")) {
        port = static_cast<std::uint16_t>(std::stoi(line->substr(5)));
        return;
      }
    }
    FAIL() << "the probe did not start";
  }
  void send_from(const std::string& ns, const std::string& source, const std::string& target, const std::string& text) {
    test::send_with_socat(text, port, target, {"ip", "netns", "exec", ns}, source);
  }
  // Reads lines until `wanted` arrives; answers whether it did.
  bool read_until(const std::string& wanted) {
    // The 10 seconds apply to each line, not to the whole wait. Lines passed on the way are kept
    // for seen().
    for (auto line = probe->read_line(10s); line; line = probe->read_line(10s)) {
      lines.push_back(*line);
      if (*line == wanted) return true;
    }
    return false;
  }
  bool seen(const std::string& line) { return std::find(lines.begin(), lines.end(), line) != lines.end(); }
};

TEST_F(UdpNetnsTest, WildcardRuleAdmitsOneForeignSenderAndRefusesAnother) {
  start_probe({"10.200.0.?"});
  send_from(sender_ns, "10.200.0.23", "10.200.0.1", "PLAYA");
  send_from(sender_ns, "10.200.0.2", "10.200.0.1", "PLAYB");
  // The refused datagram was sent first, so by the time the second command shows, the first would
  // have left its trace.
  ASSERT_TRUE(read_until("command play 2"));
  EXPECT_TRUE(seen("log UDP: refused 10.200.0.23 — not an allowed sender"));
  EXPECT_FALSE(seen("command play 1"));
}

TEST_F(UdpNetnsTest, EmptyListAllowsOnlyThisComputerEvenWhereNonLocalBindsAreAllowed) {
  // With non-local binds on, any address binds: a bind probe would take every
  // sender for this computer.
  ASSERT_EQ(run("ip netns exec " + listener_ns + " sysctl -w net.ipv4.ip_nonlocal_bind=1"), 0);
  start_probe({});
  send_from(sender_ns, "10.200.0.2", "10.200.0.1", "PLAYA");
  send_from(listener_ns, "10.200.0.1", "10.200.0.1", "PLAYB");  // its own interface address
  send_from(listener_ns, "127.0.0.1", "127.0.0.1", "STOPC");
  // Sent last, so the outcome of the two datagrams before it is already among the lines.
  ASSERT_TRUE(read_until("command stop 3"));
  EXPECT_TRUE(seen("log UDP: refused 10.200.0.2 — not an allowed sender"));
  EXPECT_TRUE(seen("command play 2"));
  EXPECT_FALSE(seen("command play 1"));
}

}  // namespace
}  // namespace keltro::remote
