// ComputeFingerprint beside memcpy of the same buffer. The fingerprint reads
// each byte once; memcpy reads and writes it, so the fingerprint should be
// at least as fast at every size.
#include <benchmark/benchmark.h>

#include <cstring>
#include <random>
#include <string>

#include "engine/fetch.h"

namespace {

std::string RandomBytes(size_t size) {
  std::string bytes(size, '\0');
  std::mt19937 random(11);
  for (char& c : bytes) c = static_cast<char>(random());
  return bytes;
}

void BM_ComputeFingerprint(benchmark::State& state) {
  const std::string body = RandomBytes(static_cast<size_t>(state.range(0)));
  for (auto _ : state) {
    rs::SiteFingerprint fingerprint;
    benchmark::DoNotOptimize(rs::ComputeFingerprint(body, fingerprint));
    benchmark::DoNotOptimize(fingerprint);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * state.range(0));
}

void BM_Memcpy(benchmark::State& state) {
  const std::string source = RandomBytes(static_cast<size_t>(state.range(0)));
  std::string target(source.size(), '\0');
  for (auto _ : state) {
    std::memcpy(target.data(), source.data(), source.size());
    benchmark::DoNotOptimize(target.data());
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * state.range(0));
}

constexpr int64_t k256KiB = int64_t{256} << 10;
constexpr int64_t k64MiB = int64_t{64} << 20;

BENCHMARK(BM_ComputeFingerprint)->Arg(k256KiB)->Arg(k64MiB);
BENCHMARK(BM_Memcpy)->Arg(k256KiB)->Arg(k64MiB);

}  // namespace

BENCHMARK_MAIN();
