#pragma once
// The sender allow list as the Control API server's peer gate: the same list
// and the same refusal report as the UDP listener.

#include <memory>

#include "remote/allow/allow_list.h"
#include "remote/api/peer_gate.h"

namespace keltro::remote {

class AllowGate final : public PeerGate {
 public:
  explicit AllowGate(std::shared_ptr<AllowList> list) : list_(std::move(list)) {}

  bool admit(const IpAddress& peer) override;
  bool allows(const IpAddress& peer) override;
  std::string peer_text(const IpAddress& peer) override;
  std::shared_ptr<void> watch(std::function<void()> changed) override;

 private:
  std::shared_ptr<AllowList> list_;
};

}  // namespace keltro::remote
