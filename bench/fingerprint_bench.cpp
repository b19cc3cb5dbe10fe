// ComputeFingerprint beside memcpy of the same buffer. The fingerprint reads
// each byte once; memcpy reads and writes it, so the fingerprint should be
// at least as fast at every size.
//
// Every buffer starts on a page boundary: how fast glibc's memcpy copies a
// block of 256 KiB depends on where source and target lie (a factor of ten
// by the source's offset alone), so an anchor at a chance offset means
// nothing. After the runs, both figures of each size are printed side by
// side with their ratio.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "engine/fetch.h"

namespace {

constexpr size_t kPageBytes = 4096;

struct FreeDeleter {
  void operator()(char* p) const { std::free(p); }
};
using PageBuffer = std::unique_ptr<char, FreeDeleter>;

// A buffer that starts on a page boundary, filled with random bytes.
PageBuffer RandomPageAligned(size_t size) {
  const size_t rounded = (size + kPageBytes - 1) / kPageBytes * kPageBytes;
  PageBuffer buffer(static_cast<char*>(std::aligned_alloc(kPageBytes, rounded)));
  if (!buffer) std::abort();
  std::mt19937 random(11);
  for (size_t i = 0; i < size; ++i) buffer.get()[i] = static_cast<char>(random());
  return buffer;
}

void BM_ComputeFingerprint(benchmark::State& state) {
  const auto size = static_cast<size_t>(state.range(0));
  const PageBuffer body = RandomPageAligned(size);
  for (auto _ : state) {
    rs::SiteFingerprint fingerprint;
    benchmark::DoNotOptimize(rs::ComputeFingerprint(std::string_view(body.get(), size), fingerprint));
    benchmark::DoNotOptimize(fingerprint);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * state.range(0));
}

void BM_Memcpy(benchmark::State& state) {
  const auto size = static_cast<size_t>(state.range(0));
  const PageBuffer source = RandomPageAligned(size);
  const PageBuffer target = RandomPageAligned(size);
  for (auto _ : state) {
    std::memcpy(target.get(), source.get(), size);
    benchmark::DoNotOptimize(target.get());
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * state.range(0));
}

constexpr int64_t k256KiB = int64_t{256} << 10;
constexpr int64_t k64MiB = int64_t{64} << 20;

BENCHMARK(BM_ComputeFingerprint)->Arg(k256KiB)->Arg(k64MiB)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Memcpy)->Arg(k256KiB)->Arg(k64MiB)->Unit(benchmark::kMicrosecond);

// The usual console output, and the time per run of each benchmark kept by
// name for the comparison at the end.
class ComparingReporter final : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const Run& run : runs) {
      if (run.run_type == Run::RT_Iteration) m_microseconds[run.benchmark_name()] = run.GetAdjustedRealTime();
    }
  }
  // Microseconds per run, or a negative value when the benchmark did not run.
  double Figure(const std::string& name) const {
    const auto found = m_microseconds.find(name);
    return found == m_microseconds.end() ? -1 : found->second;
  }

 private:
  std::map<std::string, double> m_microseconds;
};

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  ComparingReporter reporter;
  reporter.SetOutputStream(&std::cout);
  reporter.SetErrorStream(&std::cerr);
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();

  std::printf("\nBoth buffers page-aligned; time per pass over the same bytes:\n");
  for (const auto& [label, size] : {std::pair{"256 KiB", k256KiB}, std::pair{"64 MiB", k64MiB}}) {
    const std::string arg = "/" + std::to_string(size);
    const double fingerprint = reporter.Figure("BM_ComputeFingerprint" + arg);
    const double copy = reporter.Figure("BM_Memcpy" + arg);
    if (fingerprint < 0 || copy < 0) continue;
    std::printf("%-8s fingerprint %10.1f us   memcpy %10.1f us   fingerprint/memcpy %.2f (%s)\n", label,
                fingerprint, copy, fingerprint / copy, fingerprint <= copy ? "no slower" : "SLOWER");
  }
  return 0;
}
