#pragma once
// The machine serial: "KELT" and the first 24 hexadecimal digits of the
// SHA-256 of "{cpu}|{mainboard}|{mac}", computed once per run.

#include <filesystem>
#include <functional>
#include <mutex>
#include <string>

namespace keltro::core {

struct MachineInfo {
  std::string cpu;
  std::string mainboard;
  std::string mac;
  bool operator==(const MachineInfo&) const = default;
};

// Reads the facts of this machine under `root` ("/" normally; tests pass a
// folder laid out like /proc and /sys):
// - cpu: the first "model name" of /proc/cpuinfo;
// - mainboard: /sys/class/dmi/id/board_serial, or board_name when the serial
//   is blank, unreadable or a factory placeholder ("to be filled",
//   "default string", any case);
// - mac: the first address other than all zeros of a physical interface
//   (one with a "device" link) in /sys/class/net, interfaces in name order,
//   in upper case.
// A fact that cannot be read is empty; never fails.
MachineInfo query_machine_info(const std::filesystem::path& root = "/");

// The first 24 lower-case hexadecimal digits of the SHA-256 of
// "{cpu}|{mainboard}|{mac}".
std::string machine_fingerprint(const std::string& cpu, const std::string& mainboard, const std::string& mac);

// "KELT" and the fingerprint of the facts.
std::string machine_serial_from(const MachineInfo& info);

// The serial of this machine, computed anew (query and fingerprint).
std::string hardware_serial();

// A serial computed once, on first request, by the given source; callers that
// arrive while it is computed wait for the same value.
class SerialCell {
 public:
  explicit SerialCell(std::function<std::string()> compute) : compute_(std::move(compute)) {}
  const std::string& get();

 private:
  std::function<std::string()> compute_;
  std::once_flag once_;
  std::string value_;
};

// The process-wide serial (hardware_serial on first request).
const std::string& cached_machine_serial();

}  // namespace keltro::core
