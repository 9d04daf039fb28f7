// The run loader: file names, reader choice, copies and decompression, moving counts,
// failures that must leave the current run untouched, the ACC shift.
#include <spawn.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <numeric>

#include <gtest/gtest.h>

#include "core/dialogs.h"
#include "readers/loader.h"
#include "readers/run_writers.h"

// The child started by posix_spawnp gets the test's own environment, so PATH is searched as usual.
extern char** environ;

namespace pelta {
namespace {

namespace fs = std::filesystem;

// mkdtemp fills in the XXXXXX in place and creates a folder no one else has; the slash is added
// because callers append file names directly.
std::string MakeTempFolder() {
  std::string pattern = ::testing::TempDir() + "loader-XXXXXX";
  if (!::mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
  return pattern + "/";
}

// The stream is a temporary, so the file is flushed and closed before the next statement.
void WriteText(const std::string& path, const std::string& text) {
  std::ofstream(path, std::ios::binary) << text;
}

// Runs a program to completion (fixture making only).
int RunProgram(std::vector<std::string> argvStrings) {
  // argv points into argvStrings, which lives for the whole call; the list must end with nullptr.
  std::vector<char*> argv;
  for (auto& s : argvStrings) argv.push_back(s.data());
  argv.push_back(nullptr);
  pid_t pid;
  // Returns -1 when the program cannot be started or does not exit normally, else its exit status,
  // e.g. 0 for bzip2 on success.
  if (posix_spawnp(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0) return -1;
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// A run a fake reader "finds" in a file: header fields and the counts of each histogram.
struct FakeRun {
  std::uint32_t nrun = 1;
  std::string area = "PSI";
  std::vector<std::vector<std::int32_t>> counts;  // [h-1][b-1]
  double binWidth = 625;
};

// Does what a reader does: writes the header and 1-based counts into the target. lenhis comes from
// the first histogram and is 0 when there are none.
void FillTarget(const FakeRun& run, ReaderTarget& target) {
  infoblock& info = target.header;
  info.nrun = run.nrun;
  info.numhis = static_cast<std::uint16_t>(run.counts.size());
  info.lenhis = run.counts.empty() ? 0 : static_cast<std::uint32_t>(run.counts[0].size());
  info.rgmode = false;
  // Every fake run reports 7 frames, so co-adding the KEK run to itself later gives 14 KEK frames.
  info.framestotal = 7;
  SetText(info.area, run.area, '\0');
  SetText(info.title, "sample" + std::to_string(run.nrun));
  for (std::size_t h = 0; h < run.counts.size(); ++h)
    for (std::size_t b = 0; b < run.counts[h].size(); ++b)
      target.scratch.histos.at(static_cast<long>(h + 1), static_cast<long>(b + 1)) =
          run.counts[h][b];
  // The bin width travels with the target, so the loader can keep or drop it along with the
  // counts.
  target.BinWidthPs = run.binWidth;
}

class RecordingHooks : public LoadHooks {
public:
  // acc is the answer given to the loader's ACC-shift question; pulsed and kek record what the
  // loader last asked to show.
  bool acc = false;
  bool pulsed = false;
  bool kek = false;
  int afterLoadCalls = 0;
  std::string prevMuondirSeen;
  bool accShiftRequested() override { return acc; }
  void setPulsedSource(bool p) override { pulsed = p; }
  void showKekControls(bool k) override { kek = k; }
  // PrevMuondir is captured during the call; the plain-load test finds it empty here while state
  // holds the new folder afterwards.
  void afterLoad(AfterLoadContext& c) override {
    ++afterLoadCalls;
    prevMuondirSeen = c.state.PrevMuondir;
  }
};

// Fake time: sleeping advances the clock; an optional action runs at each sleep.
struct FakeClock {
  // Time starts at the clock's epoch and moves only when the loader sleeps.
  LoaderEnv::Clock::time_point t{};
  std::function<void()> onSleep;
  std::chrono::milliseconds slept{0};
};

class LoaderTest : public ::testing::Test {
protected:
  // Each test gets a fresh scratch folder with Tempdir inside it, so copies and decompressed files
  // never reach the real data folders.
  void SetUp() override {
    dir = MakeTempFolder();
    settings.Tempdir = dir + "temp/";
    settings.ndigits = 5;
    // The fake clock lets polling loops run at once, while slept records the full wait they would
    // have taken.
    env.now = [this] { return clock.t; };
    env.sleep = [this](std::chrono::milliseconds d) {
      clock.t += d;
      clock.slept += d;
      if (clock.onSleep) clock.onSleep();
    };
    // The real program starter stays in place, so decompressor tests that use true or a missing
    // program really launch it.
    env.startProgram = StartProgram;
    // Every reader answers from `files` (keyed by file name) and records what it read.
    auto fake = [this](const char* which) {
      return [this, which](const std::string& path, const ReaderOptions& o, ReaderTarget& t) {
        calls.push_back({which, path});
        lastOptions = o;
        const std::string name = fs::path(path).filename().string();
        auto it = files.find(name);
        if (it == files.end()) throw InOutError("no fake run for " + name);
        FillTarget(it->second, t);
        // Throwing after the target is filled mimics a reader that fails halfway, to show the
        // loader rolls back what was already written.
        if (failAfterHeader) throw InOutError("Read beyond end of file");
      };
    };
    // Each slot gets its own label, so a test can tell which reader the loader picked.
    readers.alcScan = fake("alc");
    readers.argusFamily = fake("argus");
    readers.twoColumnText = fake("text");
    readers.negMuonText = fake("nem");
    readers.mud = fake("mud");
    readers.nexus = fake("nexus");
    readers.macq = fake("macq");
    readers.mdu = fake("mdu");
    readers.psiBin = fake("bin");
    readers.recordLayout = fake("record");
  }
  void TearDown() override {
    std::error_code ec;
    // The error_code overload keeps TearDown from throwing if the folder is already gone.
    fs::remove_all(dir, ec);
  }

  // The tests make a new loader for each load, so what they check afterwards is read from the
  // fixture's members.
  RunLoader Loader() { return RunLoader(runs, settings, state, dialogs, hooks, env, readers); }
  RunLoader RealLoader() { return RunLoader(runs, settings, state, dialogs, hooks, env); }

  // A file on disk (its content is irrelevant to the fake readers) and the run it holds.
  std::string AddFile(const std::string& name, FakeRun run) {
    // The content is one byte; only the FakeRun filed under the name matters to the fake readers.
    WriteText(dir + name, "x");
    files[name] = std::move(run);
    return dir + name;
  }

  // Counts are scale × (1000 + 10h + b) with h and b from 0, e.g. Ramp(101, 4, 300, 7) holds 7 ×
  // 1030 = 7210 in histogram 3, bin 11.
  static FakeRun Ramp(std::uint32_t nrun, int numhis, int lenhis, int scale) {
    FakeRun r;
    r.nrun = nrun;
    r.counts.assign(numhis, std::vector<std::int32_t>(lenhis));
    for (int h = 0; h < numhis; ++h)
      for (int b = 0; b < lenhis; ++b) r.counts[h][b] = scale * (1000 + 10 * h + b);
    return r;
  }

  // Rows are 1-based, so element 0 is skipped and lenhis bins are copied; the result is 0-based.
  std::vector<std::int32_t> Counts(long h) const {
    const auto row = runs.CurrentRun.histos.row(h);
    return {row.begin() + 1, row.begin() + 1 + runs.CurrentRun.info.lenhis};
  }

  std::string dir;
  RunStore runs;
  Settings settings;
  LoaderState state;
  ScriptedDialogs dialogs;
  RecordingHooks hooks;
  FakeClock clock;
  LoaderEnv env;
  RunReaders readers;
  std::map<std::string, FakeRun> files;
  std::vector<std::pair<std::string, std::string>> calls;
  ReaderOptions lastOptions;
  bool failAfterHeader = false;
};

// --- names --------------------------------------------------------------------------------

TEST(RunFileName, BuildsFromSettings) {
  // The run number is zero-padded to ndigits and kept in RunString; ZippedFile adds .bz2.
  Settings s;
  LoaderState st;
  s.RunPrefix = "/data/deltat_";
  s.ndigits = 5;
  s.RunExtension = "bin";
  s.LastRunLoaded = 1234;
  EXPECT_EQ(BuildRunFileName(s, st), "/data/deltat_01234.bin");
  EXPECT_EQ(st.RunString, "01234");
  s.ZippedFile = true;
  EXPECT_EQ(BuildRunFileName(s, st), "/data/deltat_01234.bin.bz2");
  s.ZippedFile = false;
  s.LastRunLoaded = 1234567;  // more digits than ndigits: nothing is cut
  EXPECT_EQ(BuildRunFileName(s, st), "/data/deltat_1234567.bin");
}

// LastRunLoaded = -1 marks a name picked in a dialog, so the run number and digit count come from
// the name itself.
TEST(RunFileName, ParsesChosenNames) {
  struct Case {
    std::string path;
    std::string prefix, suffix, extension, fileExt;
    int ndigits;
    std::int32_t run;
  };
  // ndigits counts the digits found, e.g. 8 in EMU00012345; .binx gives FileExt bin and .MDU gives
  // mdu; text after the digits becomes the suffix.
  const Case cases[] = {
      {"/data/emu/EMU00012345.nxs", "/data/emu/EMU", "", "nxs", "nxs", 8, 12345},
      {"/data/deltat_tdc_gps_0432.binx", "/data/deltat_tdc_gps_", "", "binx", "bin", 4, 432},
      {"/data/run0042_a.dat", "/data/run", "_a", "dat", "dat", 4, 42},
      {"/data/nodigits.bin", "/data/nodigits", "", "bin", "bin", 0, 0},
      {"/data/v2.old/run", "/data/v2.old/run", "", "", "", 0, 0},  // no extension, dot in folder
      {"/data/Run77.MDU", "/data/Run", "", "MDU", "mdu", 2, 77},
  };
  for (const auto& c : cases) {
    Settings s;
    LoaderState st;
    s.LastRunLoaded = -1;  // a chosen name
    ParseRunFileName(c.path, s, st);
    EXPECT_EQ(s.RunPrefix, c.prefix) << c.path;
    EXPECT_EQ(s.RunSuffix, c.suffix) << c.path;
    EXPECT_EQ(s.RunExtension, c.extension) << c.path;
    EXPECT_EQ(st.FileExt, c.fileExt) << c.path;
    EXPECT_EQ(s.ndigits, c.ndigits) << c.path;
    EXPECT_EQ(s.LastRunLoaded, c.run) << c.path;
  }
}

// The suffix holds digits of its own, yet parsing the built name finds the same prefix, suffix and
// run, so building again gives the same name.
TEST(RunFileName, BuiltNameSplitsAroundItsRunString) {
  Settings s;
  LoaderState st;
  s.RunPrefix = "/data/gps_";
  s.RunSuffix = "_2017";  // digits after the run number
  s.RunExtension = "bin";
  s.ndigits = 4;
  s.LastRunLoaded = 432;
  const std::string name = BuildRunFileName(s, st);
  ParseRunFileName(name, s, st);
  EXPECT_EQ(s.RunPrefix, "/data/gps_");
  EXPECT_EQ(s.RunSuffix, "_2017");
  EXPECT_EQ(s.LastRunLoaded, 432);
  EXPECT_EQ(BuildRunFileName(s, st), name);
}

// The earlier RunString 01234 also appears inside 101234; the run number still comes from the
// whole digit run.
TEST(RunFileName, ChosenNameIgnoresStaleRunString) {
  Settings s;
  LoaderState st;
  st.RunString = "01234";  // of the run loaded before
  s.LastRunLoaded = -1;
  ParseRunFileName("/data/deltat_101234.bin", s, st);
  EXPECT_EQ(s.LastRunLoaded, 101234);
  EXPECT_EQ(s.RunPrefix, "/data/deltat_");
}

// The .bz2 is split off first, so FileExt is bz2 and the run number comes from the name before
// .bin.
TEST(RunFileName, CompressedNameKeepsZipSeparatorApart) {
  Settings s;
  LoaderState st;
  s.LastRunLoaded = -1;
  ParseRunFileName("/data/deltat_01234.bin.bz2", s, st);
  EXPECT_EQ(st.FileExt, "bz2");
  EXPECT_EQ(s.RunPrefix, "/data/deltat_");
  EXPECT_EQ(s.LastRunLoaded, 1234);
}

TEST(RunFileName, RunNumberBeyond32BitsIsAnOverflow) {
  Settings s;
  LoaderState st;
  s.LastRunLoaded = -1;
  // 20231212123456 does not fit in 32 bits, so parsing throws rather than wrapping.
  EXPECT_THROW(ParseRunFileName("/data/log20231212123456.bin", s, st), OverflowError);
}

// --- reader choice ------------------------------------------------------------------------

TEST_F(LoaderTest, PicksTheReaderInTableOrder) {
  struct Case {
    std::string name;
    std::string reader;
  };
  // The reader depends on prefix and extension together: argus with .nxs goes to the NeXus reader,
  // yet slowmu with .nxs goes to the ARGUS family.
  const Case cases[] = {
      {"alc0012.dat", "alc"},
      {"chronus0012.bin", "argus"},
      {"slowmu0012.nxs", "argus"},
      {"argus0012.bin", "argus"},
      {"argus0012.nxs", "nexus"},
      {"scan0012.raw", "text"},
      {"kek0012.kek", "text"},
      {"emu0012.raw", "record"},
      {"sample0012.nem", "nem"},
      {"EMU0012.nxs", "nexus"},
      {"macq0012.tmp", "macq"},
      {"run0012.mdu", "mdu"},
      {"run0012.bin", "bin"},
      {"run0012.binx", "bin"},
      {"run0012.dat", "record"},
      {"run0012.msr", "mud"},
      {"run0012.MUD", "mud"},
      {"run.bin", "bin"},  // chosen by name: its extension, run digits or not
  };
  // The call list is cleared for each name so that exactly one reader call is counted per load.
  for (const auto& c : cases) {
    calls.clear();
    AddFile(c.name, Ramp(12, 1, 10, 1));
    auto loader = Loader();
    EXPECT_TRUE(loader.OpenRun(OpenSender::FileDialog, dir + c.name))
        << c.name << ": " << dialogs.last();
    ASSERT_EQ(calls.size(), 1u) << c.name;
    EXPECT_EQ(calls[0].first, c.reader) << c.name;
  }
}

// The loader built with its own reader table meets a one-byte file named like a NeXus run and must
// report it, not crash.
TEST_F(LoaderTest, AFileThatIsNotNexusIsReportedByTheNexusReader) {
  AddFile("good0001.bin", Ramp(1, 1, 10, 1));
  AddFile("EMU0005.nxs", Ramp(5, 1, 10, 1));
  RunLoader loader(runs, settings, state, dialogs, hooks, env);  // the build's own table
  // The first run is loaded through the fake table into the same shared store the real-table
  // loader then sees.
  Loader().OpenRun(OpenSender::FileDialog, dir + "good0001.bin");
  // A failed read is reported; the run loaded before stays loaded.
  EXPECT_FALSE(loader.OpenRun(OpenSender::FileDialog, dir + "EMU0005.nxs"));
  EXPECT_TRUE(state.RunLoaded);
  EXPECT_EQ(dialogs.last(), "Unable to load data. InOut error raised, with message : "
                            "Unable to open EMU0005.nxs as a NeXus file");
  EXPECT_EQ(runs.CurrentRun.info.nrun, 1u);  // the previous run is kept
}

// --- plain load, co-add, co-subtract --------------------------------------------------------

TEST_F(LoaderTest, PlainLoadCopiesHeaderCountsAndMovesDataFolder) {
  // After a plain load the data folder and run number follow the file; the reader read a copy in
  // Tempdir, which is then deleted, and Tempdir is owner-only.
  const std::string path = AddFile("deltat_01234.bin", Ramp(1234, 3, 50, 1));
  hooks.acc = false;
  EXPECT_TRUE(Loader().OpenRun(OpenSender::FileDialog, path));
  EXPECT_TRUE(state.RunLoaded);
  EXPECT_EQ(settings.Muondir, dir);
  EXPECT_EQ(settings.LastRunLoaded, 1234);
  EXPECT_EQ(runs.CurrentRun.info.nrun, 1234u);
  EXPECT_EQ(runs.BinWidthPs, 625);
  EXPECT_EQ(Counts(2), files["deltat_01234.bin"].counts[1]);
  // The reader read the copy in the temporary folder, which is gone afterwards.
  EXPECT_EQ(calls[0].second, settings.Tempdir + "deltat_01234.bin");
  EXPECT_FALSE(fs::exists(settings.Tempdir + "deltat_01234.bin"));
  EXPECT_EQ(fs::status(settings.Tempdir).permissions() & fs::perms::all, fs::perms::owner_all);
  EXPECT_EQ(hooks.afterLoadCalls, 1);
  EXPECT_EQ(hooks.prevMuondirSeen, "");
  EXPECT_EQ(state.PrevMuondir, dir);
  EXPECT_FALSE(state.CoAddMode);
}

// Co-adding then co-subtracting the same run must give back every count exactly.
TEST_F(LoaderTest, CoSubtractingTheRunJustAddedRestoresTheCounts) {
  AddFile("run0100.bin", Ramp(100, 4, 300, 1));
  AddFile("run0101.bin", Ramp(101, 4, 300, 7));
  ASSERT_TRUE(Loader().OpenRun(OpenSender::FileDialog, dir + "run0100.bin"));
  std::vector<std::vector<std::int32_t>> before;
  for (long h = 1; h <= 4; ++h) before.push_back(Counts(h));

  state.CoAddMode = true;
  ASSERT_TRUE(Loader().OpenRun(OpenSender::FileDialog, dir + "run0101.bin"));
  EXPECT_FALSE(state.CoAddMode);  // one click adds one run
  // Histogram 3, bin 11 gains 7 × (1000 + 20 + 10) = 7210 from run 101.
  EXPECT_EQ(Counts(3)[10], before[2][10] + 7 * (1000 + 20 + 10));
  EXPECT_EQ(runs.CurrentRun.info.nrun, 101u);  // the header of the file added last

  state.CoAddMode = true;
  state.CoSubMode = true;
  ASSERT_TRUE(Loader().OpenRun(OpenSender::FileDialog, dir + "run0101.bin"));
  for (long h = 1; h <= 4; ++h) EXPECT_EQ(Counts(h), before[h - 1]) << "histogram " << h;

  // CoSubMode is still set from the load before, so this load subtracts run 100 from itself.
  state.CoAddMode = true;  // subtracting a run from itself leaves zeros
  ASSERT_TRUE(Loader().OpenRun(OpenSender::FileDialog, dir + "run0100.bin"));
  for (long h = 1; h <= 4; ++h) EXPECT_EQ(Counts(h), std::vector<std::int32_t>(300, 0));
}

// Bins 1, 6 and 20 are the first, a middle and the last bin in use, and the last case overflows
// downward.
TEST_F(LoaderTest, CoAddThatWouldOverflowChangesNothing) {
  // The check must cover every bin in use, the first and the last included, and both signs.
  struct Case {
    long histogram, bin;
    std::int32_t stored;
    bool subtract;
  };
  // Adding run 1 to itself doubles INT32_MAX - 10; subtracting run 2's 1019 (1000 + 0 + 19) from
  // INT32_MIN + 10 falls below INT32_MIN.
  const Case cases[] = {{2, 1, INT32_MAX - 10, false},
                        {2, 6, INT32_MAX - 10, false},
                        {2, 20, INT32_MAX - 10, false},
                        {1, 20, INT32_MIN + 10, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << "histogram " << c.histogram << " bin " << c.bin);
    FakeRun big = Ramp(1, 2, 20, 1);
    big.counts[c.histogram - 1][c.bin - 1] = c.stored;
    // The FakeRun under each name is replaced on every pass, so each case starts from its own
    // large count.
    AddFile("run0001.bin", big);
    AddFile("run0002.bin", Ramp(2, 2, 20, 1));
    ASSERT_TRUE(Loader().OpenRun(OpenSender::FileDialog, dir + "run0001.bin"));
    const auto before1 = Counts(1), before2 = Counts(2);
    state.CoAddMode = true;
    state.CoSubMode = c.subtract;
    EXPECT_FALSE(Loader().OpenRun(OpenSender::FileDialog,
                                  dir + (c.subtract ? "run0002.bin" : "run0001.bin")));
    // Cleared here so that subtraction does not carry into the next case's plain load.
    state.CoSubMode = false;
    EXPECT_EQ(
        dialogs.last().rfind("Unable to load data. Overflow error raised, with message : ", 0), 0u);
    EXPECT_EQ(Counts(1), before1);
    EXPECT_EQ(Counts(2), before2);
  }
}

// A run of `periods` periods, 2 histograms of 6 bins, counts scale x (1000 p + 10 h + b).
ReaderFn PeriodReader(std::int32_t periods, std::int32_t scale) {
  // The reader ignores the file and writes the period bank directly; scale also serves as the run
  // number.
  return [=](const std::string&, const ReaderOptions&, ReaderTarget& t) {
    infoblock& info = t.header;
    info.nrun = static_cast<std::uint32_t>(scale);
    info.numhis = 2;
    info.lenhis = 6;
    info.rgmode = true;
    t.scratch.PeriodMode = true;
    perioddata& pd = t.scratch.periods;
    pd.switch_states = periods;
    pd.cycles = 3 * scale;
    for (long p = 1; p <= periods; ++p) {
      pd.frames[p] = static_cast<std::int32_t>(100 * p * scale);
      for (long h = 1; h <= 2; ++h)
        for (long b = 1; b <= 6; ++b)
          pd.PeriodHistos.at(p, h, b) = static_cast<std::int32_t>(scale * (1000 * p + 10 * h + b));
    }
  };
}

// Runs with 3 and with 8 periods check that the last period is handled as well as the first ones.
TEST_F(LoaderTest, EveryPeriodOfAMultiPeriodRunIsCommittedAndCoAdded) {
  for (const std::int32_t periods : {3, 8}) {
    SCOPED_TRACE(::testing::Message() << periods << " periods");
    // The FakeRun is empty because PeriodReader never looks at it; the file only has to exist.
    AddFile("run0001.dat", {});
    AddFile("run0002.dat", {});
    readers.recordLayout = PeriodReader(periods, 1);
    ASSERT_TRUE(Loader().OpenRun(OpenSender::FileDialog, dir + "run0001.dat")) << dialogs.last();
    // A plain load of run 2 replaces run 1, so every count is 2 × (1000p + 10h + b) and frames[p]
    // is 200p.
    readers.recordLayout = PeriodReader(periods, 2);
    ASSERT_TRUE(Loader().OpenRun(OpenSender::FileDialog, dir + "run0002.dat")) << dialogs.last();
    const perioddata& cp = runs.CurrentRun.periods;
    for (long p = 1; p <= periods; ++p)
      for (long h = 1; h <= 2; ++h)
        for (long b = 1; b <= 6; ++b)
          ASSERT_EQ(PeriodCount(runs.CurrentRun, p, h, b), 2 * (1000 * p + 10 * h + b))
              << p << " " << h << " " << b;
    EXPECT_EQ(cp.frames[periods], 200 * periods);

    // Co-adding the first run adds each period's counts and frames, the last one included.
    state.CoAddMode = true;
    // Co-adding run 1 gives three times each count, e.g. with 3 periods, period 3, histogram 2,
    // bin 6 is 3 × 3026 = 9078, and cycles 3 + 6 = 9.
    readers.recordLayout = PeriodReader(periods, 1);
    ASSERT_TRUE(Loader().OpenRun(OpenSender::FileDialog, dir + "run0001.dat")) << dialogs.last();
    for (long p = 1; p <= periods; ++p)
      EXPECT_EQ(PeriodCount(runs.CurrentRun, p, 2, 6), 3 * (1000 * p + 26)) << p;
    EXPECT_EQ(cp.frames[periods], 300 * periods);
    EXPECT_EQ(cp.cycles, 9);
    // Across periods, histogram 1, bin 1 sums 3 × (1000p + 11); for 3 periods that is 3 × 6033 =
    // 18099.
    EXPECT_EQ(TotalCount(runs.CurrentRun, 1, 1), [&] {
      std::int64_t sum = 0;
      for (long p = 1; p <= periods; ++p) sum += 3 * (1000 * p + 11);
      return sum;
    }());
  }
}

// --- failures -------------------------------------------------------------------------------

TEST_F(LoaderTest, FailedReadLeavesTheCurrentRunExactlyAsItWas) {
  // A later run with more histograms, more bins and other counts, so anything left behind by the
  // failed read would show.
  AddFile("run0010.bin", Ramp(10, 3, 40, 1));
  AddFile("run0011.bin", Ramp(11, 5, 80, 3));
  ASSERT_TRUE(Loader().OpenRun(OpenSender::FileDialog, dir + "run0010.bin"));
  const infoblock header = runs.CurrentRun.info;
  const auto counts = Counts(2);
  const double width = runs.BinWidthPs;

  failAfterHeader = true;  // the reader has written header and counts, then fails
  // A width of 100 differs from the stored 625, so the check below sees whether it leaked in.
  files["run0011.bin"].binWidth = 100;
  EXPECT_FALSE(Loader().OpenRun(OpenSender::FileDialog, dir + "run0011.bin"));
  EXPECT_EQ(dialogs.last(),
            "Unable to load data. InOut error raised, with message : Read beyond end of file");
  EXPECT_TRUE(state.RunLoaded);           // the run shown is still the one loaded
  EXPECT_EQ(settings.LastRunLoaded, 10);  // back to the run still shown
  EXPECT_TRUE(runs.CurrentRun.info == header);
  EXPECT_EQ(Counts(2), counts);
  EXPECT_EQ(runs.BinWidthPs, width);
}

TEST_F(LoaderTest, MissingFileIsReportedAndRunNumberReturns) {
  AddFile("run00010.bin", Ramp(10, 1, 10, 1));
  settings.LastRunLoaded = 10;
  settings.RunPrefix = dir + "run";
  settings.RunExtension = "bin";
  ASSERT_TRUE(Loader().OpenRun(OpenSender::RunNumber));
  settings.LastRunLoaded = 11;  // typed in the run box; no such file
  // Run 11 has no file, so the report names run00011.bin and LastRunLoaded goes back to the 10
  // still shown.
  EXPECT_FALSE(Loader().OpenRun(OpenSender::RunNumber));
  EXPECT_EQ(dialogs.last(), "Unable to open file " + dir + "run00011.bin: there is no such file");
  EXPECT_EQ(settings.LastRunLoaded, 10);
  EXPECT_TRUE(state.RunLoaded);
  EXPECT_EQ(runs.CurrentRun.info.nrun, 10u);
}

// With no run loaded before, a failed load throws NoRunLoadedError as well as showing the message.
TEST_F(LoaderTest, NothingLoadedAtTheEndIsRaised) {
  EXPECT_THROW(Loader().OpenRun(OpenSender::FileDialog, dir + "absent0001.bin"), NoRunLoadedError);
  EXPECT_EQ(dialogs.last(), "Unable to find " + dir + "absent0001.bin");
  // A cancelled file dialog ends quietly.
  EXPECT_FALSE(Loader().OpenRun(OpenSender::FileDialog));
}

// Run 0 on the instrument share stands for the run in progress; when it cannot be found, the run
// number returns to 10.
TEST_F(LoaderTest, RunInProgressOnInstrumentShareLoadsInPlace) {
  AddFile("run0010.bin", Ramp(10, 1, 10, 1));
  ASSERT_TRUE(Loader().OpenRun(OpenSender::FileDialog, dir + "run0010.bin"));
  settings.RunPrefix = "//MUSR/data/musr";
  settings.RunExtension = "bin";
  settings.LastRunLoaded = 0;
  EXPECT_FALSE(Loader().OpenRun(OpenSender::RunNumber)) << dialogs.last();
  EXPECT_EQ(dialogs.last(), "Unable to find temporary file");
  EXPECT_EQ(settings.LastRunLoaded, 10);

  // After an ISIS run the run in progress is read where it lies, too.
  files["EMU00000.nxs"] = Ramp(0, 1, 10, 1);
  files["EMU00000.nxs"].area = "EMU";
  WriteText(dir + "EMU00000.nxs", "x");
  // The area is cleared first and then padded with NUL, so no bytes of the old area remain.
  runs.CurrentRun.info.area = {};
  SetText(runs.CurrentRun.info.area, "EMU", '\0');
  settings.RunPrefix = dir + "EMU";
  settings.RunExtension = "nxs";
  settings.ndigits = 5;
  settings.LastRunLoaded = 0;
  calls.clear();
  // For an EMU area the run in progress is read from the data folder, not from a copy in Tempdir,
  // and the source is marked pulsed.
  EXPECT_TRUE(Loader().OpenRun(OpenSender::RunNumber)) << dialogs.last();
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].second, dir + "EMU00000.nxs");
  EXPECT_TRUE(state.PulsedSource);
  EXPECT_TRUE(hooks.pulsed);
}

// Tempdir lies under a plain file, so it cannot be created; the load stops before any reader is
// called.
TEST_F(LoaderTest, UncreatableTemporaryFolderAbandonsTheLoad) {
  AddFile("run0010.bin", Ramp(10, 1, 10, 1));
  WriteText(dir + "plainfile", "x");
  settings.Tempdir = dir + "plainfile/temp/";
  EXPECT_THROW(Loader().OpenRun(OpenSender::FileDialog, dir + "run0010.bin"), NoRunLoadedError);
  EXPECT_EQ(dialogs.last(), "Unable to create temp directory");
  EXPECT_TRUE(calls.empty());
}

// --- compressed files -----------------------------------------------------------------------

TEST_F(LoaderTest, CompressedRunIsDecompressedInTheTemporaryFolder) {
  // Both programs must be present: one to make the fixture, one for the loader to decompress with.
  if (!fs::exists("/usr/bin/bzip2") || !fs::exists("/usr/bin/bunzip2")) GTEST_SKIP() << "no bzip2";
  AddFile("deltat_01234.bin", Ramp(1234, 2, 30, 1));
  // bzip2 replaces the file with deltat_01234.bin.bz2, so only the compressed name exists.
  ASSERT_EQ(RunProgram({"bzip2", dir + "deltat_01234.bin"}), 0);
  // The real environment both launches the decompressor and waits for it in real time.
  env = SystemLoaderEnv();  // the real decompressor, the real clock
  settings.UNZIPcmnd = "/usr/bin/bunzip2";
  ASSERT_TRUE(Loader().OpenRun(OpenSender::FileDialog, dir + "deltat_01234.bin.bz2"))
      << dialogs.last();
  EXPECT_EQ(calls[0].second, settings.Tempdir + "deltat_01234.bin");
  EXPECT_TRUE(settings.ZippedFile);
  EXPECT_TRUE(state.LoadedCompressed);
  EXPECT_EQ(settings.RunPrefix, dir + "deltat_");
  EXPECT_EQ(state.FileExt, "bin");
  // With ZippedFile set, the built name ends in .bz2 again, so the next run number is looked for
  // compressed as well.
  EXPECT_EQ(BuildRunFileName(settings, state), dir + "deltat_01234.bin.bz2");
  EXPECT_TRUE(fs::is_empty(settings.Tempdir));
}

// true exits at once and writes nothing, so the loader waits for the first output and then gives
// up.
TEST_F(LoaderTest, DecompressorThatWritesNothingLoadsNothing) {
  AddFile("run0001.bin", Ramp(1, 1, 10, 1));
  ASSERT_TRUE(Loader().OpenRun(OpenSender::FileDialog, dir + "run0001.bin"));
  AddFile("run0002.bin.bz2", Ramp(2, 1, 10, 1));
  settings.UNZIPcmnd = "/usr/bin/true";
  EXPECT_FALSE(Loader().OpenRun(OpenSender::FileDialog, dir + "run0002.bin.bz2"));
  EXPECT_EQ(dialogs.last(), "Decompressed file not found: " + settings.Tempdir + "run0002.bin");
  EXPECT_GE(clock.slept, kFirstOutputWait);
  // The wait ends within two poll intervals after kFirstOutputWait, and the earlier run stays.
  EXPECT_LT(clock.slept, kFirstOutputWait + kPollInterval * 2);
  EXPECT_EQ(runs.CurrentRun.info.nrun, 1u);
  EXPECT_EQ(settings.LastRunLoaded, 1);
}

// Waits until the output has stopped growing before reading, and gives up when it never stops.
TEST_F(LoaderTest, DecompressorPollingWaitsForAStableSize) {
  AddFile("run0002.bin", Ramp(2, 1, 10, 1));
  std::vector<std::string> started;
  int sleeps = 0;
  bool growForever = false;
  const std::string output = settings.Tempdir + "run0002.bin";
  // The decompressor is only recorded, never run; the clock's onSleep writes its output.
  env.startProgram = [&](const std::string& program, const std::vector<std::string>& args,
                         const std::string& workdir) {
    started = {program, args.at(0), workdir};
    return std::string();
  };
  // The output appears after 3 s and grows for 5 more samples (or forever).
  clock.onSleep = [&] {
    ++sleeps;
    // From the 15th sleep to the 19th each sleep appends, so the size first holds still across the
    // 20th sleep, when the read goes ahead.
    if (sleeps >= 15 && (growForever || sleeps < 20))
      std::ofstream(output, std::ios::app) << "more";
  };
  settings.UNZIPcmnd = "/opt/unzip/bunzip2";
  // Only the name is compressed; the fake reader never looks at the content.
  fs::rename(dir + "run0002.bin", dir + "run0002.bin.bz2");
  ASSERT_TRUE(Loader().OpenRun(OpenSender::FileDialog, dir + "run0002.bin.bz2")) << dialogs.last();
  EXPECT_EQ(started,
            (std::vector<std::string>{"/opt/unzip/bunzip2", "run0002.bin.bz2", settings.Tempdir}));
  EXPECT_EQ(sleeps, 20);
  // The decompressed output is removed after the read.
  EXPECT_FALSE(fs::exists(output));

  sleeps = 0;
  growForever = true;
  clock.slept = {};
  EXPECT_FALSE(Loader().OpenRun(OpenSender::FileDialog, dir + "run0002.bin.bz2"));
  EXPECT_EQ(dialogs.last(), "Decompressed file still growing after 20 s: " + output);
  // When the output keeps growing the loader gives up after kOutputWait, give or take two poll
  // intervals.
  EXPECT_GE(clock.slept, kOutputWait);
  EXPECT_LT(clock.slept, kOutputWait + kPollInterval * 2);
}

TEST_F(LoaderTest, StaleDecompressedFileIsNotTakenForNewOutput) {
  AddFile("run0001.bin", Ramp(1, 1, 10, 1));
  ASSERT_TRUE(Loader().OpenRun(OpenSender::FileDialog, dir + "run0001.bin"));
  fs::create_directories(settings.Tempdir);
  // A file left from an earlier load already has the expected output name; the loader must not
  // read it as fresh output.
  WriteText(settings.Tempdir + "run0002.bin", "left over");
  AddFile("run0002.bin.bz2", Ramp(2, 1, 10, 1));
  settings.UNZIPcmnd = "/usr/bin/true";
  EXPECT_FALSE(Loader().OpenRun(OpenSender::FileDialog, dir + "run0002.bin.bz2"));
  EXPECT_EQ(dialogs.last(), "Decompressed file not found: " + settings.Tempdir + "run0002.bin");
}

// A decompressor that cannot be started is reported at once, without any sleep.
TEST_F(LoaderTest, DecompressorThatCannotStartIsReported) {
  AddFile("run0001.bin", Ramp(1, 1, 10, 1));
  ASSERT_TRUE(Loader().OpenRun(OpenSender::FileDialog, dir + "run0001.bin"));
  AddFile("run0002.bin.bz2", Ramp(2, 1, 10, 1));
  settings.UNZIPcmnd = dir + "no-such-program";
  EXPECT_FALSE(Loader().OpenRun(OpenSender::FileDialog, dir + "run0002.bin.bz2"));
  EXPECT_EQ(dialogs.last().rfind("Unable to run the decompressor " + settings.UNZIPcmnd, 0), 0u);
  EXPECT_EQ(clock.slept.count(), 0);
}

// --- ACC shift, pulsed sources, KEK frames ---------------------------------------------------

TEST_F(LoaderTest, AccShiftMovesTheLateHistogramBy32Bins) {
  // Four histograms with a sharp leading edge; histogram 3's edge lies 40 bins later, i.e.
  // 30 bins above the mean of the four edges.
  FakeRun run;
  run.nrun = 5;
  run.counts.assign(4, std::vector<std::int32_t>(400, 0));
  // The edges of histograms 1 to 4 average 60, so the edge at 90 lies 30 bins above the mean.
  const int edges[] = {50, 50, 90, 50};
  for (int h = 0; h < 4; ++h)
    for (int b = edges[h]; b <= 400; ++b) run.counts[h][b - 1] = 100000 + b;
  AddFile("argus0005.dat", run);
  // A run shown before fills every bin, so bins the shift leaves empty must be cleared.
  AddFile("argus0004.dat", Ramp(4, 4, 400, 1));
  ASSERT_TRUE(Loader().OpenRun(OpenSender::FileDialog, dir + "argus0004.dat")) << dialogs.last();
  hooks.acc = true;
  ASSERT_TRUE(Loader().OpenRun(OpenSender::FileDialog, dir + "argus0005.dat")) << dialogs.last();
  EXPECT_EQ(dialogs.messages.back().kind, ScriptedDialogs::Message::Inform);
  // The message separates its lines with \r\n and pads the shift list.
  EXPECT_EQ(dialogs.last(), "ACC shift detected in histograms: 3\r\nwith corresponding shifts  32");
  EXPECT_EQ(hooks.accShift()[3], 32);
  EXPECT_EQ(hooks.accShift()[1], 0);
  EXPECT_EQ(runs.AccEdge[3] - runs.AccEdge[1], 40);
  const auto h3 = Counts(3);
  // Every bin moves down 32: bin 58 holds file bin 90 (90 - 32) and bin 368 holds file bin 400;
  // the last 32 bins are zero.
  EXPECT_EQ(h3[57], run.counts[2][89]);    // bin 58 holds file bin 90, the edge
  EXPECT_EQ(h3[367], run.counts[2][399]);  // bin 368 holds file bin 400
  EXPECT_EQ(std::vector<std::int32_t>(h3.begin() + 368, h3.end()),
            std::vector<std::int32_t>(32, 0));
  // Histogram 1 has no shift, so it matches the file bin for bin.
  EXPECT_EQ(Counts(1), run.counts[0]);

  // Without the box, every shift is back to 0.
  hooks.acc = false;
  // Loading the same file again without the box gives no shift and unshifted counts.
  ASSERT_TRUE(Loader().OpenRun(OpenSender::FileDialog, dir + "argus0005.dat"));
  EXPECT_EQ(hooks.accShift()[3], 0);
  EXPECT_EQ(Counts(3), run.counts[2]);
}

// The KEK area turns on pulsed-source mode and the KEK controls; loading a PSI run turns both off
// again.
TEST_F(LoaderTest, PulsedSourceFollowsAreaAndKekFramesAccumulate) {
  FakeRun kek = Ramp(3, 2, 10, 1);
  kek.area = "KEK";
  AddFile("k0003.dat", kek);
  AddFile("run0004.bin", Ramp(4, 2, 10, 1));
  ASSERT_TRUE(Loader().OpenRun(OpenSender::FileDialog, dir + "k0003.dat"));
  EXPECT_TRUE(state.PulsedSource);
  EXPECT_TRUE(hooks.kek);
  state.CoAddMode = true;
  ASSERT_TRUE(Loader().OpenRun(OpenSender::FileDialog, dir + "k0003.dat"));
  // Co-adding the KEK run to itself adds its 7 frames twice, for 14.
  EXPECT_EQ(state.KekFrames, 14);
  ASSERT_TRUE(Loader().OpenRun(OpenSender::FileDialog, dir + "run0004.bin"));
  EXPECT_FALSE(state.PulsedSource);
  EXPECT_FALSE(hooks.kek);
  EXPECT_FALSE(hooks.pulsed);
}

// --- the two-column text reader -------------------------------------------------------------

TEST_F(LoaderTest, TwoColumnTextReaderRoundsHalvesToEven) {
  // The real text reader: each line holds a bin and two counts; CRLF endings and blank lines are
  // accepted.
  readers = DefaultRunReaders();
  WriteText(dir + "scan0042.raw", "1 2.5 3.5\r\n2 10 -4.5\n\n3 7.49 1e3\n");
  ASSERT_TRUE(Loader().OpenRun(OpenSender::FileDialog, dir + "scan0042.raw")) << dialogs.last();
  const infoblock& info = runs.CurrentRun.info;
  EXPECT_EQ(info.numhis, 2);
  EXPECT_EQ(info.lenhis, 3u);
  // The run number 42 comes from the file name, since the file holds only counts.
  EXPECT_EQ(info.nrun, 42u);
  EXPECT_EQ(Text(info.area), "ISIS(ASC)");
  EXPECT_EQ(runs.BinWidthPs, 16000);
  // Halves round to even: 2.5 → 2, 3.5 → 4, -4.5 → -4; 7.49 → 7 and 1e3 → 1000.
  EXPECT_EQ(Counts(1), (std::vector<std::int32_t>{2, 10, 7}));
  EXPECT_EQ(Counts(2), (std::vector<std::int32_t>{4, -4, 1000}));
  EXPECT_EQ(info.tgood_end[2], 3u);
  EXPECT_TRUE(state.PulsedSource);

  WriteText(dir + "scan0043.kek", "1 5 6\n");
  ASSERT_TRUE(Loader().OpenRun(OpenSender::FileDialog, dir + "scan0043.kek"));
  // A .kek file gets the KEK area and a 20000 ps bin width, where .raw has ISIS and 16000 ps.
  EXPECT_EQ(Text(runs.CurrentRun.info.area), "KEK(ASC)");
  EXPECT_EQ(runs.BinWidthPs, 20000);

  // A word in place of a count is a convert error naming the line, and run 43 stays loaded.
  WriteText(dir + "scan0044.raw", "1 5 6\n2 five 6\n");
  EXPECT_FALSE(Loader().OpenRun(OpenSender::FileDialog, dir + "scan0044.raw"));
  EXPECT_EQ(dialogs.last(),
            "Unable to load data. Convert error raised, with message : Line 2 of scan0044.raw does "
            "not hold three numbers");
  EXPECT_EQ(runs.CurrentRun.info.nrun, 43u);
}

// --- real instrument files ------------------------------------------------------------------

TEST_F(LoaderTest, RealPsiRunLoadsPlainCompressedAndCoAdded) {
  // The real data folder comes from PELTA_REAL_DATA at build time; without it or bzip2 the test is
  // skipped.
  const std::string real = std::string(PELTA_REAL_DATA) + "/musrfit/deltat_pta_gps_3110.bin";
  if (!fs::exists(real)) GTEST_SKIP() << "real data folder absent";
  if (!fs::exists("/usr/bin/bzip2")) GTEST_SKIP() << "no bzip2";
  readers = DefaultRunReaders();
  env = SystemLoaderEnv();
  // The expected totals of the five histograms of this run.
  const std::int64_t expected[] = {2482848, 6770250, 10047817, 9768739, 1462619};
  auto sums = [&] {
    std::vector<std::int64_t> s;
    for (long h = 1; h <= runs.CurrentRun.info.numhis; ++h) {
      const auto c = Counts(h);
      s.push_back(std::accumulate(c.begin(), c.end(), std::int64_t{0}));
    }
    return s;
  };

  ASSERT_TRUE(Loader().OpenRun(OpenSender::FileDialog, real)) << dialogs.last();
  EXPECT_EQ(sums(), std::vector<std::int64_t>(std::begin(expected), std::end(expected)));
  EXPECT_EQ(settings.LastRunLoaded, 3110);
  EXPECT_EQ(runs.BinWidthPs, 625);

  // The same run compressed, co-added: every sum doubles.
  fs::copy_file(real, dir + "deltat_pta_gps_3110.bin");
  // The compressed copy goes through decompression and is co-added, so every total doubles.
  ASSERT_EQ(RunProgram({"bzip2", dir + "deltat_pta_gps_3110.bin"}), 0);
  state.CoAddMode = true;
  ASSERT_TRUE(Loader().OpenRun(OpenSender::FileDialog, dir + "deltat_pta_gps_3110.bin.bz2"))
      << dialogs.last();
  for (std::size_t h = 0; h < 5; ++h) EXPECT_EQ(sums()[h], 2 * expected[h]);

  // A truncated copy is an input/output error, and the co-added counts stay.
  fs::copy_file(real, dir + "deltat_pta_gps_3111.bin");
  // A copy cut to 50000 bytes fails as an input/output error, and the doubled totals and run 3110
  // stay.
  fs::resize_file(dir + "deltat_pta_gps_3111.bin", 50000);
  EXPECT_FALSE(Loader().OpenRun(OpenSender::FileDialog, dir + "deltat_pta_gps_3111.bin"));
  EXPECT_EQ(dialogs.last().rfind("Unable to load data. InOut error raised", 0), 0u)
      << dialogs.last();
  for (std::size_t h = 0; h < 5; ++h) EXPECT_EQ(sums()[h], 2 * expected[h]);
  EXPECT_EQ(runs.CurrentRun.info.nrun, 3110u);
}

}  // namespace
}  // namespace pelta
