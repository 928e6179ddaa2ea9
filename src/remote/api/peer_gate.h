#pragma once
// What the Control API server asks of the sender allow list: the test of a
// new connection's peer (which reports refusals), the test of an open
// connection's peer after the rules changed, and a watch on rule changes.

#include <functional>
#include <memory>
#include <string>

#include <boost/asio/ip/address.hpp>

namespace keltro::remote {

using IpAddress = boost::asio::ip::address;

class PeerGate {
 public:
  virtual ~PeerGate() = default;

  // A new connection's peer: true when allowed; a refusal is reported by the
  // gate (rate-limited).
  virtual bool admit(const IpAddress& peer) = 0;

  // Whether the rules in force allow the peer; reports nothing.
  virtual bool allows(const IpAddress& peer) = 0;

  // The peer's address as messages show it.
  virtual std::string peer_text(const IpAddress& peer) = 0;

  // Calls `changed` after every later replacement of the rules, on the thread
  // that replaced them, until the returned handle is released. `changed`
  // must return at once.
  virtual std::shared_ptr<void> watch(std::function<void()> changed) = 0;
};

}  // namespace keltro::remote
