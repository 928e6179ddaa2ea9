/*
 * Forwards each peer question to the shared allow list; admit also passes the label "Control API",
 * while allows asks without one.
 */
#include "remote/hub/allow_gate.h"

namespace keltro::remote {

bool AllowGate::admit(const IpAddress& peer) { return list_->check(peer, "Control API"); }

bool AllowGate::allows(const IpAddress& peer) { return list_->allows(peer); }

std::string AllowGate::peer_text(const IpAddress& peer) { return ip_text(peer); }

std::shared_ptr<void> AllowGate::watch(std::function<void()> changed) { return list_->on_change(std::move(changed)); }

}  // namespace keltro::remote
