#pragma once
// Holds atomic writes of data files in progress, for tests that check what
// must go on while the disk is busy. Part of the testing target, which the
// product does not link.

#include <chrono>
#include <cstddef>
#include <string>

namespace keltro::core {

// While it is alive and closed, every atomic write whose target has the given
// file name waits before its rename (its content already flushed) until the
// gate is opened; an open gate lets writes through. Opened and removed when
// it goes away. One gate at a time.
class WriteGate {
 public:
  explicit WriteGate(std::string file_name);
  ~WriteGate();
  WriteGate(const WriteGate&) = delete;
  WriteGate& operator=(const WriteGate&) = delete;

  // Waits until a write is held at the gate; false when none came in time.
  bool wait_until_held(std::chrono::milliseconds limit = std::chrono::seconds(30));
  // How many writes are held now.
  std::size_t held();
  // Lets every held and later write through.
  void open();
};

}  // namespace keltro::core
