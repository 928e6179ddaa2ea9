// One request of the page's script entry from the embedded Brotli table (the
// lookup the web view's scheme handler does, then the decompression), next to
// a plain read of the same file, uncompressed, from the built front-end folder.
// The key lookup alone and the other kinds of entry (the style sheet, the
// page, a fallback path) are shown beside it.
//
//   build/bench/asset_serve_bench --benchmark_repetitions=5 --benchmark_report_aggregates_only=true
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <string_view>

#include "app/shell/assets/asset_table.h"

namespace {

using namespace keltro::shell;

// The key of the first entry under "/assets/" with this extension.
std::string entry_key(std::string_view extension) {
  for (const auto& entry : embedded_assets()) {
    if (entry.key.starts_with("/assets/") && entry.key.ends_with(extension)) return std::string(entry.key);
  }
  return {};
}

void serve(benchmark::State& state, const std::string& path) {
  if (path.empty()) {
    state.SkipWithError("no such entry in the table");
    return;
  }
  std::size_t bytes = 0;
  for (auto _ : state) {
    auto served = serve_asset(embedded_assets(), path);
    if (!served) {
      state.SkipWithError(served.error().c_str());
      break;
    }
    bytes = served->bytes.size();
    benchmark::DoNotOptimize(served->bytes.data());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes));
  state.counters["bytes"] = static_cast<double>(bytes);
  if (const auto* entry = find_asset(embedded_assets(), path)) {
    state.counters["compressed"] = static_cast<double>(entry->compressed_size);
  }
  state.SetLabel(path);
}

void BM_ServeScriptEntry(benchmark::State& state) { serve(state, entry_key(".js")); }
void BM_ServeStyleSheet(benchmark::State& state) { serve(state, entry_key(".css")); }
void BM_ServePage(benchmark::State& state) { serve(state, "/index.html"); }
// A path no entry has: every fallback of the lookup is tried before the page.
void BM_ServeFallback(benchmark::State& state) { serve(state, "/board/list"); }

void BM_LookupScriptEntry(benchmark::State& state) {
  const std::string key = entry_key(".js");
  for (auto _ : state) benchmark::DoNotOptimize(resolve_asset(embedded_assets(), key));
}

// The floor: open, read and close the uncompressed file, into a string of
// its size, as a plain file server would.
void BM_ReadScriptFile(benchmark::State& state) {
  const auto file = std::filesystem::path(KELTRO_PRODUCT_ASSETS_DIR) / entry_key(".js").substr(1);
  std::size_t bytes = 0;
  for (auto _ : state) {
    const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
    struct stat info {};
    if (fd < 0 || ::fstat(fd, &info) != 0) {
      state.SkipWithError("cannot open the built script entry");
      break;
    }
    std::string text(static_cast<std::size_t>(info.st_size), '\0');
    std::size_t done = 0;
    while (done < text.size()) {
      const ssize_t n = ::read(fd, text.data() + done, text.size() - done);
      if (n <= 0) break;
      done += static_cast<std::size_t>(n);
    }
    ::close(fd);
    bytes = done;
    benchmark::DoNotOptimize(text.data());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes));
  state.counters["bytes"] = static_cast<double>(bytes);
}

BENCHMARK(BM_ServeScriptEntry)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ReadScriptFile)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_LookupScriptEntry)->Unit(benchmark::kNanosecond);
BENCHMARK(BM_ServeStyleSheet)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ServePage)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ServeFallback)->Unit(benchmark::kMicrosecond);

}  // namespace
