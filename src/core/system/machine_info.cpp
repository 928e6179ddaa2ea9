/*
 * Reads processor, mainboard and network facts from the proc and sys trees below a root folder and
 * condenses them into a serial, "KELT" and the first 24 characters of a SHA-256 text. A fact that
 * cannot be read is an empty string and the serial is built all the same. The choice, spelling and
 * order of the facts all enter the hash, so changing any of them changes the serial of existing
 * machines.
 */
#include "core/system/machine_info.h"

#include <algorithm>
#include <vector>

#include "core/settings/file_io.h"
#include "core/system/sha256.h"
#include "core/platform/unicode.h"

namespace keltro::core {
namespace {

constexpr std::uint64_t kFactFileLimit = 1024 * 1024;

std::string read_fact(const std::filesystem::path& file) {
  auto bytes = read_regular_file(file, kFactFileLimit);
  if (!bytes) return {};
  return trim_white_space(to_valid_utf8(*bytes));
}

std::string processor_name(const std::filesystem::path& root) {
  auto bytes = read_regular_file(root / "proc" / "cpuinfo", kFactFileLimit);
  if (!bytes) return {};
  std::string_view text(*bytes);
  // Stops at the first "model name" line, so several cores still give one name. The key is trimmed
  // because white space may stand before the colon, and a last line without a newline is read too.
  while (!text.empty()) {
    auto end = text.find('\n');
    std::string_view line = text.substr(0, end);
    text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
    auto colon = line.find(':');
    if (colon == std::string_view::npos) continue;
    if (trim_white_space(line.substr(0, colon)) == "model name") {
      return trim_white_space(to_valid_utf8(line.substr(colon + 1)));
    }
  }
  return {};
}

bool is_placeholder(const std::string& serial) {
  if (serial.empty()) return true;
  auto lower = to_lower_full(serial);
  return lower.find("to be filled") != std::string::npos || lower.find("default string") != std::string::npos;
}

std::string mainboard_name(const std::filesystem::path& root) {
  auto dmi = root / "sys" / "class" / "dmi" / "id";
  auto serial = read_fact(dmi / "board_serial");
  // A serial that cannot be read arrives empty, counts as a placeholder and so leads to the board
  // name.
  if (!is_placeholder(serial)) return serial;
  return read_fact(dmi / "board_name");
}

// True for "00:00:00:00:00:00"; the digits and separators are tested one by one, so the length
// does not matter.
bool is_zero_address(const std::string& address) {
  return std::all_of(address.begin(), address.end(), [](char c) { return c == '0' || c == ':' || c == '-'; });
}

std::string network_address(const std::filesystem::path& root) {
  auto folder = root / "sys" / "class" / "net";
  std::error_code error;
  std::vector<std::filesystem::path> interfaces;
  for (std::filesystem::directory_iterator it(folder, error), end; !error && it != end; it.increment(error)) {
    interfaces.push_back(it->path());
  }
  // The order of a directory listing is unspecified; sorting makes the same interfaces give the
  // same address each time.
  std::sort(interfaces.begin(), interfaces.end());
  for (const auto& interface : interfaces) {
    // Virtual interfaces (loopback, bridges, tunnels) have no device behind them.
    if (!std::filesystem::exists(interface / "device", error)) continue;
    auto address = read_fact(interface / "address");
    if (address.empty() || is_zero_address(address)) continue;
    // Upper case is part of the hashed text: "0a:1b" enters it as "0A:1B".
    std::transform(address.begin(), address.end(), address.begin(),
                   [](char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; });
    return address;
  }
  return {};
}

}  // namespace

MachineInfo query_machine_info(const std::filesystem::path& root) {
  try {
    return MachineInfo{processor_name(root), mainboard_name(root), network_address(root)};
  } catch (...) {
    // An exception in any of the three lookups empties all the facts, not just its own.
    return MachineInfo{};
  }
}

std::string machine_fingerprint(const std::string& cpu, const std::string& mainboard, const std::string& mac) {
  std::string text;
  text.reserve(cpu.size() + mainboard.size() + mac.size() + 2);
  // The separators keep the fields apart: "ab" and "c" give "ab|c|", while "a" and "bc" give
  // "a|bc|".
  text.append(cpu).append("|").append(mainboard).append("|").append(mac);
  return sha256_hex(text).substr(0, 24);
}

std::string machine_serial_from(const MachineInfo& info) {
  return "KELT" + machine_fingerprint(info.cpu, info.mainboard, info.mac);
}

std::string hardware_serial() { return machine_serial_from(query_machine_info()); }

const std::string& SerialCell::get() {
  // Concurrent first callers wait for one computation; if it throws, the next call tries again.
  std::call_once(once_, [this] { value_ = compute_(); });
  return value_;
}

const std::string& cached_machine_serial() {
  static auto* cell = new SerialCell(hardware_serial);  // never destroyed: read by detached threads
  return cell->get();
}

}  // namespace keltro::core
