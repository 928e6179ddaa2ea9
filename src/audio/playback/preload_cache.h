#pragma once
// The pre-load cache of an engine: the decoded heads of files by path, ready
// to start without decoding, or the failure text of the decode that was
// tried. Its mutex is the "preload cache" lock.
//
// Every cache reports its entries to a PreloadBudget shared by all engines of
// the process, which bounds the memory the entries hold and the number of
// open decoders (each holds an open file) over all caches together. When a
// store goes over either limit, the least recently stored entries of any
// engine are evicted until both hold again; an evicted entry only means that
// the next play of its path decodes again. The default budget is a quarter of
// the physical memory, at most 2 GiB, and half the open-file limit, at most
// 1024 decoders (at least 16).

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "audio/decode/decoder.h"
#include "audio/decode/resampler.h"
#include "core/platform/poisonable_mutex.h"

namespace keltro::audio {

// A decoded head and the autocue threshold it was made with (present only
// when autocue was on). The engine converts the head to its output rate when
// it stores it, so that a play of a file at another rate converts nothing:
// `resampler` then carries on for the refill (none when the rates are equal).
struct ReadyPreload {
  DecodedStart start;
  std::optional<float> threshold_db;
  std::optional<Resampler> resampler = std::nullopt;
  bool at_output_rate = false;
};

// ready, or the failure text of the decode that was tried.
using PreloadEntry = std::variant<ReadyPreload, std::string>;

// Whether a ready entry serves a start with these autocue settings: made
// without autocue for a start without, or with exactly this threshold (a NaN
// never matches).
bool preload_matches(const ReadyPreload& entry, bool autocue, float threshold_db);

struct PreloadLimits {
  std::size_t max_bytes = 0;
  std::size_t max_open_decoders = 0;
};

// Memory one open decoder is counted with (demuxer and codec buffers).
inline constexpr std::size_t kDecoderCostBytes = 256 * 1024;
// Memory one sample-rate converter is counted with (its filters and the
// buffers of half-second steps).
inline constexpr std::size_t kResamplerCostBytes = 640 * 1024;

// A quarter of the physical memory capped at 2 GiB; half the open-file soft
// limit capped at 1024, at least 16.
PreloadLimits default_preload_limits();

// Raises the process's open-file soft limit to its hard limit (once).
void raise_open_file_limit();

class PreloadCache;

class PreloadBudget {
 public:
  explicit PreloadBudget(PreloadLimits limits);
  // The budget every engine shares unless it is given another.
  static std::shared_ptr<PreloadBudget> process_default();

  const PreloadLimits& limits() const { return limits_; }
  std::size_t bytes() const;
  std::size_t open_decoders() const;
  std::size_t entries() const;

 private:
  friend class PreloadCache;
  struct Item {
    std::weak_ptr<PreloadCache> cache;
    std::string path;
    std::size_t bytes = 0;
    bool decoder = false;
  };

  std::uint64_t record(std::weak_ptr<PreloadCache> cache, std::string path, std::size_t bytes,
                       bool decoder);
  void forget(std::uint64_t seq);
  // Evicts the oldest entries until both limits hold. No cache lock may be
  // held by the caller.
  void enforce();

  const PreloadLimits limits_;
  mutable std::mutex mutex_;  // never held while a cache lock is taken
  std::map<std::uint64_t, Item> items_;
  std::uint64_t next_seq_ = 1;
  std::size_t bytes_ = 0;
  std::size_t decoders_ = 0;
};

class PreloadCache : public std::enable_shared_from_this<PreloadCache> {
 public:
  static std::shared_ptr<PreloadCache> create(std::shared_ptr<PreloadBudget> budget);
  ~PreloadCache();

  // Removes and answers the path's entry ("preload cache lock poisoned").
  core::Result<std::optional<PreloadEntry>> take(const std::string& path);
  // Whether a ready entry for the path serves these settings.
  core::Result<bool> has_match(const std::string& path, bool autocue, float threshold_db);
  // Stores an entry under the path, replacing any; may evict older entries.
  core::Status store(const std::string& path, PreloadEntry entry);
  // Removes the paths' entries; answers how many there were (0 when poisoned).
  std::size_t evict(const std::vector<std::string>& paths);
  std::size_t size();

  // Marks the lock poisoned, as a failure while holding it would.
  void poison() { entries_.poison(); }

 private:
  friend class PreloadBudget;
  struct Stored {
    PreloadEntry entry;
    std::uint64_t seq = 0;
  };
  using Map = std::map<std::string, Stored>;

  explicit PreloadCache(std::shared_ptr<PreloadBudget> budget);
  // Removes the entry if it is still the one stored with `seq`.
  void evict_seq(const std::string& path, std::uint64_t seq);

  std::shared_ptr<PreloadBudget> budget_;
  core::PoisonableMutex<Map> entries_;
};

}  // namespace keltro::audio
