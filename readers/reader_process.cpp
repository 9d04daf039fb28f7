#include "readers/reader_process.h"

#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>
#include <optional>
#include <span>
#include <type_traits>
#include <vector>

#include "core/dialogs.h"
#include "core/errors.h"
#include "core/format.h"
#include "core/text.h"
#include "readers/log_series.h"
#include "readers/nexus.h"
#include "readers/nexus_library.h"

namespace pelta {

namespace {

using Clock = std::chrono::steady_clock;

// Frames between child and parent: a type byte, a 64-bit length, the payload.
enum Frame : std::uint8_t {
  kRequest = 'L',  // parent to child: read one file
  kInform = 'I',
  kWarn = 'W',
  kError = 'E',
  kQuestion = 'Q',  // the parent answers with one byte, 1 for Yes
  kOpenDocument = 'O',
  kResult = 'R',
  kFailure = 'X',  // error class name and text of an exception
};
constexpr std::uint64_t kMaxFrame = std::uint64_t{1} << 31;

// The same walk packs the child's result and unpacks it in the parent, so the two sides
// cannot disagree on the order of the fields.
class Packer {
public:
  static constexpr bool packing = true;
  Bytes out;
  template <class T>
  requires std::is_arithmetic_v<T>
  void io(T& v) {
    const auto* p = reinterpret_cast<const std::uint8_t*>(&v);
    out.insert(out.end(), p, p + sizeof(T));
  }
  void io(ByteFlag& f) {
    std::uint8_t b = f.byte();
    io(b);
  }
  void io(std::string& s) {
    std::uint64_t n = s.size();
    io(n);
    out.insert(out.end(), s.begin(), s.end());
  }
  void io(Bytes& b) {
    std::uint64_t n = b.size();
    io(n);
    out.insert(out.end(), b.begin(), b.end());
  }
  void io(std::vector<bool>& v) {
    std::uint64_t n = v.size();
    io(n);
    for (bool x : v) out.push_back(x ? 1 : 0);
  }
  template <class T>
  void io(std::vector<T>& v) {
    std::uint64_t n = v.size();
    io(n);
    for (T& x : v) io(x);
  }
  template <class T, long F, long L>
  void io(BoundedArray<T, F, L>& a) {
    for (T& x : a) io(x);
  }
  void counts(std::span<std::int32_t> bins) {
    const auto* p = reinterpret_cast<const std::uint8_t*>(bins.data());
    out.insert(out.end(), p, p + bins.size_bytes());
  }
};

class Unpacker {
public:
  static constexpr bool packing = false;
  explicit Unpacker(ByteView in) : in_(in) {}
  template <class T>
  requires std::is_arithmetic_v<T>
  void io(T& v) { std::memcpy(&v, take(sizeof(T)), sizeof(T)); }
  void io(bool& v) {  // a byte other than 0 or 1 is no bool: copied in, it would be undefined
    const std::uint8_t b = *take(1);
    if (b > 1) Damaged();
    v = b == 1;
  }
  void io(ByteFlag& f) {
    std::uint8_t b = 0;
    io(b);
    f = ByteFlag::FromByte(b);
  }
  void io(std::string& s) {
    const std::size_t n = size(1);
    s.assign(reinterpret_cast<const char*>(take(n)), n);
  }
  void io(Bytes& b) {
    const std::size_t n = size(1);
    const std::uint8_t* p = take(n);
    b.assign(p, p + n);
  }
  void io(std::vector<bool>& v) {
    const std::size_t n = size(1);
    const std::uint8_t* p = take(n);
    v.assign(n, false);
    for (std::size_t i = 0; i < n; ++i) v[i] = p[i] != 0;
  }
  template <class T>
  void io(std::vector<T>& v) {
    v.assign(size(1), T{});
    for (T& x : v) io(x);
  }
  template <class T, long F, long L>
  void io(BoundedArray<T, F, L>& a) {
    for (T& x : a) io(x);
  }
  void counts(std::span<std::int32_t> bins) {
    std::memcpy(bins.data(), take(bins.size_bytes()), bins.size_bytes());
  }
  bool done() const { return pos_ == in_.size(); }

private:
  std::size_t size(std::size_t minElement) {
    std::uint64_t n = 0;
    io(n);
    if (n > (in_.size() - pos_) / minElement) Damaged();
    return static_cast<std::size_t>(n);
  }
  const std::uint8_t* take(std::size_t n) {
    if (n > in_.size() - pos_) Damaged();
    const std::uint8_t* p = in_.data() + pos_;
    pos_ += n;
    return p;
  }
  [[noreturn]] static void Damaged() {
    throw FormatError("The reader process handed back a damaged run");
  }
  ByteView in_;
  std::size_t pos_ = 0;
};

// A presence byte, then the value through `walk` when there is one.
template <class Archive, class T, class Walk>
void TransferOptional(Archive& a, std::optional<T>& v, Walk walk) {
  std::uint8_t present = v.has_value() ? 1 : 0;
  a.io(present);
  if (!present) {
    v.reset();
    return;
  }
  if (!v) v.emplace();
  walk(*v);
}

template <class Archive, class T>
void TransferOptional(Archive& a, std::optional<T>& v) {
  TransferOptional(a, v, [&a](T& x) { a.io(x); });
}

template <class Archive>
void Transfer(Archive& a, DetectorMappingChoice& m) {
  a.io(m.visible), a.io(m.enabled), a.io(m.detectors), a.io(m.histograms), a.io(m.caption),
      a.io(m.items);
  a.io(m.itemIndex), a.io(m.columns);
}

template <class Archive>
void Transfer(Archive& a, LogSeries& s) {
  a.io(s.name), a.io(s.time), a.io(s.value), a.io(s.storedReadings);
}

// The counts the loader will move: histograms 1..numhis, bins 1..lenhis of the banks the
// run's mode selects. A header beyond the banks carries no counts; the loader refuses it.
template <class Archive>
void TransferCounts(Archive& a, PeltaRun& run, const infoblock& h) {
  const long numhis = h.numhis, lenhis = h.lenhis;
  if (numhis > kMaxHist || lenhis > kMaxBin) return;
  auto bank = [&](CountBank& b, long bins) {
    for (long hist = 1; hist <= numhis; ++hist)
      a.counts(b.row(hist).subspan(1, static_cast<std::size_t>(bins)));
  };
  if (!h.rgmode) {
    bank(run.histos, lenhis);
  } else if (!run.PeriodMode) {
    bank(run.Rhistos, lenhis);
    bank(run.Ghistos, lenhis);
  } else if (lenhis <= kMaxPeriodBin && run.periods.switch_states >= 1 &&
             run.periods.switch_states <= kMaxPeriods) {
    for (long p = 1; p <= run.periods.switch_states; ++p)
      bank(run.periods.PeriodHistos.bank(p), lenhis);
  }
}

template <class Archive>
void Transfer(Archive& a, ReaderTarget& t, NexusReaderState* state, LogSeriesStore* logs) {
  Bytes image = Archive::packing ? InfoblockToBytes(t.header) : Bytes{};
  a.io(image);
  if (!Archive::packing) {
    if (image.size() != kInfoblockSize)
      throw FormatError("The reader process handed back a damaged header");
    t.header = InfoblockFromBytes(image);
  }
  PeltaRun& run = t.scratch;
  perioddata& pd = run.periods;
  a.io(run.PeriodMode);
  a.io(pd.number), a.io(pd.switch_states), a.io(pd.cycles), a.io(pd.frames), a.io(pd.seqframes),
      a.io(pd.tag);
  a.io(pd.mode), a.io(pd.names);
  TransferCounts(a, run, t.header);

  TransferOptional(a, t.BinWidthPs);
  TransferOptional(a, t.headerTemps,
                   [&a](HeaderTemperatures& h) { a.io(h.HeaderTemps), a.io(h.HeaderTempSpreads); });
  TransferOptional(a, t.histNames);
  a.io(t.histNamesAreGroupNames), a.io(t.histTotals), a.io(t.warnings);
  TransferOptional(a, t.deadTimesNs);
  TransferOptional(a, t.mapping, [&a](DetectorMappingChoice& m) { Transfer(a, m); });
  a.io(t.detectorsPerHistogram), a.io(t.instrumentChanged), a.io(t.timeSlice), a.io(t.sampleName);
  a.io(t.nexusVersion), a.io(t.temperatureMissing), a.io(t.fieldMissing);

  if (state) {
    a.io(state->NexusSpectra), a.io(state->NexusPeriods), a.io(state->bins),
        a.io(state->deadTimesNs);
    a.io(state->deadTimesRead), a.io(state->counts), a.io(state->mask), a.io(state->area);
  }
  if (logs) {
    for (LogSeries* s : {&logs->temperature, &logs->field, &logs->zeroField, &logs->auxiliary})
      Transfer(a, *s);
    a.io(logs->blockNames);
  }
}

// Enough room for the whole result, so packing it copies each count once.
std::size_t ResultSizeHint(const ReaderTarget& t, const NexusReaderState* state,
                           const LogSeriesStore* logs) {
  const std::size_t banks = !t.header.rgmode ? 1 : !t.scratch.PeriodMode ? 2 : kMaxPeriods;
  std::size_t n =
      (std::size_t{1} << 16) + banks * std::size_t{t.header.numhis} * t.header.lenhis * 4;
  if (state) n += state->counts.size() * 4 + state->deadTimesNs.size() * 4 + state->mask.size();
  if (logs)
    for (const LogSeries* s :
         {&logs->temperature, &logs->field, &logs->zeroField, &logs->auxiliary})
      n += 8 * s->value.size();
  return n;
}

// What a load request carries to the child: the file, the reader's settings, the header to
// start from, and the state and logs the reader starts from (the counts buffer of the state
// is only ever written by a read, so it stays behind).
template <class Archive>
void TransferOptions(Archive& a, ReaderOptions& o) {
  a.io(o.runNumber), a.io(o.muondir), a.io(o.tempdir), a.io(o.fileExt), a.io(o.kekPionPort);
  a.io(o.groupingT0), a.io(o.goodOffset), a.io(o.runPrefix), a.io(o.analdir);
  Transfer(a, o.mapping);
  a.io(o.deadTimeAutoLoad), a.io(o.excludedDetectors);
}

struct Request {
  std::string path;
  ReaderOptions options;
  Bytes header;
  bool hasState = false, hasLogs = false;
  NexusReaderState state;
  LogSeriesStore logs;
};

template <class Archive>
void TransferRequest(Archive& a, Request& r) {
  a.io(r.path);
  TransferOptions(a, r.options);
  a.io(r.header);
  a.io(r.hasState), a.io(r.hasLogs);
  if (r.hasState) {
    NexusReaderState& s = r.state;
    a.io(s.NexusSpectra), a.io(s.NexusPeriods), a.io(s.bins), a.io(s.deadTimesNs),
        a.io(s.deadTimesRead);
    a.io(s.mask), a.io(s.area);
  }
  if (r.hasLogs) {
    for (LogSeries* s : {&r.logs.temperature, &r.logs.field, &r.logs.zeroField, &r.logs.auxiliary})
      Transfer(a, *s);
    a.io(r.logs.blockNames);
  }
}

Bytes PackRequest(const std::string& path, const ReaderOptions& options,
                  const ReaderTarget& target) {
  Request r;
  r.path = path;
  r.options = options;
  r.header = InfoblockToBytes(target.header);
  r.hasState = options.nexusState != nullptr;
  r.hasLogs = options.logSeries != nullptr;
  if (r.hasState) {
    // Everything but the counts buffer, without copying it.
    const NexusReaderState& s = *options.nexusState;
    r.state.NexusSpectra = s.NexusSpectra, r.state.NexusPeriods = s.NexusPeriods,
    r.state.bins = s.bins;
    r.state.deadTimesNs = s.deadTimesNs, r.state.deadTimesRead = s.deadTimesRead,
    r.state.mask = s.mask;
    r.state.area = s.area;
  }
  if (r.hasLogs) r.logs = *options.logSeries;
  Packer p;
  TransferRequest(p, r);
  return std::move(p.out);
}

// Clears the counts a read may have written into the child's run (histograms 1..numhis,
// bins 1..lenhis of every bank the header's mode can use).
void ClearWritten(PeltaRun& run, const infoblock& h) {
  const long numhis = std::min<long>(h.numhis, kMaxHist),
             lenhis = std::min<long>(h.lenhis, kMaxBin);
  auto clear = [&](CountBank& b, long bins) {
    for (long hist = 1; hist <= numhis; ++hist) std::fill_n(b.row(hist).begin(), bins + 1, 0);
  };
  if (!h.rgmode) {
    clear(run.histos, lenhis);
    return;
  }
  clear(run.Rhistos, lenhis);
  clear(run.Ghistos, lenhis);
  const long periods = std::clamp<long>(run.periods.switch_states, 0, kMaxPeriods);
  for (long p = 1; p <= periods; ++p)
    clear(run.periods.PeriodHistos.bank(p), std::min<long>(lenhis, kMaxPeriodBin));
}

// --- the socket ----------------------------------------------------------------------------

bool WriteAll(int fd, const void* data, std::size_t n) {
  const auto* p = static_cast<const char*>(data);
  while (n > 0) {
    const ssize_t w = ::send(fd, p, n, MSG_NOSIGNAL);
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) return false;
    p += w;
    n -= static_cast<std::size_t>(w);
  }
  return true;
}

// Blocking read of exactly n bytes; false at the end of the stream or on an error.
bool ReadAll(int fd, void* data, std::size_t n) {
  auto* p = static_cast<char*>(data);
  while (n > 0) {
    const ssize_t r = ::recv(fd, p, n, 0);
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) return false;
    p += r;
    n -= static_cast<std::size_t>(r);
  }
  return true;
}

bool SendFrame(int fd, Frame type, const Bytes& payload) {
  std::uint8_t head[9] = {type};
  const std::uint64_t n = payload.size();
  std::memcpy(head + 1, &n, 8);
  return WriteAll(fd, head, sizeof head) && WriteAll(fd, payload.data(), payload.size());
}

Bytes TextPayload(const std::string& s) { return Bytes(s.begin(), s.end()); }

// The reader's dialogs inside the child: messages and questions go to the parent; file and
// text requests are cancelled, as for any unattended work.
class ForwardingDialogs : public UnattendedDialogs {
public:
  explicit ForwardingDialogs(int fd) : fd_(fd) {}
  void inform(const std::string& t) override { SendFrame(fd_, kInform, TextPayload(t)); }
  void warn(const std::string& t) override { SendFrame(fd_, kWarn, TextPayload(t)); }
  void error(const std::string& t) override { SendFrame(fd_, kError, TextPayload(t)); }
  bool askYesNo(const std::string& t) override {
    std::uint8_t answer = 0;
    if (!SendFrame(fd_, kQuestion, TextPayload(t))) return false;
    if (!ReadAll(fd_, &answer, 1)) ::_exit(0);  // the parent is gone
    return answer == 1;
  }

private:
  int fd_;
};

// One read inside the child, answered with the result or the reader's error. `written` is
// left describing the counts the read may have written, whether it succeeded or not.
void ServeOne(int fd, const ReaderFunction& reader, NexusLibrary* library, Request& r,
              PeltaRun& run, infoblock& written) {
  ForwardingDialogs dialogs(fd);
  ReaderOptions options = r.options;
  options.dialogs = &dialogs;
  options.openDocument = [fd](const std::string& doc) {
    SendFrame(fd, kOpenDocument, TextPayload(doc));
  };
  options.nexusLibrary = library;
  options.nexusState = r.hasState ? &r.state : nullptr;
  options.logSeries = r.hasLogs ? &r.logs : nullptr;
  if (r.header.size() != kInfoblockSize) ::_exit(1);
  ReaderTarget target(InfoblockFromBytes(r.header), run);
  try {
    reader(r.path, options, target);
    written = target.header;
    if (!SendFrame(fd, kResult, PackReadResult(target, options.nexusState, options.logSeries)))
      ::_exit(1);
  } catch (const std::exception& e) {
    written = target.header;
    Packer packer;
    std::string cls = ErrorClassName(e), text = e.what();
    packer.io(cls);
    packer.io(text);
    if (!SendFrame(fd, kFailure, packer.out)) ::_exit(1);
  } catch (...) {
    ::_exit(1);
  }
}

// The child: serves load requests until the parent closes the socket or goes away.
[[noreturn]] void ServeRequests(int fd, pid_t parent, const ReaderFunction& reader,
                                NexusLibrary* library) {
  // A crash here ends this process and nothing else: no crash handler of the program (or of
  // a test harness) runs for it, the parent reports the signal.
  for (int sig : {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT}) ::signal(sig, SIG_DFL);
  ::prctl(PR_SET_PDEATHSIG, SIGKILL);
  if (::getppid() != parent) ::_exit(0);
  // A run record of the child's own, zero-filled by the system; after each read the counts
  // it wrote are cleared, so that no count of one file can reach the next.
  auto run = std::make_unique<PeltaRun>();
  for (;;) {
    std::uint8_t head[9];
    if (!ReadAll(fd, head, sizeof head)) ::_exit(0);
    std::uint64_t n = 0;
    std::memcpy(&n, head + 1, 8);
    if (head[0] != kRequest || n > kMaxFrame) ::_exit(1);
    Bytes payload(static_cast<std::size_t>(n));
    if (!ReadAll(fd, payload.data(), payload.size())) ::_exit(0);
    Request r;
    try {
      Unpacker u{ByteView(payload.data(), payload.size())};
      TransferRequest(u, r);
    } catch (...) {
      ::_exit(1);
    }
    run->PeriodMode = false;
    infoblock written{};
    ServeOne(fd, reader, library, r, *run, written);
    ClearWritten(*run, written);
  }
}

[[noreturn]] void Rethrow(const std::string& cls, const std::string& text) {
  if (cls == "Range") throw RangeError(text);
  if (cls == "Overflow") throw OverflowError(text);
  if (cls == "InOut") throw InOutError(text);
  if (cls == "Convert") throw ConvertError(text);
  throw FormatError(text);
}

}  // namespace

Bytes PackReadResult(ReaderTarget& target, NexusReaderState* state, LogSeriesStore* logs) {
  Packer packer;
  packer.out.reserve(ResultSizeHint(target, state, logs));
  Transfer(packer, target, state, logs);
  return std::move(packer.out);
}

void TakeReadResult(ByteView result, const ReaderOptions& options, ReaderTarget& target) {
  // The target is the loader's staging copy; the state and logs outlive a failed load, so
  // they change only once the whole result has been taken apart.
  NexusReaderState state;
  if (options.nexusState) {
    const NexusReaderState& s = *options.nexusState;
    state.NexusSpectra = s.NexusSpectra, state.NexusPeriods = s.NexusPeriods, state.bins = s.bins;
    state.deadTimesNs = s.deadTimesNs, state.deadTimesRead = s.deadTimesRead, state.mask = s.mask;
    state.area = s.area;
  }
  LogSeriesStore logs = options.logSeries ? *options.logSeries : LogSeriesStore{};
  Unpacker u{result};
  Transfer(u, target, options.nexusState ? &state : nullptr, options.logSeries ? &logs : nullptr);
  if (!u.done()) throw FormatError("The reader process handed back a damaged run");
  if (options.nexusState) *options.nexusState = std::move(state);
  if (options.logSeries) *options.logSeries = std::move(logs);
}

// --- the parent's side ---------------------------------------------------------------------

ReaderProcess::ReaderProcess(ReaderFunction reader, std::chrono::milliseconds limit)
    : reader_(std::move(reader)), limit_(limit) {}

ReaderProcess::~ReaderProcess() { stop(); }

void ReaderProcess::start(NexusLibrary* library) {
  int fds[2];
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0)
    throw InOutError(std::string("Unable to start the reader process: ") + std::strerror(errno));
  const pid_t parent = ::getpid();
  const pid_t pid = ::fork();
  if (pid < 0) {
    const int e = errno;
    ::close(fds[0]);
    ::close(fds[1]);
    throw InOutError(std::string("Unable to start the reader process: ") + std::strerror(e));
  }
  if (pid == 0) {
    ::close(fds[0]);
    ServeRequests(fds[1], parent, reader_, library);
  }
  ::close(fds[1]);
  pid_ = pid;
  fd_ = fds[0];
  library_ = library;
  ++started_;
}

void ReaderProcess::stop() {
  if (pid_ > 0) {
    ::kill(pid_, SIGKILL);
    reap();
  }
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

int ReaderProcess::reap() {
  int status = 0;
  while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
  }
  pid_ = -1;
  return status;
}

bool ReaderProcess::childAlive() {
  if (pid_ <= 0) return false;
  int status = 0;
  if (::waitpid(pid_, &status, WNOHANG) == 0) return true;
  pid_ = -1;  // ended while idle (reaped now)
  stop();
  return false;
}

void ReaderProcess::read(const std::string& path, const ReaderOptions& options,
                         ReaderTarget& target) {
  std::lock_guard lock(mutex_);
  // The child works with the library object it inherited: another one needs a new child.
  if (pid_ > 0 && options.nexusLibrary != library_) stop();
  const Bytes request = PackRequest(path, options, target);
  if (!childAlive()) start(options.nexusLibrary);
  if (!SendFrame(fd_, kRequest, request)) {
    stop();  // went away between the check and the request: one more child
    start(options.nexusLibrary);
    if (!SendFrame(fd_, kRequest, request)) {
      stop();
      throw InOutError("Unable to hand the read of " + FileNameOf(path) + " to the reader process");
    }
  }
  Payload result;
  keepWaiting_ = options.keepWaiting;
  try {
    result = serve(FileNameOf(path), options.dialogs, options.openDocument);
  } catch (const ChildReadError& e) {
    // The child is well, but a library that refused a damaged file may keep state from it
    // (the HDF4 library can free it twice on a later open): the next read gets a fresh child.
    stop();
    Rethrow(e.errorClass, e.text);
  } catch (...) {
    stop();  // crashed, timed out, or a dialog of ours failed while the child waited
    throw;
  }

  TakeReadResult(ByteView(result.data.get(), result.size), options, target);
}

bool ReaderProcess::readExact(std::uint8_t* p, std::size_t n, Clock::time_point& start,
                              const std::string& name) {
  while (n > 0) {
    const auto left =
        limit_ - std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start);
    if (left.count() <= 0) timedOut(name);
    pollfd pfd{fd_, POLLIN, 0};
    // With someone waiting on the screen, in slices, so that the window stays alive and the
    // read can be cancelled.
    const int slice = keepWaiting_ ? std::min<int>(50, static_cast<int>(left.count()))
                                   : static_cast<int>(left.count());
    const int ready = ::poll(&pfd, 1, slice);
    if (ready < 0 && errno == EINTR) continue;
    if (ready == 0) {
      if (keepWaiting_ && !keepWaiting_()) {
        stop();
        throw ReadCancelledError("Reading " + name + " was cancelled");
      }
      continue;  // the limit is checked above
    }
    const ssize_t r = ::recv(fd_, p, n, 0);
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) return false;
    p += r;
    n -= static_cast<std::size_t>(r);
  }
  return true;
}

ReaderProcess::Payload ReaderProcess::serve(
    const std::string& name, Dialogs* dialogs,
    const std::function<void(const std::string&)>& openDocument) {
  Clock::time_point start = Clock::now();
  for (;;) {
    std::uint8_t head[9];
    if (!readExact(head, sizeof head, start, name)) failed(name);
    std::uint64_t n = 0;
    std::memcpy(&n, head + 1, 8);
    if (n > kMaxFrame) failed(name);
    // Not zero-filled first: every byte is received.
    Payload payload{std::unique_ptr<std::uint8_t[]>(new std::uint8_t[n ? n : 1]),
                    static_cast<std::size_t>(n)};
    if (!readExact(payload.data.get(), payload.size, start, name)) failed(name);
    if (head[0] == kResult) return payload;
    const std::string text(reinterpret_cast<const char*>(payload.data.get()), payload.size);
    switch (head[0]) {
      case kInform:
        if (dialogs) dialogs->inform(text);
        break;
      case kWarn:
        if (dialogs) dialogs->warn(text);
        break;
      case kError:
        if (dialogs) dialogs->error(text);
        break;
      case kOpenDocument:
        if (openDocument) openDocument(text);
        break;
      case kQuestion: {
        const std::uint8_t yes = dialogs && dialogs->askYesNo(text) ? 1 : 0;
        start = Clock::now();  // time with the user does not count
        WriteAll(fd_, &yes, 1);
        break;
      }
      case kFailure: {
        Unpacker u{ByteView(payload.data.get(), payload.size)};
        ChildReadError e;
        u.io(e.errorClass);
        u.io(e.text);
        throw e;
      }
      default:
        failed(name);
    }
  }
}

void ReaderProcess::timedOut(const std::string& name) {
  stop();
  throw FormatError(Format("Reading %s did not finish within %g s and was stopped", name.c_str(),
                           static_cast<double>(limit_.count()) / 1000.0));
}

void ReaderProcess::failed(const std::string& name) {
  // The child closed its end: it has ended, or is about to.
  ::kill(pid_, SIGKILL);
  const int status = reap();
  stop();
  if (WIFSIGNALED(status) && WTERMSIG(status) != SIGKILL)
    throw FormatError(Format("The file library crashed reading %s (%s)", name.c_str(),
                             strsignal(WTERMSIG(status))));
  if (WIFSIGNALED(status))
    throw FormatError(Format("The file library crashed reading %s", name.c_str()));
  throw FormatError(Format("Reading %s stopped without a result (exit status %d)", name.c_str(),
                           WIFEXITED(status) ? WEXITSTATUS(status) : -1));
}

void ReadInChildProcess(const ReaderFunction& reader, const std::string& path,
                        const ReaderOptions& options, ReaderTarget& target,
                        std::chrono::milliseconds limit) {
  ReaderProcess process(reader, limit);
  process.read(path, options, target);
}

ReaderProcess& NexusReaderProcess() {
  static ReaderProcess process(ReadNexus);
  return process;
}

void ReadNexusContained(const std::string& path, const ReaderOptions& options,
                        ReaderTarget& target) {
  NexusLibrary& lib = options.nexusLibrary ? *options.nexusLibrary : NexusLibrary::Default();
  const std::string unavailable = NexusUnavailableMessage(lib);
  if (!unavailable.empty()) throw InOutError(unavailable);
  // The program's own binding: one child serves load after load. A library object of the
  // caller's may not outlive the child, so it gets a child of its own.
  if (!options.nexusLibrary) NexusReaderProcess().read(path, options, target);
  else ReadInChildProcess(ReadNexus, path, options, target);
}

}  // namespace pelta
