// Listing an import folder of many library files: every qualifying entry is
// read, sorted by its full lower case and cut to 500.

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include <fmt/format.h>

#include "core/board/import_folder.h"

namespace {

namespace fs = std::filesystem;

// A folder of `count` library files with mixed-case names, plus as many
// other files that the listing skips.
class Folder {
 public:
  explicit Folder(int count) {
    std::string pattern = (fs::temp_directory_path() / "keltro-bench-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) std::abort();
    path_ = pattern;
    for (int i = 0; i < count; ++i) {
      std::ofstream(path_ / fmt::format("{}Show-{:05}.json", i % 2 ? "Ü" : "a", (i * 7919) % count)) << "{}";
      std::ofstream(path_ / fmt::format("notes-{:05}.txt", i)) << "";
    }
  }
  ~Folder() { fs::remove_all(path_); }
  std::string path() const { return path_.string(); }

 private:
  fs::path path_;
};

void BM_ListLibraryFiles(benchmark::State& state) {
  Folder folder(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    auto listing = keltro::core::list_library_files(folder.path());
    if (!listing) state.SkipWithError(listing.error().c_str());
    benchmark::DoNotOptimize(listing);
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_ListLibraryFiles)->Arg(100)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond);

}  // namespace
