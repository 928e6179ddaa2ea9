// sha256_hex of 100 MiB next to OpenSSL's bare digest of the same bytes.
#include <benchmark/benchmark.h>

#include <openssl/evp.h>

#include <string>

#include "core/system/sha256.h"

namespace {

// Both benchmarks hash one shared 100 MiB buffer, filled with a repeatable pattern on first use
// and fetched before the timed loop, so building it is not measured. Throughput is reported in
// bytes, which makes the two directly comparable.
const std::string& payload() {
  static const std::string bytes = [] {
    std::string data(100u * 1024 * 1024, '\0');
    for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<char>((i * 2654435761u) >> 13);
    return data;
  }();
  return bytes;
}

void BM_OpenSslDigestFloor(benchmark::State& state) {
  const auto& bytes = payload();
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  for (auto _ : state) {
    // The one-shot call sets up and frees its digest context each time, so that cost is part of
    // the floor.
    EVP_Digest(bytes.data(), bytes.size(), digest, &length, EVP_sha256(), nullptr);
    benchmark::DoNotOptimize(digest);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes.size()));
}

void BM_Sha256Hex(benchmark::State& state) {
  const auto& bytes = payload();
  for (auto _ : state) benchmark::DoNotOptimize(keltro::core::sha256_hex(bytes));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes.size()));
}

BENCHMARK(BM_OpenSslDigestFloor)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_Sha256Hex)->Unit(benchmark::kMillisecond)->MinTime(2.0);

}  // namespace
