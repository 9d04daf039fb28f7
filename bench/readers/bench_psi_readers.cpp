// Loading large PSI runs: a PSI binary file of 16 histograms x 65,000 bins and an MDU file
// of 8 slots x 300,000 bins (binned by 3 on reading). Reading is bound by file I/O; the
// files sit in the page cache after the first iteration.
#include <benchmark/benchmark.h>

#include <filesystem>
#include <memory>
#include <string>

#include "core/run_record.h"
#include "readers/mdu.h"
#include "readers/psi_bin.h"
#include "readers/run_writers.h"
#include "readers/word_reader.h"
#include "tests/support/run_builders.h"
#include "tests/support/temp_dir.h"

namespace {

using namespace pelta;

// Count values repeat in the range 0 to 999; for example, histogram 2 at bin 10 holds (262 + 70) %
// 1000 = 332. They depend only on h and b, so both files are reproducible.
RunFileData BigRun(std::size_t numhis, std::size_t lenhis) {
  RunFileData run;
  run.header =
      test::MakeHeader(1, static_cast<int>(numhis), static_cast<long>(lenhis), run.BinWidthPs);
  run.counts.assign(numhis, std::vector<std::uint32_t>(lenhis));
  for (std::size_t h = 0; h < numhis; ++h)
    for (std::size_t b = 0; b < lenhis; ++b)
      run.counts[h][b] = static_cast<std::uint32_t>((h * 131 + b * 7) % 1000);
  return run;
}

struct Files {
  // The constructor body runs after folder and dir are initialised, so both files land in the
  // temporary folder.
  Files() {
    WritePsiBin(dir + "big.bin", BigRun(16, 65000));
    WriteMdu(dir + "big.mdu", BigRun(8, 300000), {.binWidthCode = 200});
  }
  test::TempDir folder{"pelta-bench"};
  std::string dir = folder.path();
};

// A function-local static, so the two files are written once, on first use.
Files& TheFiles() {
  static Files files;
  return files;
}

template <class Reader>
void Load(benchmark::State& state, Reader reader, const std::string& name) {
  const std::string path = TheFiles().dir + name;
  auto scratch = std::make_unique<PeltaRun>();
  const auto bytes = std::filesystem::file_size(path);
  for (auto _ : state) {
    ReaderTarget target(infoblock{}, *scratch);
    reader(path, ReaderOptions{}, target);
    benchmark::DoNotOptimize(scratch->histos.at(1, 1));
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes));
}

void BM_ReadPsiBin16x65000(benchmark::State& state) { Load(state, ReadPsiBin, "big.bin"); }
void BM_ReadMdu8x300000(benchmark::State& state) { Load(state, ReadMdu, "big.mdu"); }
// The lower bound: only the bytes of the MDU file are read, with no decoding into a run.
void BM_ReadWholeFileOnly(benchmark::State& state) {
  const std::string path = TheFiles().dir + "big.mdu";
  for (auto _ : state) benchmark::DoNotOptimize(ReadWholeFile(path).size());
  state.SetBytesProcessed(
      static_cast<std::int64_t>(state.iterations() * std::filesystem::file_size(path)));
}

BENCHMARK(BM_ReadPsiBin16x65000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ReadMdu8x300000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ReadWholeFileOnly)->Unit(benchmark::kMillisecond);

}  // namespace
