#include "readers/nexus_library.h"

#include <dlfcn.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <limits>

#include "core/dialogs.h"
#include "core/errors.h"
#include "core/format.h"
#include "core/text.h"

namespace pelta {

namespace {

template <class Fn>
bool Bind(void* handle, Fn& fn, const char* name) {
  fn = reinterpret_cast<Fn>(dlsym(handle, name));
  return fn != nullptr;
}

// Bytes of one element of a NAPI type; 0 for a type this program does not read.
std::size_t TypeSize(int type) {
  switch (type) {
    case nxChar:
    case nxInt8:
    case nxUInt8:
      return 1;
    case nxInt16:
    case nxUInt16:
      return 2;
    case nxFloat32:
    case nxInt32:
    case nxUInt32:
      return 4;
    case nxFloat64:
    case nxInt64:
    case nxUInt64:
      return 8;
    default:
      return 0;
  }
}

template <class T>
T Load(const std::uint8_t* p) {
  T v;
  std::memcpy(&v, p, sizeof v);
  return v;
}

double ElementAsDouble(const std::uint8_t* p, int type) {
  switch (type) {
    case nxFloat32:
      return Load<float>(p);
    case nxFloat64:
      return Load<double>(p);
    case nxInt8:
      return Load<std::int8_t>(p);
    case nxUInt8:
      return Load<std::uint8_t>(p);
    case nxInt16:
      return Load<std::int16_t>(p);
    case nxUInt16:
      return Load<std::uint16_t>(p);
    case nxInt32:
      return Load<std::int32_t>(p);
    case nxUInt32:
      return Load<std::uint32_t>(p);
    case nxInt64:
      return static_cast<double>(Load<std::int64_t>(p));
    case nxUInt64:
      return static_cast<double>(Load<std::uint64_t>(p));
    default:
      return 0;
  }
}

// The HDF5 entry points behind the NeXus library; usable only from HDF5 1.10 on, where an
// identifier is 64 bits wide.
void BindHdf5(void* handle, NexusLibrary::Hdf5& h5) {
  int (*libversion)(unsigned*, unsigned*, unsigned*) = nullptr;
  if (!Bind(handle, libversion, "H5get_libversion")) return;
  unsigned major = 0, minor = 0, release = 0;
  if (libversion(&major, &minor, &release) < 0 || major != 1 || minor < 10) return;
  bool ok = Bind(handle, h5.Fopen, "H5Fopen") && Bind(handle, h5.Fclose, "H5Fclose") &&
            Bind(handle, h5.Gopen2, "H5Gopen2") && Bind(handle, h5.Gclose, "H5Gclose") &&
            Bind(handle, h5.Eget_auto2, "H5Eget_auto2") &&
            Bind(handle, h5.Eset_auto2, "H5Eset_auto2");
  ok = ok && Bind(handle, h5.Pcreate, "H5Pcreate") &&
       Bind(handle, h5.Pset_fclose_degree, "H5Pset_fclose_degree") &&
       Bind(handle, h5.Pclose, "H5Pclose");
  ok = ok && Bind(handle, h5.Dopen2, "H5Dopen2") && Bind(handle, h5.Dclose, "H5Dclose") &&
       Bind(handle, h5.Dget_space, "H5Dget_space") && Bind(handle, h5.Dget_type, "H5Dget_type") &&
       Bind(handle, h5.Sget_simple_extent_ndims, "H5Sget_simple_extent_ndims") &&
       Bind(handle, h5.Sget_simple_extent_dims, "H5Sget_simple_extent_dims") &&
       Bind(handle, h5.Sclose, "H5Sclose") && Bind(handle, h5.Tget_size, "H5Tget_size") &&
       Bind(handle, h5.Tget_class, "H5Tget_class") &&
       Bind(handle, h5.Tclose, "H5Tclose");
  h5.fileAccessClass =
      static_cast<const NexusLibrary::Hdf5::Hid*>(dlsym(handle, "H5P_CLS_FILE_ACCESS_ID_g"));
  ok = ok && h5.fileAccessClass;
  // 1.12 renamed the link iteration; 1.10 has only the plain name.
  ok = ok && (Bind(handle, h5.Literate, "H5Literate2") || Bind(handle, h5.Literate, "H5Literate"));
  h5.usable = ok;
}

int CollectLinkName(NexusLibrary::Hdf5::Hid, const char* name, const void*, void* names) {
  static_cast<std::vector<std::string>*>(names)->emplace_back(name);
  return 0;
}

// Room for any name or class the library copies into the caller's buffers: HDF4 keeps their
// lengths in 16 bits, and the HDF5 back end copies link names without a bound (the reader
// checks those first).
constexpr std::size_t kNameBytes = 65536 + 8;
// Longest path (with its NUL) the HDF5 back end's own buffers take when it lists or opens a
// group: it aborts on a longer one.
constexpr std::size_t kLibraryNameBytes = 1024;

// Largest data set this program reads at once (bytes); protects against absurd dimensions.
constexpr std::int64_t kMaxDataBytes = std::int64_t{1} << 31;
// Largest text read (titles, notes, names, times are far shorter): a damaged file that
// declares a text of gigabytes would otherwise cost seconds and gigabytes to refuse.
constexpr std::int64_t kMaxTextBytes = std::int64_t{1} << 20;
// Data sets this large are tried on their last values before a buffer is reserved for them:
// those lie beyond the end of the file when a damaged shape promises more than it holds.
constexpr std::int64_t kProbeBytes = std::int64_t{1} << 20;

}  // namespace

NexusLibrary::NexusLibrary(const std::string& soname) {
  handle_ = dlopen(soname.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!handle_) return;
  bool ok = true;
  // Reading cannot go on without these.
  ok &= Bind(handle_, nxiopen_, "nxiopen_");
  ok &= Bind(handle_, nxiopengroup_, "nxiopengroup_");
  ok &= Bind(handle_, nxiopendata_, "nxiopendata_");
  ok &= Bind(handle_, nxigetdata_, "nxigetdata_");
  ok &= Bind(handle_, nxiopengrouppath_, "nxiopengrouppath_");
  ok &= Bind(handle_, nxigetinfo_, "nxigetinfo_");
  ok &= Bind(handle_, nxigetattr_, "nxigetattr_");
  ok &= Bind(handle_, NXMSetError, "NXMSetError");
  ok &= Bind(handle_, nxigetnextentry_, "nxigetnextentry_");
  Bind(handle_, nxiputdata_, "nxiputdata_");
  ok &= Bind(handle_, nxiclose_, "nxiclose_");
  ok &= Bind(handle_, nxiclosegroup_, "nxiclosegroup_");
  ok &= Bind(handle_, nxiclosedata_, "nxiclosedata_");
  ok &= Bind(handle_, nxiopenpath_, "nxiopenpath_");
  ok &= Bind(handle_, nximakedata_, "nximakedata_");
  Bind(handle_, nxiinitgroupdir_, "nxiinitgroupdir_");
  Bind(handle_, nxigetslab_, "nxigetslab_");
  complete_ = ok;
  BindHdf5(handle_, hdf5);
  if (NXMSetError) NXMSetError(this, &NexusLibrary::OnError);
}

NexusLibrary::~NexusLibrary() {
  // The library keeps the callback globally; leave it loaded (as the program does for its
  // whole run) but detach our object.
  if (NXMSetError) NXMSetError(nullptr, nullptr);
}

NexusLibrary& NexusLibrary::Default() {
  static NexusLibrary library;
  return library;
}

void NexusLibrary::OnError(void* data, char* text) {
  auto* self = static_cast<NexusLibrary*>(data);
  if (!self) return;
  self->lastReadFailed = true;
  self->lastError = text ? text : "";
  if (const std::string& path = self->fileInUse_; !path.empty()) {
    const std::string name = FileNameOf(path);
    for (auto at = self->lastError.find(path); at != std::string::npos;
         at = self->lastError.find(path, at + name.size()))
      self->lastError.replace(at, path.size(), name);
  }
  if (self->NexusReportErrors && self->dialogs_)
    self->dialogs_->warn("Nexus read error: " + self->lastError);
}

std::string NexusUnavailableMessage(const NexusLibrary& lib) {
  if (!lib.NexusAvailable())
    return "Unable to read Nexus files as the Nexus and HDF dll libraries are not present";
  if (!lib.NexusComplete()) return "Unable to import nexus libraries";
  return "";
}

std::int64_t NexusInfo::elements() const {
  std::int64_t n = 1;
  for (int i = 0; i < rank && i < 32; ++i) {
    if (dims[i] < 0) return -1;
    if (dims[i] != 0 && n > std::numeric_limits<std::int64_t>::max() / dims[i]) return -1;
    n *= dims[i];
  }
  return n;
}

// Switches error reporting off for the life of the object (probes for optional items).
class NexusFile::Silence {
public:
  Silence(NexusLibrary& lib, bool on) : lib_(lib), saved_(lib.NexusReportErrors) {
    if (on) lib_.NexusReportErrors = false;
  }
  ~Silence() { lib_.NexusReportErrors = saved_; }

private:
  NexusLibrary& lib_;
  bool saved_;
};

namespace {

constexpr NexusLibrary::Hdf5::Hid kH5Default = 0;  // H5P_DEFAULT, H5E_DEFAULT

// Switches HDF5's automatic error printing off for the life of the object.
class Hdf5Quiet {
public:
  explicit Hdf5Quiet(const NexusLibrary::Hdf5& h5) : h5_(h5) {
    h5_.Eget_auto2(kH5Default, &printer_, &data_);
    h5_.Eset_auto2(kH5Default, nullptr, nullptr);
  }
  ~Hdf5Quiet() { h5_.Eset_auto2(kH5Default, printer_, data_); }

private:
  const NexusLibrary::Hdf5& h5_;
  void* printer_ = nullptr;
  void* data_ = nullptr;
};

// Elements of a simple dataspace, the largest int64 when they are more (HDF5's own count
// wraps around on a damaged dataspace); nullopt when HDF5 cannot tell.
std::optional<std::int64_t> Elements(const NexusLibrary::Hdf5& h5,
                                     NexusLibrary::Hdf5::Hid space) {
  constexpr int kMaxRank = 32;  // H5S_MAX_RANK
  unsigned long long dims[kMaxRank];
  const int rank = h5.Sget_simple_extent_ndims(space);
  if (rank < 0 || rank > kMaxRank || h5.Sget_simple_extent_dims(space, dims, nullptr) != rank)
    return std::nullopt;
  const auto limit = static_cast<unsigned long long>(std::numeric_limits<std::int64_t>::max());
  unsigned long long n = 1;
  for (int i = 0; i < rank; ++i) {
    if (dims[i] != 0 && n > limit / dims[i]) return std::numeric_limits<std::int64_t>::max();
    n *= dims[i];
  }
  return static_cast<std::int64_t>(n);
}

}  // namespace

NexusFile::NexusFile(NexusLibrary& lib, const std::string& path) : lib_(lib), path_(path) {
  lib.setFileInUse(path);
  if (lib.nxiopen_(path.c_str(), 1, &h_) != 1 || !h_) {
    h_ = nullptr;
    throw InOutError("Unable to open " + FileNameOf(path) + " as a NeXus file");
  }
  // HDF5 files open data sets by a path relative to the entry in one step.
  char magic[8] = {0};
  if (std::FILE* f = std::fopen(path.c_str(), "rb")) {
    hdf5_ = std::fread(magic, 1, 8, f) == 8 && std::memcmp(magic, "\x89HDF\r\n\x1a\n", 8) == 0;
    std::fclose(f);
  }
  std::string name, nxclass;
  // The first top-level group is the run entry (HDF4 files list their dimension records
  // after it, and those are not groups of the NeXus tree).
  if (!linkNamesFit("/") || nextEntry(name, nxclass) != 1 || nxclass == "SDS" ||
      name.size() >= kLibraryNameBytes ||
      lib.nxiopengroup_(h_, name.c_str(), nxclass.c_str()) != 1) {
    lib.nxiclose_(&h_);
    h_ = nullptr;
    throw FormatError(FileNameOf(path) + " holds no NeXus entry");
  }
  entry_ = name;
  entryClass_ = nxclass;
}

NexusFile::~NexusFile() {
  lib_.setFileInUse("");
  if (!h_) return;
  closeData();
  if (h5File_ >= 0) {
    Hdf5Quiet quiet(lib_.hdf5);
    lib_.hdf5.Fclose(h5File_);
  }
  lib_.nxiclose_(&h_);
}

void NexusFile::closeData() {
  if (stepped_) return back();
  if (!dataOpen_) return;
  Silence quiet(lib_, true);
  lib_.nxiclosedata_(h_);
  dataOpen_ = false;
  openPath_.clear();
}

std::string NexusFile::absolute(const std::string& path) const {
  if (!path.empty() && path[0] == '/') return path;
  return "/" + entry_ + "/" + path;
}

bool NexusFile::openData(const std::string& path) {
  // A path relative to the entry opens directly in HDF5 files; HDF4 files are walked step by
  // step with NXopenpath.
  std::string relative = path;
  const std::string entryPrefix = "/" + entry_ + "/";
  if (relative.compare(0, entryPrefix.size(), entryPrefix) == 0)
    relative.erase(0, entryPrefix.size());
  if (hdf5_ && !relative.empty() && relative[0] != '/') {
    // The data set of the previous read is still open: a value and its attributes are
    // usually read one after the other.
    if (dataOpen_ && openPath_ == relative) return true;
    closeData();
    walked_ = false;
    if (!lib_.NexusReportErrors && !mayExist(relative)) {
      // A probe for an item its group does not list: the open would only fail.
      lib_.lastReadFailed = true;
      return false;
    }
    if (lib_.nxiopendata_(h_, relative.c_str()) == 1) {
      dataOpen_ = true;
      openPath_ = relative;
      return true;
    }
    returnToEntry();
    return false;
  }
  closeData();
  if (!hdf5_ && !relative.empty() && relative[0] != '/') {
    // HDF4: NXopenpath would scan the whole file from its root. A required item that is
    // missing is still looked for that way, so that the library reports it as before.
    const bool probe = !lib_.NexusReportErrors;
    int opened = openStepwise(relative);
    if (opened == 1 || (opened == 0 && probe)) return opened == 1;
  }
  walked_ = true;
  if (lib_.nxiopenpath_(h_, absolute(path).c_str()) != 1) {
    back();
    return false;
  }
  dataOpen_ = true;
  return true;
}

void NexusFile::returnToEntry() {
  // Leave the library in a clean state at the entry after a failed open: walking a path
  // right after it can crash the HDF5 back end. The entry's class was checked on opening.
  Silence quiet(lib_, true);
  lib_.nxiclosegroup_(h_);
  lib_.nxiopengroup_(h_, entry_.c_str(), "");
}

int NexusFile::openStepwise(const std::string& relative) {
  if (!lib_.nxiinitgroupdir_) return -1;
  Silence quiet(lib_, true);  // a required item that fails here is read again by path
  std::vector<std::string> parts;
  for (std::size_t start = 0;;) {
    auto slash = relative.find('/', start);
    parts.push_back(
        relative.substr(start, slash == std::string::npos ? std::string::npos : slash - start));
    if (parts.back().empty()) return -1;
    if (slash == std::string::npos) break;
    start = slash + 1;
  }
  int depth = 0;
  auto undo = [&] {
    for (; depth > 0; --depth) lib_.nxiclosegroup_(h_);
  };
  std::string group;
  for (std::size_t i = 0; i < parts.size(); ++i) {
    const auto* items = itemsHere(group);
    if (!items) {
      undo();
      return -1;
    }
    auto item = std::find_if(items->begin(), items->end(),
                             [&](const auto& entry) { return entry.first == parts[i]; });
    if (item == items->end()) {  // the group does not hold it: the open would only fail
      undo();
      lib_.lastReadFailed = true;
      return 0;
    }
    const bool leaf = i + 1 == parts.size();
    if (leaf != (item->second == "SDS")) {  // a group at the end, or a data set on the way
      undo();
      return -1;
    }
    if (leaf) break;
    if (lib_.nxiopengroup_(h_, parts[i].c_str(), item->second.c_str()) != 1) {
      undo();
      return -1;
    }
    ++depth;
    group += (group.empty() ? "" : "/") + parts[i];
  }
  if (lib_.nxiopendata_(h_, parts.back().c_str()) != 1) {
    undo();
    return 0;
  }
  stepDepth_ = depth;
  stepped_ = true;
  dataOpen_ = true;
  return 1;
}

const std::vector<std::pair<std::string, std::string>>* NexusFile::itemsHere(
    const std::string& group) {
  auto known = hdf4Items_.find(group);
  if (known != hdf4Items_.end()) return known->second ? &*known->second : nullptr;
  std::vector<std::pair<std::string, std::string>> items;
  lib_.nxiinitgroupdir_(h_);
  std::optional<std::vector<std::pair<std::string, std::string>>> listed;
  if (listOpenGroup(items, "/" + entry_ + (group.empty() ? "" : "/" + group)))
    listed = std::move(items);
  lib_.nxiinitgroupdir_(h_);
  auto& slot = hdf4Items_[group] = std::move(listed);
  return slot ? &*slot : nullptr;
}

void NexusFile::back() {
  if (stepped_) {  // an HDF4 data set opened group by group from the entry
    Silence quiet(lib_, true);
    if (dataOpen_) lib_.nxiclosedata_(h_);
    dataOpen_ = false;
    for (; stepDepth_ > 0; --stepDepth_) lib_.nxiclosegroup_(h_);
    stepped_ = false;
    return;
  }
  // HDF5 data sets opened relative to the entry stay open until another item is read.
  if (!walked_) return;
  Silence quiet(lib_, true);
  if (dataOpen_) lib_.nxiclosedata_(h_);
  dataOpen_ = false;
  if (walked_) lib_.nxiopengrouppath_(h_, ("/" + entry_).c_str());
  walked_ = false;
}

bool NexusFile::getInfo(const std::string& path, NexusInfo& info, std::optional<Stored>& held) {
  held = stored(path);
  if (held && held->text && (held->bytes > kMaxTextBytes || held->elements > 1)) return false;
  int dims[32] = {0};
  if (lib_.nxigetinfo_(h_, &info.rank, dims, &info.type) != 1) return false;
  if (info.rank < 1 || info.rank > 32) return false;
  for (int i = 0; i < info.rank; ++i) info.dims[i] = dims[i];
  return true;
}

std::optional<std::vector<std::uint8_t>> NexusFile::readOpen(const std::string& path,
                                                             NexusInfo& info,
                                                             std::int64_t maxBytes) {
  std::optional<Stored> held;
  if (!getInfo(path, info, held)) return std::nullopt;
  std::size_t size = TypeSize(info.type);
  std::int64_t n = info.elements();
  if (size == 0 || n < 0 || n > maxBytes / static_cast<std::int64_t>(size)) return std::nullopt;
  // The library reads the whole dataspace, which may be larger than it reports.
  std::int64_t bytes = n * static_cast<std::int64_t>(size);
  if (held) {
    if (held->bytes > maxBytes) return std::nullopt;
    bytes = std::max(bytes, held->bytes);
  }
  if (bytes >= kProbeBytes && !lastRowReadable(info)) return std::nullopt;
  // Text is copied with its terminating NUL; leave room for it.
  std::vector<std::uint8_t> buffer(static_cast<std::size_t>(bytes) + 8, 0);
  if (lib_.nxigetdata_(h_, buffer.data()) != 1) return std::nullopt;
  return buffer;
}

std::optional<NexusInfo> NexusFile::info(const std::string& path, bool probe) {
  Silence quiet(lib_, probe);
  if (!openData(path)) return std::nullopt;
  NexusInfo info;
  std::optional<Stored> held;
  bool ok = getInfo(path, info, held);
  back();
  if (!ok) return std::nullopt;
  return info;
}

std::optional<std::vector<double>> NexusFile::numbers(const std::string& path, bool probe) {
  Silence quiet(lib_, probe);
  if (!openData(path)) return std::nullopt;
  NexusInfo info;
  auto bytes = readOpen(path, info, kMaxDataBytes);
  back();
  if (!bytes || info.type == nxChar) return std::nullopt;
  std::size_t size = TypeSize(info.type);
  std::vector<double> values(static_cast<std::size_t>(info.elements()));
  for (std::size_t i = 0; i < values.size(); ++i)
    values[i] = ElementAsDouble(bytes->data() + i * size, info.type);
  return values;
}

std::optional<double> NexusFile::number(const std::string& path, bool probe) {
  auto values = numbers(path, probe);
  if (!values || values->empty()) return std::nullopt;
  return values->front();
}

std::optional<std::string> NexusFile::text(const std::string& path, bool probe) {
  Silence quiet(lib_, probe);
  if (!openData(path)) return std::nullopt;
  NexusInfo info;
  auto bytes = readOpen(path, info, kMaxTextBytes);
  back();
  if (!bytes || info.type != nxChar) return std::nullopt;
  std::size_t n = static_cast<std::size_t>(info.elements());
  const std::string_view s(reinterpret_cast<const char*>(bytes->data()), n);
  return TrimRight(s.substr(0, s.find('\0')));
}

std::optional<double> NexusFile::attrNumber(const std::string& path, const std::string& attr) {
  Silence quiet(lib_, true);
  if (!openData(path)) return std::nullopt;
  std::uint8_t buffer[64] = {0};
  int length = 1;
  int type = nxFloat64;
  bool ok = lib_.nxigetattr_(h_, attr.c_str(), buffer, &length, &type) == 1;
  back();
  if (!ok || type == nxChar || TypeSize(type) == 0) return std::nullopt;
  return ElementAsDouble(buffer, type);
}

std::optional<std::string> NexusFile::attrText(const std::string& path, const std::string& attr) {
  Silence quiet(lib_, true);
  if (!openData(path)) return std::nullopt;
  char buffer[1024] = {0};
  int length = sizeof buffer - 1;
  int type = nxChar;
  bool ok = lib_.nxigetattr_(h_, attr.c_str(), buffer, &length, &type) == 1;
  back();
  if (!ok || type != nxChar) return std::nullopt;
  buffer[sizeof buffer - 1] = 0;
  return std::string(buffer);
}

bool NexusFile::groupExists(const std::string& path, const std::string& nxclass) {
  closeData();
  Silence quiet(lib_, true);
  if (!nxclass.empty() && path.find('/') == std::string::npos) {
    // A group of the entry with a known class opens in one step.
    if (lib_.nxiopengroup_(h_, path.c_str(), nxclass.c_str()) != 1) return false;
    lib_.nxiclosegroup_(h_);
    return true;
  }
  walked_ = true;
  bool ok = lib_.nxiopengrouppath_(h_, (absolute(path) + "/").c_str()) == 1;
  if (ok && !nxclass.empty()) {
    // The group's own class: listed by its parent.
    auto slash = path.find_last_of('/');
    std::string parent = slash == std::string::npos ? "" : path.substr(0, slash);
    std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    back();
    for (const auto& [n, c] : list(parent))
      if (n == name) return c == nxclass;
    return false;
  }
  back();
  return ok;
}

std::vector<std::pair<std::string, std::string>> NexusFile::list(const std::string& path,
                                                                 bool* complete) {
  closeData();
  Silence quiet(lib_, true);
  std::vector<std::pair<std::string, std::string>> items;
  if (complete) *complete = false;
  if (hdf5_ && !path.empty() && path[0] != '/') {
    // A group below the entry opens by its path in one step (no class check); NXopenpath
    // would list every group on the way to find their classes.
    if (lib_.nxiopengroup_(h_, path.c_str(), "") != 1) return items;
    bool done = listOpenGroup(items, absolute(path));
    lib_.nxiclosegroup_(h_);
    if (complete) *complete = done;
    return items;
  }
  if (!hdf5_ && path.empty() && lib_.nxiinitgroupdir_) {
    // HDF4: the entry is where the file stands; no walk from the root.
    if (const auto* here = itemsHere("")) {
      if (complete) *complete = true;
      return *here;
    }
  }
  std::string target = path.empty() ? "/" + entry_ : absolute(path);
  walked_ = true;
  if (lib_.nxiopenpath_(h_, target.c_str()) == 1) {
    if (lib_.nxiinitgroupdir_) lib_.nxiinitgroupdir_(h_);
    bool done = listOpenGroup(items, target);
    if (complete) *complete = done;
  }
  back();
  return items;
}

std::vector<std::string> NexusFile::names(const std::string& path, bool* complete) {
  if (hdf5_ && !path.empty() && path[0] != '/') {
    if (const auto* listed = groupNames(path)) {
      if (complete) *complete = true;
      return *listed;
    }
  }
  std::vector<std::string> out;
  for (auto& item : list(path, complete)) out.push_back(std::move(item.first));
  return out;
}

const std::vector<std::string>* NexusFile::groupNames(const std::string& group) {
  auto known = groupNames_.find(group);
  if (known != groupNames_.end()) return known->second ? &*known->second : nullptr;
  auto& slot = groupNames_[group] = linkNames("/" + entry_ + (group.empty() ? "" : "/" + group));
  return slot ? &*slot : nullptr;
}

std::optional<std::vector<std::string>> NexusFile::linkNames(const std::string& absoluteGroup) {
  const NexusLibrary::Hdf5& h5 = lib_.hdf5;
  NexusLibrary::Hdf5::Hid file = h5File();
  if (file < 0) return std::nullopt;
  constexpr int kByName = 0, kIncreasing = 0;  // H5_INDEX_NAME, H5_ITER_INC
  Hdf5Quiet quiet(h5);
  NexusLibrary::Hdf5::Hid id = h5.Gopen2(file, absoluteGroup.c_str(), kH5Default);
  if (id < 0) return std::nullopt;
  std::optional<std::vector<std::string>> listed;
  std::vector<std::string> out;
  unsigned long long index = 0;
  if (h5.Literate(id, kByName, kIncreasing, &index, &CollectLinkName, &out) >= 0)
    listed = std::move(out);
  h5.Gclose(id);
  return listed;
}

bool NexusFile::linkNamesFit(const std::string& absoluteGroup) {
  if (!hdf5_) return true;  // HDF4 keeps a name's length in 16 bits: every name fits
  const auto listed = linkNames(absoluteGroup);
  if (!listed) return true;
  // The library reads each item's class by its path, in a buffer of its own.
  return std::all_of(listed->begin(), listed->end(), [&](const std::string& n) {
    return absoluteGroup.size() + 1 + n.size() < kLibraryNameBytes;
  });
}

NexusLibrary::Hdf5::Hid NexusFile::h5File() {
  const NexusLibrary::Hdf5& h5 = lib_.hdf5;
  if (h5Tried_ || !hdf5_ || !h5.usable) return h5File_;
  // A second identifier for the file the NeXus library holds open (HDF5 shares the open
  // file, which the NeXus library opened with the strong close degree).
  constexpr unsigned kReadOnly = 0;  // H5F_ACC_RDONLY
  constexpr int kStrongClose = 3;    // H5F_CLOSE_STRONG
  h5Tried_ = true;
  Hdf5Quiet quiet(h5);
  NexusLibrary::Hdf5::Hid access = h5.Pcreate(*h5.fileAccessClass);
  if (access >= 0 && h5.Pset_fclose_degree(access, kStrongClose) >= 0)
    h5File_ = h5.Fopen(path_.c_str(), kReadOnly, access);
  if (access >= 0) h5.Pclose(access);
  return h5File_;
}

std::optional<NexusFile::Stored> NexusFile::stored(const std::string& path) {
  const NexusLibrary::Hdf5& h5 = lib_.hdf5;
  NexusLibrary::Hdf5::Hid file = h5File();
  if (file < 0) return std::nullopt;
  Hdf5Quiet quiet(h5);
  NexusLibrary::Hdf5::Hid data = h5.Dopen2(file, absolute(path).c_str(), kH5Default);
  if (data < 0) return std::nullopt;
  std::optional<Stored> held;
  NexusLibrary::Hdf5::Hid space = h5.Dget_space(data);
  NexusLibrary::Hdf5::Hid type = h5.Dget_type(data);
  std::size_t size = type >= 0 ? h5.Tget_size(type) : 0;
  if (auto points = space >= 0 ? Elements(h5, space) : std::nullopt; points && size > 0) {
    constexpr int kStringClass = 3;  // H5T_STRING
    const auto limit = std::numeric_limits<std::int64_t>::max();
    held = Stored{*points > limit / static_cast<std::int64_t>(size)
                      ? limit
                      : *points * static_cast<std::int64_t>(size),
                  *points, h5.Tget_class(type) == kStringClass};
  }
  if (type >= 0) h5.Tclose(type);
  if (space >= 0) h5.Sclose(space);
  h5.Dclose(data);
  return held;
}

void NexusFile::learnGroup(const std::string& group) {
  if (hdf5_) groupNames(group);
}

bool NexusFile::mayExist(const std::string& relative) const {
  auto slash = relative.find_last_of('/');
  std::string group = slash == std::string::npos ? "" : relative.substr(0, slash);
  std::string name = slash == std::string::npos ? relative : relative.substr(slash + 1);
  auto known = groupNames_.find(group);
  if (known != groupNames_.end() && known->second)
    return std::find(known->second->begin(), known->second->end(), name) != known->second->end();
  return group.empty() || mayExist(group);
}

int NexusFile::nextEntry(std::string& name, std::string& nxclass) {
  nameBuffer_.resize(2 * kNameBytes);
  char* namePart = nameBuffer_.data();
  char* classPart = namePart + kNameBytes;
  namePart[0] = classPart[0] = '\0';
  int type = 0;
  const int status = lib_.nxigetnextentry_(h_, namePart, classPart, &type);
  name.assign(namePart, strnlen(namePart, kNameBytes));
  nxclass.assign(classPart, strnlen(classPart, kNameBytes));
  return status;
}

bool NexusFile::listOpenGroup(std::vector<std::pair<std::string, std::string>>& items,
                              const std::string& absoluteGroup) {
  if (!linkNamesFit(absoluteGroup)) return false;
  std::string name, nxclass;
  for (int guard = 0; guard < 100000; ++guard) {
    int status = nextEntry(name, nxclass);
    if (status != 1) return status == kNexusEndOfGroup;
    items.emplace_back(name, nxclass);
  }
  return false;
}

bool NexusFile::lastRowReadable(const NexusInfo& info) {
  if (!lib_.nxigetslab_) return true;
  int start[32];
  int size[32];
  for (int i = 0; i < info.rank; ++i) {
    size[i] = i + 1 < info.rank ? 1 : std::min(info.dims[i], 1024);
    start[i] = info.dims[i] - size[i];
  }
  std::vector<std::uint8_t> row(static_cast<std::size_t>(size[info.rank - 1]) * TypeSize(info.type));
  return lib_.nxigetslab_(h_, row.data(), start, size) == 1;
}

std::optional<NexusInfo> NexusFile::readCounts(const std::string& path,
                                               std::vector<std::int32_t>& out, bool probe) {
  Silence quiet(lib_, probe);
  if (!openData(path)) return std::nullopt;
  NexusInfo info;
  std::optional<Stored> held;
  bool ok = getInfo(path, info, held);
  std::size_t size = ok ? TypeSize(info.type) : 0;
  std::int64_t n = ok ? info.elements() : -1;
  bool integer = info.type >= nxInt8 && info.type <= nxUInt64;
  // A dataspace larger than reported (dimensions cut to int) would overrun the buffer.
  if (!ok || !integer || size == 0 || n < 0 ||
      n > kMaxDataBytes / static_cast<std::int64_t>(size) ||
      (held && held->bytes > n * static_cast<std::int64_t>(size))) {
    back();
    if (ok && !integer) throw FormatError(Format("Counts in %s are not integers", path.c_str()));
    if (ok) throw RangeError(Format("Counts in %s are too large to read", path.c_str()));
    return std::nullopt;
  }
  if (n * static_cast<std::int64_t>(size) >= kProbeBytes && !lastRowReadable(info)) {
    back();
    return std::nullopt;
  }
  out.resize(static_cast<std::size_t>(n));  // every element is overwritten below
  if (info.type == nxInt32) {
    // The usual case: read straight into the buffer.
    ok = lib_.nxigetdata_(h_, out.data()) == 1;
    back();
    if (!ok) return std::nullopt;
    return info;
  }
  std::vector<std::uint8_t> raw(static_cast<std::size_t>(n) * size + 8);
  ok = lib_.nxigetdata_(h_, raw.data()) == 1;
  back();
  if (!ok) return std::nullopt;
  for (std::size_t i = 0; i < out.size(); ++i) {
    double v = ElementAsDouble(raw.data() + i * size, info.type);
    if (v >= 2147483648.0 || v < -2147483648.0)
      throw OverflowError(Format("Count %.0f in %s does not fit 32 bits", v, path.c_str()));
    out[i] = static_cast<std::int32_t>(v);
  }
  return info;
}

}  // namespace pelta
