#include "core/testing/write_gate.h"

#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <mutex>

#include "core/settings/write_pause.h"

namespace keltro::core {
namespace {

// The gate's state lives for the whole process, so a write that reaches the
// pause just as a gate goes away finds it open, never gone.
struct GateState {
  std::mutex mutex;
  std::condition_variable changed;
  bool installed = false;
  bool open = true;
  std::string file_name;
  std::size_t held = 0;
};

GateState& state() {
  static GateState instance;
  return instance;
}

void hold(const std::filesystem::path& target) {
  GateState& gate = state();
  std::unique_lock lock(gate.mutex);
  if (gate.open || target.filename() != gate.file_name) return;
  ++gate.held;
  gate.changed.notify_all();
  gate.changed.wait(lock, [&] { return gate.open; });
  --gate.held;
  gate.changed.notify_all();
}

}  // namespace

WriteGate::WriteGate(std::string file_name) {
  GateState& gate = state();
  {
    std::lock_guard lock(gate.mutex);
    if (gate.installed) std::abort();  // one gate at a time
    gate.installed = true;
    gate.open = false;
    gate.file_name = std::move(file_name);
  }
  set_write_pause(&hold);
}

WriteGate::~WriteGate() {
  open();
  set_write_pause(nullptr);
  GateState& gate = state();
  std::unique_lock lock(gate.mutex);
  // Writes held until now leave the gate before another can be made.
  gate.changed.wait(lock, [&] { return gate.held == 0; });
  gate.installed = false;
}

bool WriteGate::wait_until_held(std::chrono::milliseconds limit) {
  GateState& gate = state();
  std::unique_lock lock(gate.mutex);
  return gate.changed.wait_for(lock, limit, [&] { return gate.held > 0; });
}

std::size_t WriteGate::held() {
  GateState& gate = state();
  std::lock_guard lock(gate.mutex);
  return gate.held;
}

void WriteGate::open() {
  GateState& gate = state();
  std::lock_guard lock(gate.mutex);
  gate.open = true;
  gate.changed.notify_all();
}

}  // namespace keltro::core
