/*
 * Checks how output devices are listed, chosen and opened. Most tests run on a virtual host whose
 * devices, default and failures are set by the test, so the results do not depend on the machine.
 * The host's devices pass through the configuration choice and end up either in the list or as the
 * opened output, and log lines are read back through a capture. A second host makes its device
 * probes wait for one another to prove that they overlap. The last tests use the PulseAudio host,
 * one of them only when PULSE_SERVER is set.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

#include "audio/output/devices.h"
#include "audio/output/pulse_host.h"
#include "audio/testing/virtual_host.h"
#include "core/testing/log_capture.h"
#include "support/temp_dir.h"

namespace keltro::audio {
namespace {

using spdlog::level::info;
using spdlog::level::warn;
// The logger target that the expected records must carry, besides their level and text.
constexpr const char* kTarget = "keltro_audio::devices";

SupportedConfigRange range(std::uint16_t ch, std::uint32_t lo, std::uint32_t hi, SampleFormat f) {
  return SupportedConfigRange{ch, lo, hi, f};
}

// Builds a device that can be opened unless the test changes it: the default range is stereo F32
// and includes 48000 Hz.
VirtualDeviceSpec device(std::string id, std::string name,
                         std::vector<SupportedConfigRange> configs = {
                             {2, 44100, 192000, SampleFormat::F32}}) {
  VirtualDeviceSpec spec;
  spec.id = std::move(id);
  spec.name = std::move(name);
  spec.configs = std::move(configs);
  return spec;
}

// The choice compares channels first, then the distance of the nearest supported rate from 48000
// Hz, then the sample format, and at last the position in the list. A stereo I16 range at 48000
// beats stereo F32 at 44100, because 0 Hz away is better than 3900 Hz. Stereo at 22050 still beats
// six channels at 48000.
TEST(ChooseOutputConfig, ChannelsThenDistanceThenRank) {
  using F = SampleFormat;
  struct Case {
    const char* what;
    std::vector<SupportedConfigRange> ranges;
    std::optional<SupportedConfigRange> chosen;
    std::uint32_t rate;
  };
  // A range with swapped bounds is returned as it was given, and its rate is still the end nearer
  // to 48000. Ranges with fewer than two channels are not chosen at all.
  const Case cases[] = {
      {"distance beats format",
       {range(2, 44100, 44100, F::F32), range(2, 48000, 48000, F::I16)},
       range(2, 48000, 48000, F::I16), 48000},
      {"channels beat everything",
       {range(6, 48000, 48000, F::F32), range(2, 22050, 22050, F::U8)},
       range(2, 22050, 22050, F::U8), 22050},
      {"rank at equal distance", {range(2, 48000, 48000, F::U8), range(2, 8000, 96000, F::F32)},
       range(2, 8000, 96000, F::F32), 48000},
      {"first of equals wins", {range(2, 48000, 48000, F::F64), range(2, 48000, 48000, F::I24)},
       range(2, 48000, 48000, F::F64), 48000},
      {"wide range", {range(2, 8000, 192000, F::F32)}, range(2, 8000, 192000, F::F32), 48000},
      {"range above", {range(2, 88200, 192000, F::F32)}, range(2, 88200, 192000, F::F32), 88200},
      {"range below", {range(2, 8000, 44100, F::F32)}, range(2, 8000, 44100, F::F32), 44100},
      {"bounds swapped", {range(2, 44100, 8000, F::F32)}, range(2, 44100, 8000, F::F32), 44100},
      {"mono only", {range(1, 48000, 48000, F::F32)}, std::nullopt, 0},
      {"nothing", {}, std::nullopt, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto chosen = choose_output_config(c.ranges);
    EXPECT_EQ(chosen, c.chosen);
    // Where nothing is chosen, the rate of 0 in the table is only a filler and is not compared.
    if (chosen) {
      EXPECT_EQ(preferred_rate(*chosen), c.rate);
    }
  }
}

// Only the first colon separates host and device, so "PULSE:a:b" gives "a:b". An empty device part
// is still an id of this host and gives an empty string, while text of another host, or without a
// host, gives nullopt.
TEST(DeviceIdText, HostPartMatchesInAnyCase) {
  EXPECT_EQ(make_device_id_text("pulse", "sink.1"), "pulse:sink.1");
  EXPECT_EQ(parse_device_id_text("pulse", "PULSE:a:b"), "a:b");
  EXPECT_EQ(parse_device_id_text("pulse", "pulse:"), "");
  EXPECT_EQ(parse_device_id_text("pulse", "wasapi:{0.0.0}"), std::nullopt);
  EXPECT_EQ(parse_device_id_text("pulse", "Speakers"), std::nullopt);
}

// Three different endpoints share the name "USB Audio", and their number follows the order of the
// ids: a-usb stays plain, m-usb gets (2) and z-usb gets (3). The list itself keeps the host's
// order, so z-usb comes first with the highest number. The repeated endpoint appears once and uses
// up no number.
TEST(ListOutputDevices, UniqueNamesDefaultAndQualification) {
  VirtualHost host;
  host.add_device(device("z-usb", "USB Audio"));
  host.add_device(device("mono", "Mono", {range(1, 48000, 48000, SampleFormat::F32)}));
  host.add_device(device("a-usb", "USB Audio"));
  host.add_device(device("m-usb", "USB Audio"));
  host.add_device(device("a-usb", "USB Audio"));  // the same endpoint twice
  // From here on come devices that must be left out for different reasons: no readable id, a
  // failing configuration query and a capture endpoint. The mono device above is left out because
  // it has no range with two channels.
  auto no_id = device("hidden", "No Id");
  no_id.id_unreadable = true;
  host.add_device(no_id);
  auto no_configs = device("broken", "Broken");
  no_configs.configs_error = "device busy";
  host.add_device(no_configs);
  auto capture = device("mic", "Microphone");
  capture.renders = false;
  host.add_device(capture);
  host.add_device(device("spk", "Speakers"));
  host.set_default("m-usb");

  auto list = list_output_devices(host);
  ASSERT_TRUE(list) << list.error();
  const std::vector<OutputDevice> expected = {
      {"virtual:z-usb", "USB Audio (3)", false},
      {"virtual:a-usb", "USB Audio", false},
      {"virtual:m-usb", "USB Audio (2)", true},
      {"virtual:spk", "Speakers", false},
  };
  EXPECT_EQ(*list, expected);

  host.set_default(std::nullopt);
  list = list_output_devices(host);
  ASSERT_TRUE(list);
  for (const auto& d : *list) EXPECT_FALSE(d.is_default) << d.id;

  host.set_default("mono");  // a default that is left out marks nothing
  list = list_output_devices(host);
  ASSERT_TRUE(list);
  for (const auto& d : *list) EXPECT_FALSE(d.is_default) << d.id;

  // A host that cannot enumerate gives an empty list and not an error.
  host.fail_enumeration("no endpoints");
  list = list_output_devices(host);
  ASSERT_TRUE(list);
  EXPECT_TRUE(list->empty());
}

// Devices whose probe waits until every probe of the list has begun (or
// gives up after 10 s), and one whose name cannot be read at all.
class GatheringHost final : public OutputHost {
 public:
  class Device final : public HostDevice {
   public:
    // Keeps a reference to the host for its mutex and counter, so the host must outlive the
    // probes.
    Device(GatheringHost& host, std::string id) : host_(host), id_(std::move(id)) {}
    std::optional<std::string> id() const override { return id_; }
    std::optional<std::string> name() const override {
      // Thrown before the configurations are asked for, so this device does not reach the counter
      // and is not part of waiting_.
      if (id_ == "throws") throw std::runtime_error("device gone");
      return "Card " + id_;
    }
    Result<std::vector<SupportedConfigRange>> supported_output_configs() const override {
      // Each probe counts itself under the lock and then waits. wait_for releases the mutex while
      // it sleeps, which lets the other probes in; the last one to arrive makes the counts equal
      // and wakes the rest. If the probes ran one after another, the first would wait alone for 10
      // seconds and report an error, and its device would be missing from the list.
      std::unique_lock lock(host_.mutex_);
      ++host_.begun_;
      host_.begun_cv_.notify_all();
      if (!host_.begun_cv_.wait_for(lock, std::chrono::seconds(10), [&] { return host_.begun_ == host_.waiting_; })) {
        return std::unexpected("probed alone");
      }
      return std::vector<SupportedConfigRange>{{2, 48000, 48000, SampleFormat::F32}};
    }
    bool renders() const override { return true; }

   private:
    GatheringHost& host_;
    std::string id_;
  };

  // Makes the given number of waiting devices and one more that throws, which is not counted.
  explicit GatheringHost(int waiting) : waiting_(waiting) {
    for (int i = 0; i < waiting; ++i) devices_.push_back(std::make_shared<Device>(*this, std::to_string(i)));
    devices_.push_back(std::make_shared<Device>(*this, "throws"));
  }
  std::string_view host_name() const override { return "gather"; }
  std::shared_ptr<HostDevice> default_output_device() override { return nullptr; }
  Result<std::vector<std::shared_ptr<HostDevice>>> output_devices() override { return devices_; }
  std::shared_ptr<HostDevice> device_by_id(std::string_view) override { return nullptr; }
  Result<std::unique_ptr<OutputStream>> build_output_stream(const HostDevice&, const StreamConfig&, SampleFormat,
                                                            DataCallback, ErrorCallback) override {
    return std::unexpected("no streams here");
  }

 private:
  std::mutex mutex_;
  std::condition_variable begun_cv_;
  // Guarded by mutex_ and not reset. A second listing on the same host would count past waiting_,
  // the two would no longer be equal, and its probes would time out, so one host serves one list.
  int begun_ = 0;
  const int waiting_;
  std::vector<std::shared_ptr<HostDevice>> devices_;
};

TEST(ListOutputDevices, EveryDeviceIsProbedAtTheSameTimeAndAFailingProbeLeavesItsDeviceOut) {
  GatheringHost host(12);
  auto list = list_output_devices(host);
  ASSERT_TRUE(list) << list.error();
  // All 12 waiting devices must be there, which is possible only if their probes overlapped. The
  // exception from the other device must neither escape nor spoil the list.
  ASSERT_EQ(list->size(), 12u);
  for (const auto& d : *list) EXPECT_NE(d.id, "gather:throws");
}

// A fresh host and log capture for each test, so a test may add devices, break enumeration or drop
// the default without affecting the next.
class OpenOutput : public ::testing::Test {
 protected:
  void SetUp() override {
    host.add_device(device("a", "Speakers"));
    host.add_device(device("b", "Twin"));
    host.add_device(device("c", "Twin"));
    host.add_device(device("mono", "Mono", {range(1, 48000, 48000, SampleFormat::F32)}));
    // This device's name looks like an id of the same host. It is here to show that a request for
    // "virtual:nope" is not matched against names.
    host.add_device(device("virtual:x", "virtual:nope"));
    auto capture = device("mic", "Microphone");
    capture.renders = false;
    host.add_device(capture);
    host.set_default("a");
  }
  VirtualHost host;
  core::LogCapture logs;
};

TEST_F(OpenOutput, SelectionTable) {
  struct Case {
    std::optional<std::string> requested;
    std::string id;
    DeviceSelection selection;
  };
  // A blank request counts as none, and spaces around an id are ignored. "Twin" belongs to two
  // devices and is therefore ambiguous, so the default is opened and neither twin is guessed.
  const Case cases[] = {
      {std::nullopt, "virtual:a", DeviceSelection::DefaultRequested},
      {"   ", "virtual:a", DeviceSelection::DefaultRequested},
      {"virtual:b", "virtual:b", DeviceSelection::ById},
      {" VIRTUAL:c ", "virtual:c", DeviceSelection::ById},
      {"Speakers", "virtual:a", DeviceSelection::ByName},
      {"Twin", "virtual:a", DeviceSelection::Fallback},
      {"Nowhere", "virtual:a", DeviceSelection::Fallback},
      {"virtual:nope", "virtual:a", DeviceSelection::Fallback},  // an id is never tried as a name
      {"virtual:mic", "virtual:a", DeviceSelection::Fallback},   // a capture endpoint
      {"pulse:b", "virtual:a", DeviceSelection::Fallback},       // another host's id is a name
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.requested.value_or("<none>"));
    auto opened = open_output(host, c.requested);
    ASSERT_TRUE(opened) << opened.error();
    EXPECT_EQ(opened->id, c.id);
    EXPECT_EQ(opened->selection, c.selection);
    EXPECT_EQ(opened->config, (StreamConfig{2, 48000}));
    EXPECT_EQ(opened->format, SampleFormat::F32);
  }
  // A blank request is not a failed search, so it must not log a warning that something was not
  // found.
  EXPECT_EQ(logs.count("audio output: requested \"   \" not found \u2014 opened the system default \"Speakers\""), 0u);
  EXPECT_TRUE(logs.contains(
      warn, kTarget, "audio output: requested \"Twin\" not found \u2014 opened the system default \"Speakers\""));
  EXPECT_TRUE(logs.contains(info, kTarget, "audio output: Twin [virtual:c] @ 48000 Hz, F32, 2 ch"));
}

TEST_F(OpenOutput, Failures) {
  // The device is found by its id but has no stereo range. That is reported as an error; there is
  // no fallback to the default once a device has been selected.
  auto mono = open_output(host, "virtual:mono");
  ASSERT_FALSE(mono);
  EXPECT_EQ(mono.error(), "output device has no configuration with 2 or more channels");

  auto busy = device("busy", "Busy");
  busy.configs_error = "device busy";
  host.add_device(busy);
  auto queried = open_output(host, "virtual:busy");
  ASSERT_FALSE(queried);
  EXPECT_EQ(queried.error(), "query output configs: device busy");

  // The failure stays in place for the rest of the test. A request by name needs the list of
  // devices, so it now fails instead of falling back to the default.
  host.fail_enumeration("no endpoints");
  auto by_name = open_output(host, "Speakers");
  ASSERT_FALSE(by_name);
  EXPECT_EQ(by_name.error(), "enumerate output devices: no endpoints");
  EXPECT_TRUE(open_output(host, "virtual:b"));  // ids need no enumeration

  // Without a default, both the fallback from an unknown id and the blank request have nothing to
  // open and end in the same error, even though enumeration is still failing.
  host.set_default(std::nullopt);
  for (const char* requested : {"virtual:gone", " "}) {
    auto opened = open_output(host, std::string(requested));
    ASSERT_FALSE(opened);
    EXPECT_EQ(opened.error(), "no default audio output device");
  }
}

TEST_F(OpenOutput, UnusualConfigurationsAndUnreadableNames) {
  auto surround = device("six", "Surround", {range(6, 48000, 48000, SampleFormat::F32)});
  // An unreadable name does not prevent opening; a question mark takes its place in the result and
  // in the log.
  surround.name_unreadable = true;
  host.add_device(surround);
  auto opened = open_output(host, "virtual:six");
  ASSERT_TRUE(opened) << opened.error();
  EXPECT_EQ(opened->config.channels, 6);
  EXPECT_EQ(opened->name, "?");
  EXPECT_TRUE(logs.contains(info, kTarget,
                            "audio output: ? [virtual:six] @ 48000 Hz, F32, 6 ch (playing out of 1-2)"));

  // Six channels at the preferred rate lose to stereo at 22050 Hz in U8, as in the configuration
  // choice tested above. The rate differs from 48000, so a warning is logged.
  host.add_device(device("old", "Old Card",
                         {range(6, 48000, 48000, SampleFormat::F32), range(2, 22050, 22050, SampleFormat::U8)}));
  opened = open_output(host, "virtual:old");
  ASSERT_TRUE(opened);
  EXPECT_EQ(opened->format, SampleFormat::U8);
  EXPECT_EQ(opened->config, (StreamConfig{2, 22050}));
  EXPECT_TRUE(logs.contains(warn, kTarget,
                            "audio output: \"Old Card\" offers no 48000 Hz configuration \u2014 opened at 22050 Hz"));
}

// Against the private sound server of scripts/pulse-server.
TEST(PulseDevices, ListsSinksAndOpensThem) {
  if (std::getenv("PULSE_SERVER") == nullptr) {
    GTEST_SKIP() << "PULSE_SERVER is not set: start a private server with scripts/pulse-server";
  }
  PulseHost host;
  auto list = list_output_devices(host);
  ASSERT_TRUE(list) << list.error();
  // Returns a pointer into list, valid as long as list is not changed, or null if the id is
  // missing.
  auto find = [&](const std::string& id) -> const OutputDevice* {
    for (const auto& d : *list) {
      if (d.id == id) return &d;
    }
    return nullptr;
  };
  ASSERT_NE(find("pulse:keltro_a"), nullptr);
  EXPECT_EQ(find("pulse:keltro_a")->name, "Keltro Test A");
  EXPECT_TRUE(find("pulse:keltro_a")->is_default);
  ASSERT_NE(find("pulse:keltro_d"), nullptr);
  EXPECT_EQ(find("pulse:keltro_c")->name, "Keltro Twin");
  // The twins are numbered as on the virtual host: the lower id, keltro_c, keeps the plain name
  // and keltro_d gets (2).
  EXPECT_EQ(find("pulse:keltro_d")->name, "Keltro Twin (2)");
  EXPECT_FALSE(find("pulse:keltro_b")->is_default);

  auto by_id = open_output(host, "pulse:keltro_b");
  ASSERT_TRUE(by_id) << by_id.error();
  EXPECT_EQ(by_id->selection, DeviceSelection::ById);
  EXPECT_EQ(by_id->name, "Keltro Test B");
  EXPECT_EQ(by_id->config, (StreamConfig{2, 48000}));
  EXPECT_EQ(by_id->format, SampleFormat::F32);

  auto by_name = open_output(host, "Keltro Test B");
  ASSERT_TRUE(by_name);
  EXPECT_EQ(by_name->selection, DeviceSelection::ByName);
  // The plain name is ambiguous here as well, although the list shows the twins under different
  // names, so the default sink is opened.
  auto twin = open_output(host, "Keltro Twin");
  ASSERT_TRUE(twin);
  EXPECT_EQ(twin->selection, DeviceSelection::Fallback);
  EXPECT_EQ(twin->id, "pulse:keltro_a");
  auto missing = open_output(host, "pulse:no_such_sink");
  ASSERT_TRUE(missing);
  EXPECT_EQ(missing->selection, DeviceSelection::Fallback);
}

TEST(PulseDevices, NoServerGivesEmptyListAndNoDefault) {
  // Set before the host is made, so that the host finds this address whenever it reads the
  // variable. No server listens there: the list is then empty and not an error, while opening
  // fails for want of a default.
  test::ScopedEnv server("PULSE_SERVER", "unix:/nonexistent/keltro/native");
  PulseHost host;
  auto list = list_output_devices(host);
  ASSERT_TRUE(list);
  EXPECT_TRUE(list->empty());
  auto opened = open_output(host, std::nullopt);
  ASSERT_FALSE(opened);
  EXPECT_EQ(opened.error(), "no default audio output device");
}

}  // namespace
}  // namespace keltro::audio
