// Loading NeXus run files: the reader against the bare HDF5 read of the same counts array
// plus the copy into the run record.
#include <benchmark/benchmark.h>
#include <hdf5.h>
#include <sys/resource.h>

#include <filesystem>
#include <memory>

#include "../../tests/readers/nexus_fixtures.h"
#include "readers/nexus.h"
#include "readers/nexus_library.h"
#include "readers/reader_process.h"
#include "tests/support/temp_dir.h"

namespace pelta {
namespace {

namespace fs = std::filesystem;

struct Fixture {
  std::string path;
  int periods, spectra, bins;
};

// The program's private folder for the files it writes, removed when it ends.
const test::TempDir& BenchFolder() {
  static const test::TempDir folder("pelta-bench-nexus");
  return folder;
}

const Fixture& EmuFile() {
  static Fixture f = [] {
    testing::V2File layout;
    layout.spectra = 96;
    layout.bins = 2048;
    Fixture fx{BenchFolder().file("emu.nxs"), 1, 96, 2048};
    testing::WriteV2(fx.path, layout);
    return fx;
  }();
  return f;
}

const Fixture& MusrTwoPeriodFile() {
  static Fixture f = [] {
    testing::V2File layout;
    layout.instrument = "MUSR";
    layout.spectra = 64;
    layout.bins = 2048;
    layout.declaredPeriods = layout.storedPeriods = 2;
    Fixture fx{BenchFolder().file("musr.nxs"), 2, 64, 2048};
    testing::WriteV2(fx.path, layout);
    return fx;
  }();
  return f;
}

PeltaRun& Run() {
  static auto run = std::make_unique<PeltaRun>();
  return *run;
}

// Where the reader runs: in this process, in the program's reader process kept between loads
// (as the loader reads), or in a fresh child forked for every load.
enum class Where { InProcess, KeptChild, FreshChild };

void ReadWithReader(benchmark::State& state, const Fixture& f, Where where = Where::InProcess) {
  const bool contained = where != Where::InProcess;
  infoblock current{};
  NexusReaderState nexus;
  // The machine is shared: the reader process's own CPU time says more than the wall clock.
  auto childCpuSeconds = [] {
    rusage u{};
    ::getrusage(RUSAGE_CHILDREN, &u);
    return static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
           1e-6 * static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec);
  };
  const double childCpuBefore = childCpuSeconds();
  for (auto _ : state) {
    ReaderTarget target(current, Run());
    ReaderOptions options;
    options.nexusState = &nexus;
    if (where == Where::KeptChild) ReadNexusContained(f.path, options, target);
    else if (where == Where::FreshChild) ReadInChildProcess(ReadNexus, f.path, options, target);
    else ReadNexus(f.path, options, target);
    benchmark::DoNotOptimize(target.header.numhis);
  }
  if (contained)
    state.counters["child_cpu_ms"] = benchmark::Counter(1e3 * (childCpuSeconds() - childCpuBefore),
                                                        benchmark::Counter::kAvgIterations);
}

// The floor: open, read the counts with HDF5, sum the spectra of each histogram into the
// run's banks exactly as the reader does.
void ReadWithHdf5(benchmark::State& state, const Fixture& f) {
  const int perHist = f.spectra / 32;
  std::vector<std::int32_t> counts(static_cast<std::size_t>(f.periods) * f.spectra * f.bins);
  for (auto _ : state) {
    hid_t file = H5Fopen(f.path.c_str(), H5F_ACC_RDONLY, H5P_DEFAULT);
    hid_t data = H5Dopen2(file, "/raw_data_1/instrument/detector_1/counts", H5P_DEFAULT);
    H5Dread(data, H5T_NATIVE_INT32, H5S_ALL, H5S_ALL, H5P_DEFAULT, counts.data());
    H5Dclose(data);
    H5Fclose(file);
    for (int p = 1; p <= f.periods; ++p) {
      CountBank& bank = f.periods == 1 ? Run().histos : (p == 1 ? Run().Rhistos : Run().Ghistos);
      for (int h = 1; h <= 32; ++h) {
        auto row = bank.row(h);
        for (int b = 0; b < f.bins; ++b) {
          std::int64_t sum = 0;
          for (int k = 0; k < perHist; ++k)
            sum += counts[(static_cast<std::size_t>(p - 1) * f.spectra + (h - 1) * perHist + k) *
                              f.bins +
                          b];
          row[static_cast<std::size_t>(b) + 1] = static_cast<std::int32_t>(sum);
        }
      }
    }
    benchmark::DoNotOptimize(Run().histos.at(1, 1));
  }
}

// The counts path of the reader alone: open through the NeXus library and read the array.
void ReadCountsThroughNexus(benchmark::State& state, const Fixture& f) {
  std::vector<std::int32_t> counts;
  for (auto _ : state) {
    NexusFile file(NexusLibrary::Default(), f.path);
    auto info = file.readCounts("instrument/detector_1/counts", counts);
    benchmark::DoNotOptimize(info);
  }
}

void BM_NexusReader_Emu96x2048(benchmark::State& s) { ReadWithReader(s, EmuFile()); }
void BM_NexusCountsOnly_Emu96x2048(benchmark::State& s) { ReadCountsThroughNexus(s, EmuFile()); }
void BM_Hdf5Baseline_Emu96x2048(benchmark::State& s) { ReadWithHdf5(s, EmuFile()); }
void BM_NexusReader_Musr2x64x2048(benchmark::State& s) { ReadWithReader(s, MusrTwoPeriodFile()); }
void BM_Hdf5Baseline_Musr2x64x2048(benchmark::State& s) { ReadWithHdf5(s, MusrTwoPeriodFile()); }

void BM_NexusReaderContained_Emu96x2048(benchmark::State& s) {
  ReadWithReader(s, EmuFile(), Where::KeptChild);
}
void BM_NexusReaderFreshChild_Emu96x2048(benchmark::State& s) {
  ReadWithReader(s, EmuFile(), Where::FreshChild);
}

void ReadRealFile(benchmark::State& state, const char* relative, Where where = Where::InProcess) {
  Fixture f{std::string(PELTA_REAL_DATA) + "/" + relative, 0, 0, 0};
  if (!fs::exists(f.path)) {
    state.SkipWithError("real data not present");
    return;
  }
  ReadWithReader(state, f, where);
}

// An instrument-written EMU file with its 74 sample-environment blocks.
void BM_NexusReader_RealEmuFile(benchmark::State& s) {
  ReadRealFile(s, "beams/isis_convert_test_v2_1.nxs_v2");
}
// Instrument-written HIFI, 2 periods x 64 x 2,048.
void BM_NexusReader_RealHifiTwoPeriods(benchmark::State& s) {
  ReadRealFile(s, "muondatalib/HIFI00183810.nxs");
}
void BM_NexusReaderContained_RealMusrVersion1(benchmark::State& s) {
  ReadRealFile(s, "musrfit/MUSR00002100.NXS", Where::KeptChild);
}
void BM_NexusReaderContained_RealHifiTwoPeriods(benchmark::State& s) {
  ReadRealFile(s, "muondatalib/HIFI00183810.nxs", Where::KeptChild);
}
void BM_NexusReaderFreshChild_RealHifiTwoPeriods(benchmark::State& s) {
  ReadRealFile(s, "muondatalib/HIFI00183810.nxs", Where::FreshChild);
}
// A version 1 (HDF4) MUSR file, 64 x 2,000.
void BM_NexusReader_RealMusrVersion1(benchmark::State& s) {
  ReadRealFile(s, "musrfit/MUSR00002100.NXS");
}

BENCHMARK(BM_NexusReader_Emu96x2048)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_NexusReaderContained_Emu96x2048)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_NexusReaderFreshChild_Emu96x2048)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Hdf5Baseline_Emu96x2048)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_NexusCountsOnly_Emu96x2048)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_NexusReader_Musr2x64x2048)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Hdf5Baseline_Musr2x64x2048)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_NexusReader_RealEmuFile)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_NexusReader_RealHifiTwoPeriods)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_NexusReader_RealMusrVersion1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_NexusReaderContained_RealMusrVersion1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_NexusReaderContained_RealHifiTwoPeriods)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_NexusReaderFreshChild_RealHifiTwoPeriods)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace pelta
