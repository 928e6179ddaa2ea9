/*
 * Holds one process-wide callback in an atomic; each call loads it once, so a concurrent removal
 * cannot cause a null call.
 */
#include "core/settings/write_pause.h"

#include <atomic>

namespace keltro::core {
namespace {

std::atomic<WritePause> installed{nullptr};

}  // namespace

void set_write_pause(WritePause pause) { installed.store(pause, std::memory_order_release); }

void pause_before_rename(const std::filesystem::path& target) {
  if (WritePause pause = installed.load(std::memory_order_acquire)) pause(target);
}

}  // namespace keltro::core
