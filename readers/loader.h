#pragma once
// The run loader: from a run number or a chosen file to a loaded CurrentRun. It builds and
// takes apart run-file names, copies files into the temporary folder (decompressing them
// with the external decompressor when needed), picks the reader, and moves, adds or
// subtracts the counts into the current run. A read that fails leaves the current run
// exactly as it was: readers write into a staging header and ScratchRun, and the loader
// commits both only after the whole read succeeded.
#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "core/errors.h"
#include "core/run_record.h"
#include "core/settings.h"
#include "core/text.h"
#include "readers/load_hooks.h"
#include "readers/reader.h"

namespace pelta {

class Dialogs;

// The naming settings and data folder a run was loaded with; a failed load goes back to those
// of the run still shown, so stepping and the Directory line keep to that run's folder.
struct RunNaming {
  std::string RunPrefix, RunSuffix, RunExtension, Muondir;
  char ExtSeparator = '.', ZipSeparator = '.';
  bool ZippedFile = false;
  int ndigits = 5;

  static RunNaming Of(const Settings& s);
  void restoreInto(Settings& s) const;
};

struct LoaderState {
  std::string FileExt;     // lower-cased, at most three characters
  std::string RunString;   // LastRunLoaded, zero-padded to ndigits
  bool CoAddMode = false;  // the next load adds to (or subtracts from) the current run
  bool CoSubMode = false;  // co-add subtracts
  bool RunLoaded = false;  // a load has succeeded (cleared by a load that raised an error)
  std::string PrevMuondir;
  std::string LastGroupingDir;
  bool DeadTimeLoaded = false;
  std::int32_t CalibrationRun = 0;
  bool PulsedSource = false;
  // A time slice of event-mode data is loaded (NeXus); the name parse then ignores RunString.
  bool TimeSlice = false;

  // LastRunLoaded of the last successful load; a failed load returns LastRunLoaded to it.
  std::int32_t LoadedRunNumber = 0;
  std::string LoadedFileName;  // the chosen file of the last successful load
  RunNaming LoadedNaming;      // the naming of the last successful load
  bool LoadedCompressed = false;
  std::int64_t KekFrames = 0;  // running frame total of KEK runs
};

// What the loader needs of the system: a clock, a sleep and a way to start a program with an
// argument list in a working folder (no shell). Tests replace them so nothing waits.
struct LoaderEnv {
  using Clock = std::chrono::steady_clock;
  std::function<Clock::time_point()> now;
  std::function<void(std::chrono::milliseconds)> sleep;
  // Returns "" when the program was started, else why not.
  std::function<std::string(const std::string& program, const std::vector<std::string>& args,
                            const std::string& workdir)>
      startProgram;
};
LoaderEnv SystemLoaderEnv();
// Starts `program` with `args` in `workdir` without a shell; the child is reaped in the
// background. Returns "" on success, else the system's reason.
std::string StartProgram(const std::string& program, const std::vector<std::string>& args,
                         const std::string& workdir);

// Polling of the decompressor's output: the output must appear (at least one byte) within
// kFirstOutputWait, then its size is sampled every kPollInterval until two samples agree or
// kOutputWait has passed since the start.
inline constexpr std::chrono::milliseconds kFirstOutputWait{10000};
inline constexpr std::chrono::milliseconds kPollInterval{200};
inline constexpr std::chrono::milliseconds kOutputWait{20000};

// One reader of the reader table.
using ReaderFn = std::function<void(const std::string& path, const ReaderOptions&, ReaderTarget&)>;

// The reader table, one entry per file family in the order the loader tests them. A reader
// that this build lacks answers with a FormatError naming its format.
struct RunReaders {
  ReaderFn alcScan;        // base name starts with "alc"
  ReaderFn argusFamily;    // ARGUS, CHRONUS, SLOWMU binary files
  ReaderFn twoColumnText;  // ".raw" / ".kek" text
  ReaderFn negMuonText;    // ".nem"
  ReaderFn mud;            // TRIUMF MUD (".mud", ".msr")
  ReaderFn nexus;          // ".nxs"
  ReaderFn macq;           // PSI run in progress
  ReaderFn mdu;
  ReaderFn psiBin;
  ReaderFn recordLayout;  // PSI-style headers, KEK, TRIUMF
};
RunReaders DefaultRunReaders();

// Lines of one integer and two reals: bin n of histograms 1 and 2 (rounded).
void ReadTwoColumnText(const std::string& path, const ReaderOptions& options, ReaderTarget& target);

// RunString for a run number: decimal, left-padded with "0" to at least ndigits characters.
std::string PadRunNumber(std::int32_t run, int ndigits);
// RunPrefix + RunString + RunSuffix + ExtSeparator + RunExtension [+ ZipSeparator + ZIPext];
// sets RunString from LastRunLoaded.
std::string BuildRunFileName(const Settings& settings, LoaderState& state);
// Takes a chosen path apart into the naming settings, FileExt, LastRunLoaded and RunString.
// With keepPrefix (the decompressed copy) RunPrefix stays as it was.
void ParseRunFileName(const std::string& path, Settings& settings, LoaderState& state,
                      bool keepPrefix = false);
// The folder part of a path, up to and including its last "/"; "" when it has none.
std::string FolderOf(const std::string& path);
// The run numbers (above 0, ascending) of the files in the folder of RunPrefix whose names
// the naming rule builds: RunPrefix + the number padded to ndigits + RunSuffix + separator +
// extension [+ zip separator + ZIPext].
std::vector<std::int32_t> ListRunNumbers(const Settings& settings);
// The run in progress (run 0) can be read: RunPrefix lies on an instrument share, or a file
// the loader reads for run 0 is there (the run-0 name itself, the ISIS auto-save files, or
// the PSI MACQ temporary files of the data folder).
bool RunInProgressReachable(const Settings& settings);

// Where OpenRun takes its file name from.
enum class OpenSender {
  FileDialog,  // File Open (or Group with no run loaded): the chosen file
  RunNumber,   // LOAD, the step-and-load and co-add buttons, Enter in the run box
};

// Raised to the caller of OpenRun when no run is loaded at the end.
class NoRunLoadedError : public PeltaError {
public:
  NoRunLoadedError() : PeltaError("Unable to load data.") {}
  const char* className() const noexcept override { return "Load"; }
};

class RunLoader {
public:
  RunLoader(RunStore& runs, Settings& settings, LoaderState& state, Dialogs& dialogs,
            LoadHooks& hooks, LoaderEnv env = SystemLoaderEnv(),
            RunReaders readers = DefaultRunReaders());

  // The whole open sequence. FileDialog: `chosenFile` is the full name picked in the Open
  // File window; when it is empty the standard file dialog is asked (cancel ends quietly).
  // RunNumber: the name is built from the settings. Messages go to the dialogs. Returns true
  // when this call loaded a run. Throws NoRunLoadedError when, after an attempted load, no
  // run is loaded.
  bool OpenRun(OpenSender sender, const std::string& chosenFile = {});

  // Reads `path` with the reader the table picks and moves the counts into CurrentRun;
  // returns true once the run is in CurrentRun. Throws on read errors,
  // leaving CurrentRun unchanged.
  bool LoadRunFile(const std::string& path);

  // Called while a read waits for its reader process; false cancels the read.
  void setKeepWaiting(std::function<bool()> f) { keepWaiting_ = std::move(f); }

private:
  bool LoadChosen(const std::string& chosen);
  bool LoadCompressed(const std::string& chosen);
  bool LoadThroughCopy(const std::string& chosen);
  bool LoadPath(const std::string& path);
  bool LoadsInPlace() const;
  bool EnsureTempdir();
  bool CopyToTemp(const std::string& source, const std::string& dest);
  enum class Output { Ready, Missing, Growing };
  Output WaitForOutput(const std::string& path);
  void Commit(ReaderTarget& target);
  void CommonTail(const infoblock& header, const AccShiftTable& shifts, bool shifted);

  // The run in progress is run 0 asked for by number; a file chosen by name is read as what
  // its extension says, digits in its name or not.
  bool RunInProgress() const { return settings_.LastRunLoaded == 0 && !namedFile_; }

  RunStore& runs_;
  Settings& settings_;
  LoaderState& state_;
  Dialogs& dialogs_;
  LoadHooks& hooks_;
  LoaderEnv env_;
  RunReaders readers_;
  bool namedFile_ = false;  // the run being loaded was chosen by file name
  std::function<bool()> keepWaiting_;
};

// ACC shift detection on the counts of histograms 1..numhis of `run` (bins 1..lenhis):
// fills `edges` (AccEdge) and `shifts`; returns the message to show, "" when nothing shifted.
std::string DetectAccShift(const PeltaRun& run, const infoblock& header,
                           BoundedArray<std::int32_t, 1, kMaxHist>& edges, AccShiftTable& shifts);

// Areas of pulsed muon sources.
bool IsPulsedArea(const std::string& area);
// A text field as a trimmed string (trailing NULs and blanks, leading blanks removed).
template <std::size_t N>
std::string Trimmed(const CharField<N>& f) {
  return TrimLeft(TrimRight(Text(f), kBlanksAndNuls));
}

}  // namespace pelta
