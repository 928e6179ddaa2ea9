/*
 * Checks how the CPU model, mainboard and network address are read and turned into a serial, along
 * with the hex helpers of sha256.h. The reader takes a root folder, so a fake tree in a temporary
 * folder lets the tests assert exact facts and serials. One test uses the real machine and checks
 * the form of the serial and its caching; another runs many threads against one SerialCell.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <regex>
#include <thread>
#include <vector>

#include "core/system/machine_info.h"
#include "core/system/sha256.h"
#include "support/temp_dir.h"

namespace keltro::core {
namespace {

using test::TempDir;
using test::write_text;
namespace fs = std::filesystem;

// A folder laid out like the parts of /proc and /sys the reader looks at.
class FakeMachine {
 public:
  FakeMachine() {
    fs::create_directories(dmi());
    fs::create_directories(root() / "proc");
    fs::create_directories(root() / "devices" / "nic");
  }
  const fs::path& root() const { return temp_.path(); }
  fs::path dmi() const { return root() / "sys" / "class" / "dmi" / "id"; }
  void cpuinfo(const std::string& text) { write_text(root() / "proc" / "cpuinfo", text); }
  // Without a serial the file is removed, so one left by an earlier call cannot be read in its
  // place; an empty string still writes an empty file.
  void board(const std::optional<std::string>& serial, const std::string& name) {
    fs::remove(dmi() / "board_serial");
    if (serial) write_text(dmi() / "board_serial", *serial);
    write_text(dmi() / "board_name", name);
  }
  void interface(const std::string& name, const std::string& address, bool physical) {
    auto folder = root() / "sys" / "class" / "net" / name;
    fs::create_directories(folder);
    write_text(folder / "address", address);
    if (physical) fs::create_directory_symlink(root() / "devices" / "nic", folder / "device");
  }

 private:
  TempDir temp_;
};

TEST(MachineInfo, ReadsTheFactsWithTheirFallbacks) {
  FakeMachine machine;
  machine.cpuinfo("processor\t: 0\nvendor_id\t: Acme\nmodel name\t:  Fancy CPU 3000   \n\nprocessor\t: 1\n"
                  "model name\t: Other\n");
  machine.board("  BRD-42\n", "Board Product\n");
  machine.interface("eth0", "00:00:00:00:00:00\n", true);
  machine.interface("eth1", "aa:bb:cc:dd:ee:ff\n", true);
  machine.interface("br0", "11:11:11:11:11:11\n", false);
  machine.interface("lo", "00:00:00:00:00:00\n", false);
  auto info = query_machine_info(machine.root());
  // The first model name is expected, trimmed. eth0 has an all-zero address and br0 no device
  // link, so the address is that of eth1, in upper case.
  EXPECT_EQ(info, (MachineInfo{"Fancy CPU 3000", "BRD-42", "AA:BB:CC:DD:EE:FF"}));
  EXPECT_EQ(machine_serial_from(info), "KELT94f92ddc8ef8531e9e2052ca");

  // Blank, unreadable and factory placeholder serials give the product name.
  for (std::optional<std::string> serial : std::initializer_list<std::optional<std::string>>{
           std::nullopt, "", " \n", "To Be Filled By O.E.M.", "DEFAULT STRING", "xx default String xx"}) {
    machine.board(serial, "Board Product\n");
    EXPECT_EQ(query_machine_info(machine.root()).mainboard, "Board Product") << serial.value_or("(none)");
  }
  // The board still holds the last placeholder serial, so this result rests on the product name
  // and differs from the one above.
  EXPECT_EQ(machine_serial_from(query_machine_info(machine.root())), "KELT2db8d037120f879a622b366a");
}

TEST(MachineInfo, MissingFactsAreEmptyAndStillGiveASerial) {
  TempDir empty;
  auto info = query_machine_info(empty.path());
  EXPECT_EQ(info, MachineInfo{});
  EXPECT_EQ(machine_serial_from(info), "KELT565d240f5343e625ae579a4d");
}

TEST(MachineInfo, ThisMachineGivesTheSerialForm) {
  const auto& serial = cached_machine_serial();
  EXPECT_TRUE(std::regex_match(serial, std::regex("KELT[0-9a-f]{24}"))) << serial;
  // Equal addresses show that both calls hand out one stored string; equal text alone would not.
  EXPECT_EQ(&cached_machine_serial(), &serial);
  EXPECT_EQ(hardware_serial(), serial);
}

TEST(MachineSerialConcurrency, ComputedOnceForManyCallers) {
  std::atomic<int> computed{0};
  SerialCell cell([&] {
    computed.fetch_add(1);
    // The pause keeps the first computation running while other threads arrive, so a cell that did
    // not make them wait would likely compute again.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    return std::string("KELT000000000000000000000001");
  });
  std::vector<std::thread> callers;
  std::vector<std::string> seen(16);
  for (std::size_t i = 0; i < seen.size(); ++i) callers.emplace_back([&, i] { seen[i] = cell.get(); });
  for (auto& caller : callers) caller.join();
  EXPECT_EQ(computed.load(), 1);
  for (const auto& value : seen) EXPECT_EQ(value, "KELT000000000000000000000001");
}

TEST(Sha256, LowerCaseHexOfEveryInput) {
  EXPECT_EQ(sha256_hex(""), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  EXPECT_EQ(sha256_hex("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  // The length is given because the string begins with a zero byte, where a plain literal would
  // end; 0x0f must keep its leading zero.
  EXPECT_EQ(hex_string(std::string("\x00\x0f\xa0\xff", 4)), "000fa0ff");
}

}  // namespace
}  // namespace keltro::core
