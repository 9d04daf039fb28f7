#pragma once
// The NeXus library (NAPI with its HDF4 and HDF5 back ends), loaded at run time and bound by
// the names of its exported entry points, so the program starts and answers with a message
// when the library is not installed. NexusFile is a small reading layer on top of it that
// addresses items by path, sizes every buffer from the item's own dimensions and converts
// any numeric type, so that files written by different programs read alike.
#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace pelta {

class Dialogs;

// NAPI status of NXgetnextentry past the last item of a group.
constexpr int kNexusEndOfGroup = -1;

// NAPI type codes.
enum NexusType : int {
  nxChar = 4,
  nxFloat32 = 5,
  nxFloat64 = 6,
  nxInt8 = 20,
  nxUInt8 = 21,
  nxInt16 = 22,
  nxUInt16 = 23,
  nxInt32 = 24,
  nxUInt32 = 25,
  nxInt64 = 26,
  nxUInt64 = 27
};

class NexusLibrary {
public:
  using NxHandle = void*;
  using ErrorFn = void (*)(void* data, char* text);

  // Loads `soname` with dlopen and looks up the entry points; never throws.
  explicit NexusLibrary(const std::string& soname = "libNeXus.so.1");
  ~NexusLibrary();
  NexusLibrary(const NexusLibrary&) = delete;
  NexusLibrary& operator=(const NexusLibrary&) = delete;

  // The process-wide binding to "libNeXus.so.1", made on first use.
  static NexusLibrary& Default();

  bool NexusAvailable() const { return handle_ != nullptr; }
  bool NexusComplete() const { return complete_; }
  // Whether library errors are shown to the user; probes for optional items switch it off.
  bool NexusReportErrors = true;

  // Where "Nexus read error: " messages go while reporting is on (may be null).
  void setDialogs(Dialogs* dialogs) { dialogs_ = dialogs; }
  // The file being read: library messages name it by its file name only, since the loader
  // reads a working copy whose folder means nothing to the user.
  void setFileInUse(const std::string& path) { fileInUse_ = path; }
  // Set by the error callback whenever the library reports an error.
  bool lastReadFailed = false;
  std::string lastError;

  // Entry points (NAPI: 1 is success).
  int (*nxiopen_)(const char*, int, NxHandle*) = nullptr;
  int (*nxiclose_)(NxHandle*) = nullptr;
  int (*nxiopengroup_)(NxHandle, const char*, const char*) = nullptr;
  int (*nxiclosegroup_)(NxHandle) = nullptr;
  int (*nxiopendata_)(NxHandle, const char*) = nullptr;
  int (*nxiclosedata_)(NxHandle) = nullptr;
  int (*nxigetdata_)(NxHandle, void*) = nullptr;
  int (*nxiopenpath_)(NxHandle, const char*) = nullptr;
  int (*nxiopengrouppath_)(NxHandle, const char*) = nullptr;
  int (*nxigetinfo_)(NxHandle, int*, int*, int*) = nullptr;
  int (*nxigetattr_)(NxHandle, const char*, void*, int*, int*) = nullptr;
  void (*NXMSetError)(void*, ErrorFn) = nullptr;
  int (*nxigetnextentry_)(NxHandle, char*, char*, int*) = nullptr;
  int (*nxiputdata_)(NxHandle, const void*) = nullptr;
  int (*nximakedata_)(NxHandle, const char*, int, int, int*) = nullptr;
  // Optional: restarts the entry listing of the open group (older libraries lack it).
  int (*nxiinitgroupdir_)(NxHandle) = nullptr;
  // Optional: reads a slab of the open data set (start and size per dimension).
  int (*nxigetslab_)(NxHandle, void*, const int*, const int*) = nullptr;

  // Optional: the HDF5 library (1.10 or later) the NeXus library runs on, found through it.
  // Used to list the names in a large group in one pass (NXgetnextentry counts the whole
  // group again for every item it returns), and to learn how many bytes a data set really
  // holds before the NeXus library reads it: NXgetinfo reports a text by its string length
  // alone and cuts dimensions to int, so a damaged dataspace would otherwise be read whole
  // into a buffer sized from the report.
  struct Hdf5 {
    using Hid = std::int64_t;
    using LinkVisitor = int (*)(Hid, const char*, const void*, void*);
    Hid (*Fopen)(const char*, unsigned, Hid) = nullptr;
    int (*Fclose)(Hid) = nullptr;
    Hid (*Gopen2)(Hid, const char*, Hid) = nullptr;
    int (*Gclose)(Hid) = nullptr;
    int (*Literate)(Hid, int, int, unsigned long long*, LinkVisitor, void*) = nullptr;
    int (*Eget_auto2)(Hid, void**, void**) = nullptr;
    int (*Eset_auto2)(Hid, void*, void*) = nullptr;
    Hid (*Pcreate)(Hid) = nullptr;
    int (*Pset_fclose_degree)(Hid, int) = nullptr;
    int (*Pclose)(Hid) = nullptr;
    Hid (*Dopen2)(Hid, const char*, Hid) = nullptr;
    int (*Dclose)(Hid) = nullptr;
    Hid (*Dget_space)(Hid) = nullptr;
    Hid (*Dget_type)(Hid) = nullptr;
    int (*Tget_class)(Hid) = nullptr;
    int (*Sget_simple_extent_ndims)(Hid) = nullptr;
    int (*Sget_simple_extent_dims)(Hid, unsigned long long*, unsigned long long*) = nullptr;
    int (*Sclose)(Hid) = nullptr;
    std::size_t (*Tget_size)(Hid) = nullptr;
    int (*Tclose)(Hid) = nullptr;
    const Hid* fileAccessClass = nullptr;  // H5P_FILE_ACCESS
    bool usable = false;
  } hdf5;

private:
  static void OnError(void* data, char* text);
  void* handle_ = nullptr;
  bool complete_ = false;
  Dialogs* dialogs_ = nullptr;
  std::string fileInUse_;
};

// The messages of a reader that cannot use the library; empty when it can.
std::string NexusUnavailableMessage(const NexusLibrary& lib);

// Rank, dimensions and type of one data set.
struct NexusInfo {
  int rank = 0;
  std::array<int, 32> dims{};
  int type = 0;
  std::int64_t elements() const;  // product of the dimensions; -1 when one is negative
};

// One open file. Paths are relative to the first top-level entry unless they start with "/".
class NexusFile {
public:
  NexusFile(NexusLibrary& lib, const std::string& path);  // throws InOutError
  ~NexusFile();
  NexusFile(const NexusFile&) = delete;
  NexusFile& operator=(const NexusFile&) = delete;

  const std::string& entryName() const { return entry_; }
  const std::string& entryClass() const { return entryClass_; }

  // Each read below is a probe when `probe` is true: the library's errors stay silent and a
  // missing or unreadable item gives nullopt. Otherwise a missing item is reported through
  // the error callback and also gives nullopt.
  std::optional<NexusInfo> info(const std::string& path, bool probe = true);
  std::optional<std::vector<double>> numbers(const std::string& path, bool probe = true);
  std::optional<double> number(const std::string& path, bool probe = true);  // first value
  std::optional<std::string> text(const std::string& path, bool probe = true);
  std::optional<double> attrNumber(const std::string& path, const std::string& attr);
  std::optional<std::string> attrText(const std::string& path, const std::string& attr);
  bool groupExists(const std::string& path, const std::string& nxclass = "");
  // Names and classes of the items of a group (empty when it is absent). `complete` tells
  // whether the listing reached the end of the group, so that a name not listed is absent.
  std::vector<std::pair<std::string, std::string>> list(const std::string& path,
                                                        bool* complete = nullptr);
  // Names of the items of a group below the entry, as list() gives them, read in one pass
  // where the file is HDF5.
  std::vector<std::string> names(const std::string& path, bool* complete = nullptr);
  // Lists a group below the entry ("" the entry) once, so that probes for items it does not
  // hold fail without asking the library (HDF5 files only; otherwise nothing is done).
  void learnGroup(const std::string& group);
  // Reads an integer data set of any integer type into `out` (converted to 32-bit signed,
  // a value of 2^31 or more is an overflow error) and returns its shape.
  std::optional<NexusInfo> readCounts(const std::string& path, std::vector<std::int32_t>& out,
                                      bool probe = false);

private:
  class Silence;
  std::string absolute(const std::string& path) const;
  bool openData(const std::string& path);  // leaves the data set open
  void back();       // returns to the entry after a walked path (closes its data set)
  void closeData();  // closes the data set left open by the last read
  void returnToEntry();
  // The items of the open group, which is `absoluteGroup`; false when the listing stopped
  // before the end of the group.
  bool listOpenGroup(std::vector<std::pair<std::string, std::string>>& items,
                     const std::string& absoluteGroup);
  // NXgetnextentry into buffers large enough for any name the library copies.
  int nextEntry(std::string& name, std::string& nxclass);
  // HDF5: whether the library can list the group: it copies each link name whole into our
  // buffer and builds the item's path in a buffer of its own (true when not HDF5 or HDF5
  // cannot tell).
  bool linkNamesFit(const std::string& absoluteGroup);
  // HDF5: the link names of a group, read in one pass; nullopt when they cannot be read.
  std::optional<std::vector<std::string>> linkNames(const std::string& absoluteGroup);
  // Whether the last values of the open data set (of `info`'s shape) can be read: a damaged
  // data set is refused that way before a buffer for all of it is reserved.
  bool lastRowReadable(const NexusInfo& info);
  // The open data set `path`, when it holds at most maxBytes.
  std::optional<std::vector<std::uint8_t>> readOpen(const std::string& path, NexusInfo& info,
                                                    std::int64_t maxBytes);
  // HDF5: what the data set `path` holds in memory (elements of its dataspace times the size
  // of its type); nullopt when HDF5 cannot tell or the file is not HDF5.
  struct Stored {
    std::int64_t bytes = 0;
    std::int64_t elements = 0;
    bool text = false;
  };
  std::optional<Stored> stored(const std::string& path);
  // NXgetinfo on the open data set `path`, unless HDF5 shows a text that the library cannot
  // measure safely: to report a text's length it reads all of it into a buffer of one
  // string, so a text of several strings (or beyond the text limit) is not asked for.
  bool getInfo(const std::string& path, NexusInfo& info, std::optional<Stored>& held);
  // HDF5: the second identifier of the open file, opened on first use; -1 when unusable.
  std::int64_t h5File();

  // HDF4: opens the data set `relative` (to the entry) group by group, with the classes
  // the groups list; 1 opened, 0 absent, -1 not decided this way.
  int openStepwise(const std::string& relative);
  // HDF4: the items of the group the file stands in, `group` naming it (listed once).
  const std::vector<std::pair<std::string, std::string>>* itemsHere(const std::string& group);
  // Link names of a group below the entry ("" the entry itself) read through HDF5, kept
  // for the life of the file; null when they cannot be read that way.
  const std::vector<std::string>* groupNames(const std::string& group);
  // False only when a group listed by learnGroup() shows that `relative` names nothing.
  bool mayExist(const std::string& relative) const;

  NexusLibrary& lib_;
  NexusLibrary::NxHandle h_ = nullptr;
  std::string path_;
  bool stepped_ = false;  // a data set opened by openStepwise()
  int stepDepth_ = 0;     // groups it opened
  std::map<std::string, std::optional<std::vector<std::pair<std::string, std::string>>>> hdf4Items_;
  std::int64_t h5File_ = -1;  // the HDF5 identifier groupNames() reads through
  bool h5Tried_ = false;
  std::map<std::string, std::optional<std::vector<std::string>>> groupNames_;
  std::vector<char> nameBuffer_;  // what nextEntry() hands the library
  std::string entry_;
  std::string entryClass_;
  bool dataOpen_ = false;
  std::string openPath_;  // the open HDF5 data set, relative to the entry
  bool walked_ = false;
  bool hdf5_ = false;  // the position was moved along a path: return to the entry
};

}  // namespace pelta
