// Readers run in a child process: what they read comes back whole, their questions reach
// the user, and a crash, an abort or an endless loop costs one failed load.
#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <thread>

#include "core/dialogs.h"
#include "core/errors.h"
#include "psi_fixtures.h"
#include "readers/loader.h"
#include "readers/log_series.h"
#include "readers/nexus.h"
#include "readers/reader_process.h"

using namespace pelta;
using namespace pelta::testing;

namespace {

// Fills a two-state run of 3 histograms x 50 bins, asks one question and records its answer
// in the comment, and leaves state and logs behind.
void FillingReader(const std::string&, const ReaderOptions& options, ReaderTarget& t) {
  infoblock& h = t.header;
  h.nrun = 4321;
  h.numhis = 3;
  h.lenhis = 50;
  h.rgmode = true;
  SetText(h.area, "MUSR", '\0');
  for (long hist = 1; hist <= 3; ++hist)
    for (long b = 1; b <= 50; ++b) {
      t.scratch.Rhistos.at(hist, b) = static_cast<std::int32_t>(1000 * hist + b);
      t.scratch.Ghistos.at(hist, b) = static_cast<std::int32_t>(-b);
    }
  const bool yes = options.dialogs->askYesNo("Use the dead times anyway?");
  SetText(h.comment, yes ? "answered yes" : "answered no");
  options.dialogs->warn("The number of TLOG readings 9 has been truncated to 3");
  if (options.openDocument) options.openDocument("/tmp/note.doc");
  t.BinWidthPs = 16000;
  t.binWidthSet = true;
  t.histNames[2] = "Det2";
  t.histNamesSet = true;
  t.warnings.push_back("a warning for later");
  t.mappingSet = true;
  t.mapping.caption = "Map 64 detectors to 32 histograms";
  t.mapping.items = {"All", "1-32", "33-64"};
  t.deadTimesNs[3] = 12.5;
  t.sampleName = "A very long sample name";
  options.nexusState->NexusSpectra = 64;
  options.nexusState->counts = {1, 2, 3};
  options.nexusState->mask = {false, true};
  options.logSeries->temperature.value = {290.0f, 291.0f};
  options.logSeries->blockNames = {"Temp_Sample"};
}

struct Session {
  ScriptedDialogs dialogs;
  NexusReaderState state;
  LogSeriesStore logs;
  std::vector<std::string> opened;
  ReaderOptions options;
  Loaded loaded;
  Session() {
    options.dialogs = &dialogs;
    options.nexusState = &state;
    options.logSeries = &logs;
    options.openDocument = [this](const std::string& d) { opened.push_back(d); };
    state.area = "EMU";
    logs.field.value = {2.0f};
  }
};

}  // namespace

TEST(ReaderProcess, EverythingTheReaderFilledComesBack) {
  Session s;
  s.dialogs.yesNoAnswers = {true};
  ReadInChildProcess(FillingReader, "run.nxs", s.options, s.loaded.target);
  const ReaderTarget& t = s.loaded.target;
  EXPECT_EQ(t.header.nrun, 4321u);
  EXPECT_TRUE(t.header.rgmode);
  EXPECT_EQ(pelta::testing::Trimmed(t.header.comment), "answered yes");
  EXPECT_EQ(s.loaded.scratch->Rhistos.at(3, 50), 3050);
  EXPECT_EQ(s.loaded.scratch->Ghistos.at(2, 7), -7);
  EXPECT_EQ(t.BinWidthPs, 16000);
  EXPECT_EQ(t.histNames[2], "Det2");
  EXPECT_EQ(t.warnings, std::vector<std::string>{"a warning for later"});
  EXPECT_EQ(t.mapping.items.size(), 3u);
  EXPECT_EQ(t.deadTimesNs[3], 12.5);
  EXPECT_EQ(t.sampleName, "A very long sample name");
  EXPECT_EQ(s.state.NexusSpectra, 64);
  EXPECT_EQ(s.state.counts, (std::vector<std::int32_t>{1, 2, 3}));
  EXPECT_EQ(s.state.mask, (std::vector<bool>{false, true}));
  EXPECT_EQ(s.state.area, "EMU");  // the child started from the parent's state
  EXPECT_EQ(s.logs.temperature.value.size(), 2u);
  EXPECT_TRUE(s.logs.field.value.size() == 1);  // the child started from the parent's logs
  ASSERT_EQ(s.dialogs.messages.size(), 2u);
  EXPECT_EQ(s.dialogs.messages[0].text, "Use the dead times anyway?");
  EXPECT_EQ(s.dialogs.messages[1].kind, ScriptedDialogs::Message::Warn);
  EXPECT_EQ(s.opened, std::vector<std::string>{"/tmp/note.doc"});
}

TEST(ReaderProcess, AReaderThatDiesOrHangsIsReportedAndChangesNothing) {
  struct Case {
    const char* what;
    ReaderFn reader;
    const char* message;
  };
  const Case cases[] = {
      {"segfault", [](auto&, auto&, auto&) { std::raise(SIGSEGV); }, "crashed reading run.nxs (Segmentation fault)"},
      {"abort", [](auto&, auto&, auto&) { std::abort(); }, "crashed reading run.nxs (Aborted)"},
      {"hang", [](auto&, auto&, auto&) { for (;;) std::this_thread::sleep_for(std::chrono::seconds(1)); },
       "Reading run.nxs did not finish within 0.3 s and was stopped"},
      {"exit", [](auto&, auto&, auto&) { std::_Exit(3); }, "stopped without a result (exit status 3)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Session s;
    std::string error;
    try {
      ReadInChildProcess(c.reader, "run.nxs", s.options, s.loaded.target, std::chrono::milliseconds(300));
    } catch (const FormatError& e) {
      error = e.what();
    }
    EXPECT_NE(error.find(c.message), std::string::npos) << error;
    EXPECT_EQ(s.state.area, "EMU");
    EXPECT_EQ(s.logs.field.value.size(), 1u);
  }
}

TEST(ReaderProcess, TheReadersErrorKeepsItsClassAndText) {
  Session s;
  try {
    ReadInChildProcess([](auto&, auto&, auto&) { throw RangeError("a 41st histogram"); }, "run.nxs", s.options,
                       s.loaded.target);
    FAIL() << "no error";
  } catch (const RangeError& e) {
    EXPECT_STREQ(e.what(), "a 41st histogram");
  }
  EXPECT_EQ(s.state.area, "EMU");
}

TEST(ReaderProcess, TheLoaderReportsACrashAndKeepsTheRunShown) {
  ScratchDir dir;
  auto runs = std::make_unique<RunStore>();
  Settings settings;
  settings.Tempdir = dir.file("temp/");
  LoaderState state;
  ScriptedDialogs dialogs;
  LoadHooks hooks;
  RunReaders readers = DefaultRunReaders();
  readers.nexus = [](const std::string& path, const ReaderOptions& o, ReaderTarget& t) {
    ReadInChildProcess([](auto&, auto&, auto&) { std::abort(); }, path, o, t);
  };
  RunLoader loader(*runs, settings, state, dialogs, hooks, SystemLoaderEnv(), readers);
  ASSERT_TRUE(loader.OpenRun(OpenSender::FileDialog, dir.write("run0007.bin", EncodePsiBin(MakeRun(2, 100, 7), {}))))
      << dialogs.last();
  ASSERT_FALSE(loader.OpenRun(OpenSender::FileDialog, dir.write("EMU00008.nxs", Bytes(100, 0))));
  EXPECT_EQ(dialogs.last(),
            "Unable to load data. Format error raised, with message : The file library crashed reading "
            "EMU00008.nxs (Aborted)");
  EXPECT_EQ(runs->CurrentRun.info.nrun, 7u);
  EXPECT_EQ(runs->CurrentRun.histos.at(2, 100), static_cast<std::int32_t>(CountOf(2, 100)));
}
