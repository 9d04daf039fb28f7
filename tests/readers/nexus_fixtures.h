/*
 * Builds small NeXus files through the NeXus C library, HDF4 or HDF5 as chosen, for the reader
 * tests to read back. NxWriter keeps one open file handle and a current group. group() creates a
 * group and enters it until up() leaves it, so each data set lands in the group most recently
 * entered. Each data set is created, written and closed at once, and its name is kept so that
 * attribute calls chained straight after it can reopen it. FixtureCounts lays out counts by
 * period, then spectrum, then bin, and WriteV2 and WriteV1 use the knobs in V2File and V1File to
 * write a run file with counts in that order.
 */
#pragma once
// Writes small NeXus files through the NeXus library itself (HDF4 for version 1, HDF5 for
// version 2), so the reader is tested against files the library really produces.
#include <nexus/napi.h>

#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

namespace pelta::testing {

// A chainable writer whose calls must follow the file's nesting: every group() needs a later up()
// to return to its parent.
class NxWriter {
public:
  // If the open fails the constructor throws, so the destructor never runs and NXclose only ever
  // sees a handle that was opened.
  NxWriter(const std::string& path, bool hdf4) {
    if (NXopen(path.c_str(), hdf4 ? NXACC_CREATE4 : NXACC_CREATE5, &h_) != NX_OK)
      throw std::runtime_error("cannot create " + path);
  }
  ~NxWriter() { NXclose(&h_); }
  // Creates the group and then opens it, so every later data set and group goes inside it until
  // up().
  NxWriter& group(const std::string& name, const std::string& nxclass) {
    check(NXmakegroup(h_, name.c_str(), nxclass.c_str()), name);
    check(NXopengroup(h_, name.c_str(), nxclass.c_str()), name);
    return *this;
  }
  // Leaves the current group for its parent; the status of the close is not checked.
  NxWriter& up() {
    NXclosegroup(h_);
    return *this;
  }
  NxWriter& text(const std::string& name, const std::string& value) {
    // An empty string is written as one blank, so the character data set always has a length of at
    // least 1.
    int dims[1] = {static_cast<int>(value.size() ? value.size() : 1)};
    std::string v = value.empty() ? std::string(" ") : value;
    return put(name, NX_CHAR, 1, dims, v.data());
  }
  // With no dims the data is one-dimensional of length v.size(); given dims must multiply out to
  // v.size(), because put() reads exactly that many values.
  NxWriter& ints(const std::string& name, const std::vector<std::int32_t>& v,
                 std::vector<int> dims = {}) {
    if (dims.empty()) dims = {static_cast<int>(v.size())};
    return put(name, NX_INT32, static_cast<int>(dims.size()), dims.data(), v.data());
  }
  NxWriter& floats(const std::string& name, const std::vector<float>& v,
                   std::vector<int> dims = {}) {
    if (dims.empty()) dims = {static_cast<int>(v.size())};
    return put(name, NX_FLOAT32, static_cast<int>(dims.size()), dims.data(), v.data());
  }
  // A scalar is stored as a one-element array of rank 1.
  NxWriter& integer(const std::string& name, std::int32_t v) { return ints(name, {v}); }
  NxWriter& real(const std::string& name, float v) { return floats(name, {v}); }
  // Attributes of the data set written last.
  NxWriter& attrText(const std::string& name, const std::string& value) {
    // Attributes attach to the data set named in last_, so attrText and attrInt must come straight
    // after the data set they describe, as the chained calls in WriteV2 and WriteV1 do.
    reopen();
    check(NXputattr(h_, name.c_str(), value.c_str(), static_cast<int>(value.size()), NX_CHAR),
          name);
    NXclosedata(h_);
    return *this;
  }
  NxWriter& attrInt(const std::string& name, std::int32_t value) {
    reopen();
    check(NXputattr(h_, name.c_str(), &value, 1, NX_INT32), name);
    NXclosedata(h_);
    return *this;
  }

private:
  // Makes, opens, writes and closes the data set in one step, so no data set stays open between
  // calls; last_ is set only after the write succeeds.
  NxWriter& put(const std::string& name, int type, int rank, int* dims, const void* data) {
    check(NXmakedata(h_, name.c_str(), type, rank, dims), name);
    check(NXopendata(h_, name.c_str()), name);
    check(NXputdata(h_, data), name);
    NXclosedata(h_);
    last_ = name;
    return *this;
  }
  // Reopens the data set written last so an attribute can be added; put() had already closed it.
  void reopen() { check(NXopendata(h_, last_.c_str()), last_); }
  // Every failing NeXus call turns into an exception that names the item, so a broken fixture
  // stops the test at the right place.
  static void check(NXstatus s, const std::string& what) {
    if (s != NX_OK) throw std::runtime_error("NeXus fixture: failed at " + what);
  }
  NXhandle h_ = nullptr;
  std::string last_;
};

// A distinct, small count for every (period, spectrum, bin), all from 1.
inline std::int32_t FixtureCount(int p, int s, int b) { return p * 100000 + s * 100 + b % 100; }

// The loops run period, spectrum, bin from the outside in, which is the row-major order of the
// dims {periods, spectra, bins}; the reserve size is multiplied in size_t, not int.
inline std::vector<std::int32_t> FixtureCounts(int periods, int spectra, int bins) {
  std::vector<std::int32_t> v;
  v.reserve(static_cast<std::size_t>(periods) * spectra * bins);
  for (int p = 1; p <= periods; ++p)
    for (int s = 1; s <= spectra; ++s)
      for (int b = 1; b <= bins; ++b) v.push_back(FixtureCount(p, s, b));
  return v;
}

// A version 2 run as the ISIS instruments write it.
struct V2File {
  // Each field is a knob a test changes to write one variant of the file; the defaults give a
  // plain one-period run.
  std::string definition = "pulsedTD";
  std::int32_t runNumber = 4321;
  std::string title = "Sample T=10 F=100";
  bool withNotes = true;
  std::string notes = "slits 6";
  std::string instrument = "EMU";
  // declaredPeriods goes into the period group, storedPeriods sizes the counts, so the two can be
  // set to disagree.
  int declaredPeriods = 1;
  int storedPeriods = 1;
  // When false, counts are written as a 2-D {spectra, bins} array with no period axis.
  bool rank3 = true;
  int spectra = 96;
  int bins = 64;
  // Selects the IXrun group with number_periods in place of the IXperiods group, and
  // histogram_resolution in place of resolution.
  bool ixrun = false;
  std::string labels = "red;green;dwell";
  std::vector<float> deadTimes;  // empty: none
  std::string deadTimeUnits = "microseconds";
  bool resolutionInNs = false;  // "resolution" 16.0 in "nano.second" instead of 16000 ps
  bool withTemperature = true;
  bool withNote = false;
  int temperatureReadings = 5;
  std::string sampleName = "A very long sample name";
};

// Writes the groups in order and returns to each parent with up(); the top raw_data_1 entry stays
// open until the writer is destroyed.
inline void WriteV2(const std::string& path, const V2File& f) {
  NxWriter w(path, false);
  w.group("raw_data_1", "NXentry");
  w.integer("IDF_version", 2).text("definition", f.definition);
  w.integer("run_number", f.runNumber).text("title", f.title);
  if (f.withNotes) w.text("notes", f.notes);
  w.text("start_time", "2021-06-07T11:27:27").text("end_time", "2021-06-07T11:34:54");
  w.integer("good_frames", 17752);
  if (f.ixrun) {
    w.group("run", "IXrun")
        .integer("good_total_frames", 999)
        .integer("number_periods", f.declaredPeriods);
    w.up();
  } else {
    // Per-period arrays get values that differ by period: period 3 alone has type 2, and output
    // counts from 0.
    w.group("periods", "IXperiods").integer("number", f.declaredPeriods);
    std::vector<std::int32_t> req, raw, type, out;
    for (int p = 1; p <= f.declaredPeriods; ++p) {
      req.push_back(500 + p);
      raw.push_back(1000 * p);
      type.push_back(p == 3 ? 2 : 1);
      out.push_back(p - 1);
    }
    w.ints("frames_requested", req).ints("raw_frames", raw).ints("type", type).ints("output", out);
    // The up() after labels leaves the periods group.
    w.text("labels", f.labels).up();
  }
  w.group("sample", "NXsample").text("name", f.sampleName);
  if (f.withTemperature) w.real("temperature", 290.0f);
  w.real("magnetic_field", 2.0f).up();
  w.group("instrument", "NXinstrument").text("name", f.instrument);
  w.group("detector_1", "NXdetector");
  // Counts always come from FixtureCounts(storedPeriods, ...), so with rank3 the first axis is the
  // stored period count.
  std::vector<int> dims = f.rank3 ? std::vector<int>{f.storedPeriods, f.spectra, f.bins}
                                  : std::vector<int>{f.spectra, f.bins};
  // The bin attributes follow counts directly, so they land on counts; last_good_bin is 4 below
  // the number of bins, e.g. 60 of 64.
  w.ints("counts", FixtureCounts(f.storedPeriods, f.spectra, f.bins), dims)
      .attrInt("t0_bin", 10)
      .attrInt("first_good_bin", 24)
      .attrInt("last_good_bin", f.bins - 4);
  // Writes one of three resolution forms: picoseconds as an integer named histogram_resolution or
  // resolution, or nanoseconds as a float.
  if (f.ixrun) w.integer("histogram_resolution", 16000).attrText("units", "pico.second");
  else if (f.resolutionInNs) w.real("resolution", 16.0f).attrText("units", "nano.second");
  else w.integer("resolution", 16000).attrText("units", "picoseconds");
  w.real("time_zero", 0.16f).attrText("units", "microseconds");
  // No dead_time data set is written when the list is empty.
  if (!f.deadTimes.empty()) w.floats("dead_time", f.deadTimes).attrText("units", f.deadTimeUnits);
  // Leaves detector_1 and then instrument, back into raw_data_1.
  w.up().up();
  if (f.withTemperature) {
    std::vector<float> t, v;
    // Temperature readings cycle 290, 291, 292; time is the reading's index.
    for (int i = 0; i < f.temperatureReadings; ++i) {
      t.push_back(static_cast<float>(i));
      v.push_back(290.0f + static_cast<float>(i % 3));
    }
    w.group("selog", "IXselog").group("Temp_Sample", "IXseblock").group("value_log", "NXlog");
    // The two up() calls leave value_log and Temp_Sample, so Field_Danfysik is created inside
    // selog next to it.
    w.floats("time", t).floats("value", v).up().up();
    w.group("Field_Danfysik", "IXseblock").group("value_log", "NXlog");
    // Three up() calls leave value_log, Field_Danfysik and selog, back into raw_data_1.
    w.floats("time", {0, 1}).floats("value", {2.0f, 2.5f}).up().up().up();
  }
  if (f.withNote) {
    w.group("note01", "NXnote").text("author", "A. User").text("date", "2021-06-07T11:30:00");
    w.text("data", "sample rotated by 90 degrees").up();
  }
}

// A version 1 run as the ISIS MCS and ICP programs wrote them (HDF4).
struct V1File {
  // The name of the version data set can be changed, so a file can be written without the usual
  // IDF_version entry.
  std::string idfName = "IDF_version";
  std::int32_t number = 2100;
  std::string instrument = "MUSR";
  int switchingStates = 1;
  // Dead times and the detector number count spectra of one state: spectra / switchingStates, by
  // integer division.
  int spectra = 64;  // spectra of all switching states together
  int bins = 50;
  bool floatResolution = false;
  bool withNotes = false;
  int deadTimesAvailable = 1;
};

// Writes an HDF4 file with everything under the run entry, and counts as one 2-D {spectra, bins}
// block.
inline void WriteV1(const std::string& path, const V1File& f) {
  NxWriter w(path, true);
  w.group("run", "NXentry");
  w.integer(f.idfName, 1).integer("number", f.number).text("title", "Spodumene T=260 F=1250");
  if (f.withNotes) w.text("notes", "slits=20.4");
  w.text("analysis", "muonTD").text("lab", "ISIS");
  w.text("start_time", "2005-03-10T21:48:06").text("stop_time", "2005-03-10T21:56:53");
  w.integer("switching_states", f.switchingStates);
  w.group("temperature_log_1", "NXlog")
      .floats("values", {260.0f, 261.0f})
      .floats("time", {0, 10})
      .up();
  w.group("sample", "NXSample").text("name", "Spodumene").real("temperature", 260.0f);
  w.real("magnetic_field", 1250.0f).up();
  w.group("instrument", "NXinstrument").text("name", f.instrument);
  std::vector<float> dead(static_cast<std::size_t>(f.spectra / f.switchingStates));
  // Dead times rise with the detector: 0.01, 0.02, 0.03 and so on.
  for (std::size_t i = 0; i < dead.size(); ++i) dead[i] = 0.01f * static_cast<float>(i + 1);
  w.group("detector", "NXdetector").integer("number", f.spectra / f.switchingStates);
  w.floats("deadtimes", dead)
      .attrInt("available", f.deadTimesAvailable)
      .attrText("units", "microseconds");
  w.up();
  // Leaves beam and then instrument, back into the run entry.
  w.group("beam", "NXbeam").integer("daereads", 3).integer("frames", 26296).up().up();
  w.group("histogram_data_1", "NXdata");
  // last_good_bin is the full number of bins here, unlike the version 2 file.
  w.ints("counts", FixtureCounts(1, f.spectra, f.bins), {f.spectra, f.bins})
      .attrInt("t0_bin", 14)
      .attrInt("first_good_bin", 20)
      .attrInt("last_good_bin", f.bins);
  // floatResolution writes the resolution as a float, so both stored types can be read back.
  if (f.floatResolution) w.real("resolution", 16000.0f);
  else w.integer("resolution", 16000);
  w.up();
}

}  // namespace pelta::testing
