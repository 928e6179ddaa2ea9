/*
 * Keeps one optional bundle path for the whole process behind a mutex; the setter replaces or
 * clears it and the getter reads it.
 */
#include "core/system/tls_trust.h"

#include <mutex>

namespace keltro::core {
namespace {

struct TrustSlot {
  std::mutex mutex;
  std::optional<std::string> bundle;
};

TrustSlot& slot() {
  static TrustSlot instance;
  return instance;
}

}  // namespace

void set_tls_trust_file(const std::filesystem::path& bundle) {
  auto& trust = slot();
  std::lock_guard guard(trust.mutex);
  if (bundle.empty()) {
    trust.bundle.reset();
  } else {
    trust.bundle = bundle.string();
  }
}

std::optional<std::string> tls_trust_file() {
  auto& trust = slot();
  std::lock_guard guard(trust.mutex);
  // The copy is made before the guard unlocks.
  return trust.bundle;
}

}  // namespace keltro::core
