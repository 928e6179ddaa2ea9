/*
 * Keeps decoded heads or failure texts by path and charges each stored entry, under a rising
 * sequence number, to a budget that several caches can share. A store records the new entry, gives
 * back the charge of the one it replaces, and then has the budget evict from the lowest number up
 * until bytes and open decoders both fit. Taking or evicting an entry also gives its charge back.
 * A cache's lock may be held while the budget's mutex is taken, but not the reverse, so the budget
 * picks a victim under its mutex and releases it before calling into the cache.
 */
#include "audio/playback/preload_cache.h"

#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>

namespace keltro::audio {
namespace {

constexpr std::size_t kMaxBudgetBytes = std::size_t{2} << 30;

// An estimate built from fixed costs: 96,000 floats of capacity with an open decoder and a
// converting resampler count as 384,000 + 262,144 + 655,360 = 1,301,504 bytes, plus the path and
// the struct.
std::size_t entry_bytes(const std::string& path, const PreloadEntry& entry) {
  std::size_t bytes = path.size() + sizeof(PreloadEntry);
  if (const auto* ready = std::get_if<ReadyPreload>(&entry)) {
    bytes += ready->start.samples.capacity() * sizeof(float);
    if (ready->start.decoder) bytes += kDecoderCostBytes;
    if (ready->resampler && !ready->resampler->is_pass_through()) bytes += kResamplerCostBytes;
  } else {
    bytes += std::get<std::string>(entry).size();
  }
  return bytes;
}

bool holds_decoder(const PreloadEntry& entry) {
  const auto* ready = std::get_if<ReadyPreload>(&entry);
  return ready != nullptr && ready->start.decoder.has_value();
}

}  // namespace

bool preload_matches(const ReadyPreload& entry, bool autocue, float threshold_db) {
  if (!entry.threshold_db) return !autocue;
  return autocue && *entry.threshold_db == threshold_db;
}

void raise_open_file_limit() {
  static std::once_flag once;
  std::call_once(once, [] {
    rlimit limit{};
    if (getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur < limit.rlim_max) {
      limit.rlim_cur = limit.rlim_max;
      setrlimit(RLIMIT_NOFILE, &limit);
    }
  });
}

PreloadLimits default_preload_limits() {
  // Has to run before the limit is read below, because the decoder cap is half of the soft limit
  // it leaves behind.
  raise_open_file_limit();
  PreloadLimits limits;
  const long pages = sysconf(_SC_PHYS_PAGES);
  const long page_size = sysconf(_SC_PAGE_SIZE);
  // If the page figures are unavailable, 8 GiB is assumed, whose quarter is exactly the 2 GiB cap.
  std::size_t physical = (pages > 0 && page_size > 0)
                             ? static_cast<std::size_t>(pages) * static_cast<std::size_t>(page_size)
                             : kMaxBudgetBytes * 4;
  limits.max_bytes = std::min(physical / 4, kMaxBudgetBytes);
  rlimit files{};
  std::size_t open_files = 1024;
  if (getrlimit(RLIMIT_NOFILE, &files) == 0 && files.rlim_cur != RLIM_INFINITY) {
    open_files = static_cast<std::size_t>(files.rlim_cur);
  } else if (files.rlim_cur == RLIM_INFINITY) {
    open_files = 4096;
  }
  // A soft limit of 1024 gives 512 decoders, 20 gives the floor of 16, and 4096 or no limit gives
  // 1024.
  limits.max_open_decoders = std::clamp<std::size_t>(open_files / 2, 16, 1024);
  return limits;
}

// --- budget ------------------------------------------------------------------

PreloadBudget::PreloadBudget(PreloadLimits limits) : limits_(limits) {}

std::shared_ptr<PreloadBudget> PreloadBudget::process_default() {
  static auto* budget = new std::shared_ptr<PreloadBudget>(
      std::make_shared<PreloadBudget>(default_preload_limits()));  // never destroyed
  return *budget;
}

std::size_t PreloadBudget::bytes() const {
  std::lock_guard lock(mutex_);
  return bytes_;
}

std::size_t PreloadBudget::open_decoders() const {
  std::lock_guard lock(mutex_);
  return decoders_;
}

std::size_t PreloadBudget::entries() const {
  std::lock_guard lock(mutex_);
  return items_.size();
}

std::uint64_t PreloadBudget::record(std::weak_ptr<PreloadCache> cache, std::string path,
                                    std::size_t bytes, bool decoder) {
  std::lock_guard lock(mutex_);
  const std::uint64_t seq = next_seq_++;
  items_.emplace(seq, Item{std::move(cache), std::move(path), bytes, decoder});
  bytes_ += bytes;
  if (decoder) ++decoders_;
  return seq;
}

// An unknown number changes nothing, so an entry given up twice is subtracted from the totals only
// once.
void PreloadBudget::forget(std::uint64_t seq) {
  std::lock_guard lock(mutex_);
  auto it = items_.find(seq);
  if (it == items_.end()) return;
  bytes_ -= it->second.bytes;
  if (it->second.decoder) --decoders_;
  items_.erase(it);
}

// Each round drops one item, and the entry just stored is not exempt: if it alone exceeds
// `max_bytes`, it goes too.
void PreloadBudget::enforce() {
  for (;;) {
    std::uint64_t seq = 0;
    Item oldest;
    {
      std::lock_guard lock(mutex_);
      if (items_.empty() ||
          (bytes_ <= limits_.max_bytes && decoders_ <= limits_.max_open_decoders)) {
        return;
      }
      // Numbers only rise, so the first key of the ordered map is the oldest store.
      seq = items_.begin()->first;
      oldest = items_.begin()->second;
    }
    // The cache may be gone, or may hold a newer entry for this path. Then only the budget's
    // record is removed, which still moves the loop forward.
    if (auto cache = oldest.cache.lock()) cache->evict_seq(oldest.path, seq);
    forget(seq);  // a no-op when the eviction already did it
  }
}

// --- cache -------------------------------------------------------------------

PreloadCache::PreloadCache(std::shared_ptr<PreloadBudget> budget)
    : budget_(std::move(budget)), entries_("preload cache") {}

std::shared_ptr<PreloadCache> PreloadCache::create(std::shared_ptr<PreloadBudget> budget) {
  return std::shared_ptr<PreloadCache>(new PreloadCache(std::move(budget)));
}

PreloadCache::~PreloadCache() {
  if (auto guard = entries_.lock()) {
    for (const auto& [path, stored] : **guard) budget_->forget(stored.seq);
  }
}

core::Result<std::optional<PreloadEntry>> PreloadCache::take(const std::string& path) {
  std::optional<PreloadEntry> taken;
  auto guard = entries_.lock();
  if (!guard) return core::fail(guard.error());
  auto it = (*guard)->find(path);
  if (it == (*guard)->end()) return taken;
  budget_->forget(it->second.seq);
  taken = std::move(it->second.entry);
  (*guard)->erase(it);
  return taken;
}

core::Result<bool> PreloadCache::has_match(const std::string& path, bool autocue, float threshold_db) {
  auto guard = entries_.lock();
  if (!guard) return core::fail(guard.error());
  auto it = (*guard)->find(path);
  if (it == (*guard)->end()) return false;
  const auto* ready = std::get_if<ReadyPreload>(&it->second.entry);
  return ready != nullptr && preload_matches(*ready, autocue, threshold_db);
}

core::Status PreloadCache::store(const std::string& path, PreloadEntry entry) {
  if (auto* ready = std::get_if<ReadyPreload>(&entry)) {
    auto& samples = ready->start.samples;
    // Spare room above an eighth of the size is given back before the entry is measured, since its
    // cost is counted by capacity: 800 samples in room for 1000 shrink, in room for 880 they stay.
    if (samples.capacity() - samples.size() > samples.size() / 8) samples.shrink_to_fit();
  }
  const std::size_t bytes = entry_bytes(path, entry);
  const bool decoder = holds_decoder(entry);
  std::optional<PreloadEntry> replaced;  // dropped after the lock is released
  {
    auto guard = entries_.lock();
    if (!guard) return core::fail(guard.error());
    const std::uint64_t seq = budget_->record(weak_from_this(), path, bytes, decoder);
    auto [it, inserted] = (*guard)->try_emplace(path);
    if (!inserted) {
      // The replaced entry was charged under its own number, which has to be forgotten before the
      // assignment below overwrites it.
      budget_->forget(it->second.seq);
      replaced = std::move(it->second.entry);
    }
    it->second = Stored{std::move(entry), seq};
  }
  replaced.reset();
  // Called after the scope above has released the cache lock, because the eviction may come back
  // to this same cache and lock it.
  budget_->enforce();
  return core::ok();
}

std::size_t PreloadCache::evict(const std::vector<std::string>& paths) {
  std::vector<PreloadEntry> removed;  // dropped after the lock is released
  {
    auto guard = entries_.lock();
    if (!guard) return 0;
    for (const auto& path : paths) {
      auto it = (*guard)->find(path);
      if (it == (*guard)->end()) continue;
      budget_->forget(it->second.seq);
      removed.push_back(std::move(it->second.entry));
      (*guard)->erase(it);
    }
  }
  return removed.size();
}

std::size_t PreloadCache::size() {
  auto guard = entries_.lock();
  return guard ? (*guard)->size() : 0;
}

void PreloadCache::evict_seq(const std::string& path, std::uint64_t seq) {
  // Declared outside the locked scope, so the entry's samples and decoder are destroyed after the
  // lock is released.
  std::optional<PreloadEntry> removed;
  {
    auto guard = entries_.lock();
    if (!guard) return;
    auto it = (*guard)->find(path);
    // A path stored again since the budget chose its victim carries a new number, and that newer
    // entry must stay.
    if (it == (*guard)->end() || it->second.seq != seq) return;
    budget_->forget(seq);
    removed = std::move(it->second.entry);
    (*guard)->erase(it);
  }
}

}  // namespace keltro::audio
