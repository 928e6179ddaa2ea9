/*
 * Lists the output devices a host offers and opens one of them with a chosen stream configuration.
 * Listing probes the devices in parallel, then drops duplicates, marks the default and makes equal
 * names distinct. Opening resolves the request as an id text or a display name, turns to the
 * system default if that finds nothing, and then picks channels, rate and format. Both paths build
 * ids with the same helper, so an id taken from the list can be handed back to open the device. No
 * state is kept between calls.
 */
#include "audio/output/devices.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <exception>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <tuple>
#include <vector>

#include "core/platform/blocking_pool.h"
#include "core/platform/log.h"
#include "core/platform/log_targets.h"
#include "core/platform/unicode.h"

namespace keltro::audio {
namespace {

constexpr std::uint32_t kPreferredRate = 48000;

// Folds only A to Z, so the result does not depend on the locale.
bool ascii_iequals(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           auto lower = [](char c) { return (c >= 'A' && c <= 'Z') ? char(c - 'A' + 'a') : c; };
           return lower(x) == lower(y);
         });
}

}  // namespace

std::string make_device_id_text(std::string_view host_name, std::string_view endpoint_id) {
  return fmt::format("{}:{}", host_name, endpoint_id);
}

// Only the first colon splits, so an endpoint id may hold colons itself: for host "pulse",
// "PULSE:a:b" gives "a:b". Text with no colon or with another host's prefix gives nullopt, which
// open_output takes as a sign to treat it as a display name.
std::optional<std::string> parse_device_id_text(std::string_view host_name, std::string_view text) {
  const auto colon = text.find(':');
  if (colon == std::string_view::npos) return std::nullopt;
  if (!ascii_iequals(text.substr(0, colon), host_name)) return std::nullopt;
  return std::string(text.substr(colon + 1));
}

std::optional<std::string> device_id_string(const OutputHost& host, const HostDevice& device) {
  auto id = device.id();
  if (!id) return std::nullopt;
  return make_device_id_text(host.host_name(), *id);
}

std::optional<std::string> device_name(const HostDevice& device) { return device.name(); }

// The bounds are put in order first because std::clamp requires lo <= hi. A range of 8000 to
// 192000 gives 48000, a fixed 44100 gives 44100.
std::uint32_t preferred_rate(const SupportedConfigRange& range) {
  const auto lo = std::min(range.min_sample_rate, range.max_sample_rate);
  const auto hi = std::max(range.min_sample_rate, range.max_sample_rate);
  return std::clamp(kPreferredRate, lo, hi);
}

std::optional<SupportedConfigRange> choose_output_config(
    const std::vector<SupportedConfigRange>& ranges) {
  std::optional<SupportedConfigRange> best;
  // Tuples compare from left to right, so channels outweigh rate and rate outweighs format: 2
  // channels at 44100 Hz (2, 3900, ...) beat 6 channels at 48000 Hz (6, 0, ...). The strict
  // comparison below keeps the earlier of two equal ranges.
  std::tuple<std::uint16_t, std::uint32_t, int> best_key{};
  for (const auto& range : ranges) {
    if (range.channels < 2) continue;
    const std::uint32_t rate = preferred_rate(range);
    const std::uint32_t distance = rate > kPreferredRate ? rate - kPreferredRate : kPreferredRate - rate;
    const auto key = std::make_tuple(range.channels, distance, sample_format_rank(range.format));
    if (!best || key < best_key) {
      best = range;
      best_key = key;
    }
  }
  return best;
}

std::optional<std::pair<std::string, std::string>> probe_output_device(
    const OutputHost& host, std::shared_ptr<HostDevice> device) {
  if (!device) return std::nullopt;
  auto id = device_id_string(host, *device);
  if (!id) return std::nullopt;
  auto name = device_name(*device);
  if (!name) return std::nullopt;
  auto configs = device->supported_output_configs();
  if (!configs) return std::nullopt;
  // The same limit of 2 channels as in choose_output_config, so a device without a usable
  // configuration stays off the list.
  const bool stereo = std::any_of(configs->begin(), configs->end(),
                                  [](const auto& r) { return r.channels >= 2; });
  if (!stereo) return std::nullopt;
  return std::make_pair(std::move(*id), std::move(*name));
}

Result<std::vector<OutputDevice>> list_output_devices(OutputHost& host) {
  std::optional<std::string> default_id;
  if (auto def = host.default_output_device()) default_id = device_id_string(host, *def);

  auto devices = host.output_devices();
  if (!devices) return std::vector<OutputDevice>{};

  // Probe all devices at once on the blocking pool; each probe owns its
  // device handle. A probe that no worker has begun when this thread comes
  // to it is run here instead, so this thread only ever waits for probes
  // that run: a busy pool delays the list, never holds it up for good.
  struct Probes {
    // Whoever first flips claimed owns the slot and is the only one to touch its device and result
    // until the probe is done. The atomic makes a slot immovable, so the vector is built at its
    // final size.
    struct Slot {
      std::atomic<bool> claimed{false};
      std::shared_ptr<HostDevice> device;
      std::optional<std::pair<std::string, std::string>> result;
    };
    explicit Probes(std::size_t n) : slots(n) {}
    std::vector<Slot> slots;
    std::mutex mutex;
    std::condition_variable finished_cv;
    std::size_t finished_on_pool = 0;
  };
  // A probe that fails leaves its device out.
  auto probe = [&host](Probes::Slot& slot) {
    try {
      slot.result = probe_output_device(host, std::move(slot.device));
    } catch (...) {
      // Swallowing the exception lets a worker go on to raise its finished count; otherwise the
      // listing thread would wait for it without end.
      slot.result.reset();
    }
  };
  const std::size_t n = devices->size();
  // Shared ownership, because a job that finds its probe already claimed may run after this
  // function has returned and still reads the slot.
  auto probes = std::make_shared<Probes>(n);
  for (std::size_t i = 0; i < n; ++i) probes->slots[i].device = std::move((*devices)[i]);
  for (std::size_t i = 0; i < n; ++i) {
    // The job reaches the host only once it has claimed its probe, and this
    // thread waits for every probe a worker claimed: the host outlives it.
    core::blocking_pool().post([probes, i, probe] {
      auto& slot = probes->slots[i];
      if (slot.claimed.exchange(true)) return;
      probe(slot);
      {
        // Counting under the mutex keeps the wakeup from slipping in between the waiter's check
        // and its sleep, and makes the slot's result visible to the waiter.
        std::lock_guard lock(probes->mutex);
        ++probes->finished_on_pool;
      }
      probes->finished_cv.notify_one();
    });
  }
  std::size_t probed_here = 0;
  for (auto& slot : probes->slots) {
    if (slot.claimed.exchange(true)) continue;
    probe(slot);
    ++probed_here;
  }
  {
    std::unique_lock lock(probes->mutex);
    // After the loop every slot is claimed, so those not probed here belong to workers: with 5
    // devices and 3 probed here, the wait is for 2.
    probes->finished_cv.wait(lock, [&] { return probes->finished_on_pool == n - probed_here; });
  }

  std::vector<OutputDevice> list;
  std::set<std::string, std::less<>> seen;
  for (auto& slot : probes->slots) {
    auto& entry = slot.result;
    if (!entry) continue;
    // Endpoints that report the same id give one entry, the first in the layer's order.
    if (!seen.insert(entry->first).second) continue;
    const bool is_default = default_id && *default_id == entry->first;
    list.push_back(OutputDevice{std::move(entry->first), std::move(entry->second), is_default});
  }

  // Equal display names: the member whose id sorts first keeps the name,
  // the k-th (k = 2, 3, ...) in id order becomes "{name} ({k})".
  std::map<std::string, std::vector<std::size_t>, std::less<>> groups;
  for (std::size_t i = 0; i < list.size(); ++i) groups[list[i].name].push_back(i);
  for (auto& [name, members] : groups) {
    if (members.size() < 2) continue;
    // Ids are unique by now, so the numbering does not depend on the order of the devices: ids b,
    // a and c, all named "USB", become "USB (2)", "USB" and "USB (3)".
    std::stable_sort(members.begin(), members.end(),
                     [&](std::size_t a, std::size_t b) { return list[a].id < list[b].id; });
    for (std::size_t k = 1; k < members.size(); ++k) {
      list[members[k]].name = fmt::format("{} ({})", name, k + 1);
    }
  }
  return list;
}

Result<std::shared_ptr<HostDevice>> default_output_device(OutputHost& host) {
  auto device = host.default_output_device();
  if (!device) return core::fail("no default audio output device");
  // Looks the default up again by its id to get the handle of the concrete endpoint; without an id
  // or a match, the handle the host gave as default is used.
  if (auto id = device->id()) {
    if (auto concrete = host.device_by_id(*id)) return concrete;
  }
  return device;
}

Result<OpenedOutput> open_output(OutputHost& host, const std::optional<std::string>& requested) {
  const std::string wanted = requested ? core::trim_white_space(*requested) : std::string();

  std::shared_ptr<HostDevice> device;
  DeviceSelection selection = DeviceSelection::DefaultRequested;
  if (!wanted.empty()) {
    // A text with this host's prefix is looked up as an id only. If that device is gone or is no
    // output, the name search is not tried and the default is opened.
    if (auto endpoint = parse_device_id_text(host.host_name(), wanted)) {
      auto found = host.device_by_id(*endpoint);
      if (found && found->renders()) {
        device = std::move(found);
        selection = DeviceSelection::ById;
      }
    } else {
      auto all = host.output_devices();
      if (!all) return core::fail("enumerate output devices: {}", all.error());
      std::shared_ptr<HostDevice> match;
      std::size_t matches = 0;
      // All candidates are counted, since a name shared by several devices does not say which one
      // is meant; only a single match is taken. A device without a name never matches.
      for (auto& candidate : *all) {
        if (candidate->name() == wanted) {
          ++matches;
          match = candidate;
        }
      }
      if (matches == 1) {
        device = std::move(match);
        selection = DeviceSelection::ByName;
      }
    }
    // Reached only for a request that is not blank, so a missing or blank one stays
    // DefaultRequested and logs no fallback warning.
    if (!device) selection = DeviceSelection::Fallback;
  }
  if (!device) {
    auto fallback = default_output_device(host);
    if (!fallback) return std::unexpected(fallback.error());
    device = std::move(*fallback);
  }

  auto configs = device->supported_output_configs();
  if (!configs) return core::fail("query output configs: {}", configs.error());
  auto chosen = choose_output_config(*configs);
  if (!chosen) return core::fail("output device has no configuration with 2 or more channels");

  OpenedOutput opened;
  // The range holds no single rate, so the one it was ranked by is worked out again here.
  opened.config = StreamConfig{chosen->channels, preferred_rate(*chosen)};
  opened.format = chosen->format;
  opened.selection = selection;
  opened.id = device_id_string(host, *device).value_or("");
  opened.name = device_name(*device).value_or("?");
  // Moved last, because the id and name above are read through this handle.
  opened.device = std::move(device);

  core::logger(core::log_target::audio_devices).info("audio output: {} [{}] @ {} Hz, {}, {} ch{}", opened.name, opened.id,
             opened.config.sample_rate, sample_format_name(opened.format), opened.config.channels,
             opened.config.channels > 2 ? " (playing out of 1-2)" : "");
  if (opened.config.sample_rate != kPreferredRate) {
    core::logger(core::log_target::audio_devices).warn("audio output: \"{}\" offers no {} Hz configuration \u2014 opened at {} Hz",
               opened.name, kPreferredRate, opened.config.sample_rate);
  }
  if (selection == DeviceSelection::Fallback) {
    core::logger(core::log_target::audio_devices).warn("audio output: requested \"{}\" not found \u2014 opened the system default \"{}\"",
               requested.value_or(""), opened.name);
  }
  return opened;
}

}  // namespace keltro::audio
