// Readers run in a child process: what they read comes back whole, their questions reach
// the user, and a crash, an abort or an endless loop costs one failed load.
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <csignal>
#include <cstdlib>
#include <functional>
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
  // The header gets a run number, three histograms of 50 bins and a two-state flag, so the parent
  // can check that both the header and the second set of counts come back after the round trip.
  infoblock& h = t.header;
  h.nrun = 4321;
  h.numhis = 3;
  h.lenhis = 50;
  h.rgmode = true;
  SetText(h.area, "MUSR", '\0');
  // Rhistos(h, b) holds 1000·h + b and Ghistos(h, b) holds −b, so cell (3, 50) holds 3050 and cell
  // (2, 7) holds −7, which are the values the first test checks.
  for (long hist = 1; hist <= 3; ++hist)
    for (long b = 1; b <= 50; ++b) {
      t.scratch.Rhistos.at(hist, b) = static_cast<std::int32_t>(1000 * hist + b);
      t.scratch.Ghistos.at(hist, b) = static_cast<std::int32_t>(-b);
    }
  // The answer comes from whatever ScriptedDialogs the options point at; the first test scripts
  // "yes" in the parent and expects "answered yes" here, so the question must reach the parent and
  // its answer must come back.
  const bool yes = options.dialogs->askYesNo("Use the dead times anyway?");
  SetText(h.comment, yes ? "answered yes" : "answered no");
  options.dialogs->warn("The number of TLOG readings 9 has been truncated to 3");
  // openDocument is optional and is called only when set; the first test expects the parent's
  // callback to record this path.
  if (options.openDocument) options.openDocument("/tmp/note.doc");
  t.BinWidthPs = 16000;
  // Only histNames, mapping and deadTimesNs are emplaced among the optional fields; headerTemps
  // stays empty, and the first test checks that it comes back empty.
  t.histNames.emplace()[2] = "Det2";
  t.warnings.push_back("a warning for later");
  t.mapping.emplace();
  t.mapping->caption = "Map 64 detectors to 32 histograms";
  t.mapping->items = {"All", "1-32", "33-64"};
  t.deadTimesNs.emplace()[3] = 12.5;
  t.sampleName = "A very long sample name";
  // Only NexusSpectra, counts and mask are written in the shared reader state, and only
  // temperature and blockNames in the logs; area and field are left alone, so the parent can tell
  // whether the child began from its own copy of them.
  options.nexusState->NexusSpectra = 64;
  options.nexusState->counts = {1, 2, 3};
  options.nexusState->mask = {false, true};
  options.logSeries->temperature.value = {290.0f, 291.0f};
  options.logSeries->blockNames = {"Temp_Sample"};
}

// Groups the scripted dialogs, reader state, logs and opened-document list with options that point
// at them; because options keeps raw pointers and a lambda capturing this, a copy of a Session
// would still point at the original's members.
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
    // These preset values let each test tell whether a read replaced the parent's state or only
    // wrote over the fields the reader set.
    state.area = "EMU";
    logs.field.value = {2.0f};
  }
};

}  // namespace

TEST(ReaderProcess, EverythingTheReaderFilledComesBack) {
  Session s;
  s.dialogs.yesNoAnswers = {true};
  // The reader runs in a child process, and its filled target, reader state and logs are copied
  // back into s; the call returns normally, so no error is expected.
  ReadInChildProcess(FillingReader, "run.nxs", s.options, s.loaded.target);
  const ReaderTarget& t = s.loaded.target;
  EXPECT_EQ(t.header.nrun, 4321u);
  EXPECT_TRUE(t.header.rgmode);
  EXPECT_EQ(pelta::testing::Trimmed(t.header.comment), "answered yes");
  // The counts are read through s.loaded.scratch rather than through t, so the scratch histograms
  // must have been filled by the copy back as well.
  EXPECT_EQ(s.loaded.scratch->Rhistos.at(3, 50), 3050);
  EXPECT_EQ(s.loaded.scratch->Ghistos.at(2, 7), -7);
  EXPECT_EQ(t.BinWidthPs, 16000);
  ASSERT_TRUE(t.histNames && t.mapping && t.deadTimesNs);
  EXPECT_FALSE(t.headerTemps);  // not read: the loader keeps the previous temperatures
  EXPECT_EQ((*t.histNames)[2], "Det2");
  EXPECT_EQ(t.warnings, std::vector<std::string>{"a warning for later"});
  EXPECT_EQ(t.mapping->items.size(), 3u);
  EXPECT_EQ((*t.deadTimesNs)[3], 12.5);
  EXPECT_EQ(t.sampleName, "A very long sample name");
  EXPECT_EQ(s.state.NexusSpectra, 64);
  EXPECT_EQ(s.state.counts, (std::vector<std::int32_t>{1, 2, 3}));
  EXPECT_EQ(s.state.mask, (std::vector<bool>{false, true}));
  EXPECT_EQ(s.state.area, "EMU");  // the child started from the parent's state
  EXPECT_EQ(s.logs.temperature.value.size(), 2u);
  EXPECT_TRUE(s.logs.field.value.size() == 1);  // the child started from the parent's logs
  // Both the question and the warning are recorded by the parent's dialogs, in the order the
  // reader made them.
  ASSERT_EQ(s.dialogs.messages.size(), 2u);
  EXPECT_EQ(s.dialogs.messages[0].text, "Use the dead times anyway?");
  EXPECT_EQ(s.dialogs.messages[1].kind, ScriptedDialogs::Message::Warn);
  EXPECT_EQ(s.opened, std::vector<std::string>{"/tmp/note.doc"});
}

TEST(ReaderProcess, ADamagedResultIsRefusedAndChangesNothing) {
  Session child;
  child.dialogs.yesNoAnswers = {true};
  // Runs the reader in this process to build a valid result, then packs it the way a child would
  // send it back.
  FillingReader("run.nxs", child.options, child.loaded.target);
  const Bytes sound = PackReadResult(child.loaded.target, &child.state, &child.logs);
  const std::size_t periodModeByte = 8 + kInfoblockSize;  // after the header's length and bytes

  struct Case {
    const char* what;
    std::function<void(Bytes&)> damage;
  };
  // Each case damages a separate copy of the bytes in one way; TakeReadResult must refuse every
  // damaged copy with FormatError.
  const Case cases[] = {
      {"cut short", [](Bytes& b) { b.pop_back(); }},
      {"with a byte too many", [](Bytes& b) { b.push_back(0); }},
      {"with a switch that is neither 0 nor 1", [&](Bytes& b) { b[periodModeByte] = 16; }},
      {"with a header length that runs past the end", [](Bytes& b) { b[7] = 0x7f; }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Copy the intact bytes so that every case starts from the same valid result.
    Bytes result = sound;
    c.damage(result);
    // A fresh parent for each case lets the checks below show that a refused result left no
    // partial change in the state or the logs.
    Session parent;
    EXPECT_THROW(TakeReadResult(result, parent.options, parent.loaded.target), FormatError);
    EXPECT_EQ(parent.state.area, "EMU");
    EXPECT_TRUE(parent.state.counts.empty());
    EXPECT_EQ(parent.logs.field.value.size(), 1u);
    EXPECT_TRUE(parent.logs.temperature.value.empty());
  }
  // As a control, the undamaged bytes are accepted and do reach the parent's counts and state.
  Session parent;
  TakeReadResult(sound, parent.options, parent.loaded.target);
  EXPECT_EQ(parent.loaded.scratch->Rhistos.at(3, 50), 3050);
  EXPECT_EQ(parent.state.counts, (std::vector<std::int32_t>{1, 2, 3}));
}

TEST(ReaderProcess, AReaderThatDiesOrHangsIsReportedAndChangesNothing) {
  struct Case {
    const char* what;
    ReaderFn reader;
    const char* message;
  };
  // Each reader ends the child in a different way; the expected text is matched as a substring,
  // because the error may carry a prefix.
  const Case cases[] = {
      {"segfault", [](auto&, auto&, auto&) { std::raise(SIGSEGV); },
       "crashed reading run.nxs (Segmentation fault)"},
      {"abort", [](auto&, auto&, auto&) { std::abort(); }, "crashed reading run.nxs (Aborted)"},
      {"hang",
       [](auto&, auto&, auto&) {
         for (;;) std::this_thread::sleep_for(std::chrono::seconds(1));
       },
       "Reading run.nxs did not finish within 0.3 s and was stopped"},
      {"exit", [](auto&, auto&, auto&) { std::_Exit(3); },
       "stopped without a result (exit status 3)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Session s;
    std::string error;
    try {
      // With a 300 ms limit, the hanging reader is stopped and reported as "0.3 s"; all four cases
      // come back to the parent as FormatError.
      ReadInChildProcess(c.reader, "run.nxs", s.options, s.loaded.target,
                         std::chrono::milliseconds(300));
    } catch (const FormatError& e) {
      error = e.what();
    }
    EXPECT_NE(error.find(c.message), std::string::npos) << error;
    // The parent's preset area and its single field reading survive every failure.
    EXPECT_EQ(s.state.area, "EMU");
    EXPECT_EQ(s.logs.field.value.size(), 1u);
  }
}

// A read that someone waits for on the screen is asked every slice whether to go on; "no"
// ends the reader process at once and changes nothing, while the time limit still holds.
TEST(ReaderProcess, AWaitingReadCanBeCancelledAndStillTimesOut) {
  const ReaderFn hang = [](auto&, auto&, auto&) {
    for (;;) std::this_thread::sleep_for(std::chrono::seconds(1));
  };
  // The 20 s limit is far longer than the test, so only the cancel can end this read.
  ReaderProcess process(hang, std::chrono::milliseconds(20000));
  Session s;
  int asked = 0;
  // ++asked < 4 returns true on calls 1 to 3 and false on call 4, so the read is cancelled at the
  // fourth slice.
  s.options.keepWaiting = [&asked] { return ++asked < 4; };
  const auto start = std::chrono::steady_clock::now();
  EXPECT_THROW(process.read("run.nxs", s.options, s.loaded.target), ReadCancelledError);
  // Four slices in under 2 s means each slice lasts less than 0.5 s.
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2));
  EXPECT_EQ(asked, 4);
  // A value of -1 shows that the cancelled child was ended and is no longer held.
  EXPECT_EQ(process.childPid(), -1);
  EXPECT_EQ(s.state.area, "EMU");

  // keepWaiting now always says yes, so only the 300 ms limit can stop the second read, and that
  // is reported as a FormatError, not as a cancel.
  s.options.keepWaiting = [] { return true; };
  ReaderProcess limited(hang, std::chrono::milliseconds(300));
  EXPECT_THROW(limited.read("run.nxs", s.options, s.loaded.target), FormatError);
}

TEST(ReaderProcess, TheReadersErrorKeepsItsClassAndText) {
  Session s;
  try {
    // The RangeError thrown in the child must be rethrown in the parent with the same class and
    // the same text.
    ReadInChildProcess([](auto&, auto&, auto&) { throw RangeError("a 41st histogram"); }, "run.nxs",
                       s.options, s.loaded.target);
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
  // The default readers are kept, except that nexus is replaced by one that aborts inside a child
  // process.
  RunReaders readers = DefaultRunReaders();
  readers.nexus = [](const std::string& path, const ReaderOptions& o, ReaderTarget& t) {
    ReadInChildProcess([](auto&, auto&, auto&) { std::abort(); }, path, o, t);
  };
  RunLoader loader(*runs, settings, state, dialogs, hooks, SystemLoaderEnv(), readers);
  // A valid binary run numbered 7, with 2 histograms of 100 bins, is loaded first, so that it
  // becomes the run shown.
  ASSERT_TRUE(loader.OpenRun(OpenSender::FileDialog,
                             dir.write("run0007.bin", EncodePsiBin(MakeRun(2, 100, 7), {}))))
      << dialogs.last();
  // The .nxs file is routed to the replaced nexus reader, and the child's abort makes the open
  // fail.
  ASSERT_FALSE(loader.OpenRun(OpenSender::FileDialog, dir.write("EMU00008.nxs", Bytes(100, 0))));
  EXPECT_EQ(
      dialogs.last(),
      "Unable to load data. Format error raised, with message : The file library crashed reading "
      "EMU00008.nxs (Aborted)");
  // After the failed open, run 7 and its counts are still the current run.
  EXPECT_EQ(runs->CurrentRun.info.nrun, 7u);
  EXPECT_EQ(runs->CurrentRun.histos.at(2, 100), static_cast<std::int32_t>(CountOf(2, 100)));
}

namespace {

// A reader of "files" named by what they do: "N-L" fills N histograms of L bins with
// 100·h + b, but writes only the first half of the bins of "half-N-L"; "crash" aborts,
// "hang" never returns, "bad" throws a reader error.
void NamedReader(const std::string& path, const ReaderOptions&, ReaderTarget& t) {
  if (path == "crash") std::abort();
  if (path == "hang")
    for (;;) std::this_thread::sleep_for(std::chrono::seconds(1));
  if (path == "bad") throw ConvertError("not a number");
  // rfind with position 0 only matches at the start, so this is a test for the "half-" prefix.
  const bool half = path.rfind("half-", 0) == 0;
  const std::string shape = half ? path.substr(5) : path;
  const auto dash = shape.find('-');
  // For "half-2-40", shape is "2-40", which gives numhis 2 and lenhis 40, and only bins 1 to 20
  // are written.
  t.header.numhis = static_cast<std::uint16_t>(std::stoi(shape.substr(0, dash)));
  t.header.lenhis = static_cast<std::uint32_t>(std::stoi(shape.substr(dash + 1)));
  t.header.rgmode = false;
  for (long h = 1; h <= t.header.numhis; ++h)
    for (long b = 1; b <= (half ? t.header.lenhis / 2 : t.header.lenhis); ++b)
      t.scratch.histos.at(h, b) = static_cast<std::int32_t>(100 * h + b);
}

// Returns the error class name and text, joined by ": ", or an empty string if the read succeeds;
// the read uses default options.
std::string ReadError(ReaderProcess& process, const std::string& path, Loaded& loaded) {
  try {
    process.read(path, {}, loaded.target);
  } catch (const PeltaError& e) {
    return std::string(ErrorClassName(e)) + ": " + e.what();
  }
  return "";
}

}  // namespace

TEST(KeptReaderProcess, OneChildServesLoadAfterLoadWithoutCountsOfTheFileBefore) {
  ReaderProcess process(NamedReader);
  Loaded first, second;
  process.read("3-50", {}, first.target);
  const pid_t child = process.childPid();
  EXPECT_GT(child, 0);
  // 100·3 + 50 = 350.
  EXPECT_EQ(first.count(3, 50), 350);
  process.read("half-2-40", {}, second.target);
  // The same pid after the second load shows that the child was kept and reused, not restarted.
  EXPECT_EQ(process.childPid(), child);
  EXPECT_EQ(process.childrenStarted(), 1);
  EXPECT_EQ(second.count(2, 20), 220);
  // The first read left 2·100 + 21 = 221 in this cell of the child's scratch; reading 0 here shows
  // the scratch was cleared between loads.
  EXPECT_EQ(second.count(2, 21), 0) << "a count of the file before";
  // The first file had 140 in this cell, and the half file writes only bins 1 to 20, so 0 is
  // expected.
  EXPECT_EQ(second.count(1, 40), 0);
}

TEST(KeptReaderProcess, ACrashOrHangEndsTheChildAndTheNextLoadStartsANewOne) {
  // The 500 ms limit is what the "0.5 s" in the expected message refers to.
  ReaderProcess process(NamedReader, std::chrono::milliseconds(500));
  Loaded loaded;
  process.read("2-10", {}, loaded.target);
  for (const char* path : {"crash", "hang"}) {
    SCOPED_TRACE(path);
    const pid_t before = process.childPid();
    Loaded failed;
    const std::string error = ReadError(process, path, failed);
    EXPECT_TRUE(error.find("crashed reading crash (Aborted)") != std::string::npos ||
                error.find("did not finish within 0.5 s") != std::string::npos)
        << error;
    EXPECT_EQ(process.childPid(), -1);
    // kill with signal 0 fails once no process with that pid exists, so the child was both ended
    // and reaped.
    EXPECT_EQ(::kill(before, 0), -1) << "the child was not ended";
    process.read("2-10", {}, loaded.target);
    EXPECT_EQ(loaded.count(2, 10), 210);
    EXPECT_NE(process.childPid(), before);
  }
  // Three children in all: the first one, one after the crash and one after the hang.
  EXPECT_EQ(process.childrenStarted(), 3);
}

TEST(KeptReaderProcess, AReadersErrorEndsTheChildAndAChildKilledWhileIdleIsReplaced) {
  ReaderProcess process(NamedReader);
  Loaded loaded;
  process.read("1-5", {}, loaded.target);
  const pid_t refusing = process.childPid();
  // ErrorClassName turns a ConvertError into the name "Convert".
  EXPECT_EQ(ReadError(process, "bad", loaded), "Convert: not a number");
  // Nothing a refused file left in the reading library reaches the next read.
  EXPECT_EQ(process.childPid(), -1);
  EXPECT_EQ(::kill(refusing, 0), -1) << "the child was not ended";
  process.read("1-5", {}, loaded.target);
  const pid_t child = process.childPid();
  EXPECT_NE(child, refusing);

  ::kill(child, SIGKILL);
  // Kills the idle child from outside the ReaderProcess, which must find this out on the next
  // read.
  siginfo_t ended{};
  // Until the child has ended, without reaping it.
  while (::waitid(P_PID, static_cast<id_t>(child), &ended, WEXITED | WNOHANG | WNOWAIT) == 0 &&
         ended.si_pid == 0)
    std::this_thread::yield();
  process.read("1-5", {}, loaded.target);
  EXPECT_EQ(loaded.count(1, 5), 105);
  // Three children in all: the first one, one after "bad" and one after the external kill.
  EXPECT_EQ(process.childrenStarted(), 3);
}
