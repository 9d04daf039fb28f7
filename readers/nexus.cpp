/*
 * Reads a NeXus run file into the run header (target.header) and the scratch run, and hands the
 * counts, dead times and log series on through the reader options. ReadNexus chooses a layout from
 * the IDF version and the definition, then NexusRead::run makes one pass of fixed steps: run
 * level, sample, instrument, counts, bin limits, dead times, scratch histograms, logs, user note
 * and commit. The order is load-bearing. The run level sets declaredPeriods_ and periodMode_,
 * which counts() and fillScratch() read. instrument() picks the groups that counts(), limits() and
 * deadTimes() open, and counts() builds the spectrum mapping and bin width that the later steps
 * use. commit() runs last, so a throw anywhere earlier leaves the options' state and logs as they
 * were.
 */
#include "readers/nexus.h"

#include <algorithm>
#include <cmath>
#include <fstream>
#include <map>
#include <optional>

#include "core/dialogs.h"
#include "core/errors.h"
#include "core/format.h"
#include "core/text.h"
#include "readers/log_series.h"
#include "readers/nexus_library.h"

namespace pelta {

// The counts are laid out periods x spectra x bins. For example, p=2, s=3, b=5 with 4 spectra and
// 100 bins gives index ((2-1)*4 + 2)*100 + 4 = 604.
std::int32_t NexusReaderState::CountAt(int p, int s, int b) const {
  if (s < 1 || s > NexusSpectra || b < 1 || b > bins || p < 1)
    throw RangeError(
        Format("Count of period %d, spectrum %d, bin %d is outside the file", p, s, b));
  // A period above the stored ones reads as 0 rather than throwing, as does any spectrum the mask
  // excludes.
  if (p > NexusPeriods || masked(s)) return 0;
  std::size_t index = (static_cast<std::size_t>(p - 1) * NexusSpectra + (s - 1)) * bins + (b - 1);
  return counts[index];
}

// Detector d of the exclusion list maps to mask index d-1, and excluded[0] is ignored. For
// example, excluded {_, false, true} with 4 spectra gives {false, true, false, false}. The mask
// length is clamped to [0, kMaxNexusSpectra], so masked() reports every spectrum beyond that as
// unmasked.
std::vector<bool> SpectrumMask(const std::vector<bool>& excluded, int spectra) {
  std::vector<bool> mask(static_cast<std::size_t>(std::clamp(spectra, 0, kMaxNexusSpectra)), false);
  for (std::size_t d = 1; d < excluded.size() && d <= mask.size(); ++d) mask[d - 1] = excluded[d];
  return mask;
}

namespace {

// V1 is used for IDF version 1 files. IXrun is used for version 2 files with a "run" group of
// class IXrun, and V2 for every other version 2 file.
enum class Layout { V1, V2, IXrun };

// A counts buffer kept for the next read, so that a load allocates no counts storage.
std::vector<std::int32_t>& SpareCounts() {
  // Each thread keeps its own spare buffer, so reads on different threads never swap the same
  // vector.
  static thread_local std::vector<std::int32_t> spare;
  return spare;
}

// Bins from a time in microseconds, rounded half to even; never below 0.
std::uint32_t BinsOf(double microseconds, double binNs) {
  // For example, 0.5 us at 16 ns per bin gives 500/16 = 31.25, which becomes 31. NaN, infinite and
  // non-positive results give 0, and the 4e9 cap keeps the cast inside the uint32 range.
  double bins = std::nearbyint(microseconds * 1000.0 / binNs);
  return bins > 0 && std::isfinite(bins) ? static_cast<std::uint32_t>(std::min(bins, 4.0e9)) : 0;
}

// A bin number taken as given: the fraction is truncated by the cast rather than rounded as in
// BinsOf, and the same 0 and cap rules apply.
std::uint32_t BinValue(double v) {
  return v > 0 && std::isfinite(v) ? static_cast<std::uint32_t>(std::min(v, 4.0e9)) : 0;
}

// The names of a ";"- or ","-separated label list.
std::vector<std::string> SplitLabels(const std::string& text) {
  // Empty items are kept: "a;;b" gives {"a", "", "b"} and "a;" gives {"a", ""}. Only an empty text
  // gives an empty list.
  std::vector<std::string> names;
  std::string current;
  for (char c : text) {
    if (c == ';' || c == ',') {
      names.push_back(current);
      current.clear();
    } else {
      current += c;
    }
  }
  if (!current.empty() || !names.empty()) names.push_back(current);
  return names;
}

// One object serves one read. It builds st_ and logs_ privately and moves them into the options
// only in commit(), after every step has succeeded.
class NexusRead {
public:
  NexusRead(NexusFile& file, const std::string& path, const ReaderOptions& options,
            ReaderTarget& target)
      : f_(file), path_(path), opt_(options), t_(target), h_(target.header) {}

  void run(Layout layout) {
    layout_ = layout;
    // These values are taken before instrument() overwrites h_.area, so that counts() can tell
    // whether the instrument or the spectrum count changed since the last run.
    previousArea_ = Text(h_.area);
    previousSpectra_ = opt_.nexusState ? opt_.nexusState->NexusSpectra : 0;
    if (layout == Layout::V1) runLevelV1();
    else runLevelV2();
    sample();
    instrument();
    counts();
    limits();
    deadTimes();
    fillScratch();
    if (layout == Layout::V1) logsV1();
    else logsV2();
    userNote();
    commit();
  }

private:
  // ---- run level ----
  void setDates(const std::string& start, const std::string& stop) {
    auto date = [](const std::string& s) {
      return s.substr(0, std::min<std::size_t>(10, s.size()));
    };
    auto time = [](const std::string& s) {
      return s.size() > 11 ? s.substr(11, 8) : std::string();
    };
    SetText(h_.start_date, date(start));
    SetText(h_.stop_date, date(stop));
    SetText(h_.start_time, time(start));
    SetText(h_.stop_time, time(stop));
  }

  void setComment(const std::string& title, const std::optional<std::string>& notes) {
    std::string comment = notes ? *notes : title;
    SetText(h_.comment, comment.substr(0, std::min<std::size_t>(60, comment.size())));
  }

  void runLevelV2() {
    t_.nexusVersion = 2;
    // With probe false the library reports a missing run number through its error dialog before
    // the FormatError is thrown.
    auto number = f_.number("run_number", false);
    if (!number) throw FormatError("NeXus file without run_number");
    // A negative run number marks a time slice, and its magnitude is the run. nrun16 keeps the low
    // 16 bits, so 70000 becomes 4464.
    h_.nrun = static_cast<std::uint32_t>(std::fabs(*number));
    h_.nrun16 = static_cast<std::uint16_t>(h_.nrun);
    if (*number < 0) {
      // A time slice of event-mode data: the slice name is the first period label.
      t_.timeSlice = true;
      // This reads the slice name early; periods() reads the labels again only in period mode.
      readPeriodNames("periods/labels");
    }
    setComment(f_.text("title").value_or(""), f_.text("notes"));
    setDates(f_.text("start_time").value_or(""), f_.text("end_time").value_or(""));
    // Frames: the good frames wherever the file records them (pulsedTD files do), else 1.
    std::string runGroup = layout_ == Layout::IXrun ? "run/good_total_frames" : "good_frames";
    auto frames = f_.number(runGroup);
    h_.nreads = 1;
    // framestotal must be set before periods() runs, because periods() divides it by the summed
    // raw frames.
    h_.framestotal = frames && *frames > 0 ? static_cast<std::uint32_t>(*frames) : 1;
    if (layout_ == Layout::IXrun)
      periods("run/number_periods", "run/frames_period_requested", "run/frames_period_raw",
              "run/period_type", "run/period_output", "run/period_labels");
    else
      periods("periods/number", "periods/frames_requested", "periods/raw_frames", "periods/type",
              "periods/output", "periods/labels");
    if (layout_ == Layout::IXrun) {
      // An explicit cycle count from the file replaces the quotient periods() computed, but only
      // in period mode.
      if (auto cycles = f_.number("run/period_cycles"); cycles && periodMode_)
        t_.scratch.periods.cycles = static_cast<std::int32_t>(*cycles);
    }
  }

  void runLevelV1() {
    t_.nexusVersion = 1;
    auto number = f_.number("number", false);
    if (!number) throw FormatError("NeXus file without run number");
    h_.nrun = static_cast<std::uint32_t>(std::fabs(*number));
    h_.nrun16 = static_cast<std::uint16_t>(h_.nrun);
    setComment(f_.text("title").value_or(""), f_.text("notes"));
    setDates(f_.text("start_time").value_or(""), f_.text("stop_time").value_or(""));
    // The beam group sits in the instrument group in the files of both ISIS programs.
    const std::string beam = f_.groupExists("beam", "NXbeam") ? "beam/" : "instrument/beam/";
    auto frames = f_.number("instrument/detector/frames_good");
    if (!frames) frames = f_.number(beam + "frames_good");
    if (!frames) frames = f_.number(beam + "frames");
    auto reads = f_.number("instrument/detector/daereads");
    if (!reads) reads = f_.number(beam + "daereads");
    // A missing or non-positive reads count becomes 1, and a larger one is capped at the 16-bit
    // maximum.
    h_.nreads = reads && *reads > 0 ? static_cast<std::uint16_t>(std::min(*reads, 65535.0)) : 1;
    h_.framestotal = frames && *frames > 0 ? static_cast<std::uint32_t>(*frames) : 1;
    periods("switching_states", beam + "frames_period_requested", beam + "frames_period_raw",
            beam + "period_type", beam + "period_output", beam + "period_labels");
    if (auto cycles = f_.number(beam + "period_sequences"); cycles && periodMode_)
      t_.scratch.periods.cycles = static_cast<std::int32_t>(*cycles);
  }

  void readPeriodNames(const std::string& path) {
    auto labels = f_.text(path);
    if (!labels) return;
    auto names = SplitLabels(*labels);
    // All kMaxPeriods slots are written: labels beyond that count are dropped and slots without a
    // label become empty.
    for (int p = 1; p <= kMaxPeriods; ++p)
      t_.scratch.periods.names[p] =
          p <= static_cast<int>(names.size()) ? names[static_cast<std::size_t>(p - 1)] : "";
  }

  void periods(const std::string& number, const std::string& requested, const std::string& raw,
               const std::string& type, const std::string& output, const std::string& labels) {
    auto& pd = t_.scratch.periods;
    // A missing period count means one period. The 1e6 cap keeps the int cast defined before the
    // kMaxPeriods check throws.
    double declared = f_.number(number).value_or(1);
    declaredPeriods_ = declared >= 1 ? static_cast<int>(std::min(declared, 1.0e6)) : 1;
    if (declaredPeriods_ > kMaxPeriods)
      throw RangeError(Format("The file declares %d periods; at most %d can be held",
                              declaredPeriods_, kMaxPeriods));
    pd.number = declaredPeriods_;
    pd.switch_states = declaredPeriods_;
    // Two periods are a red/green pair, filled into Rhistos and Ghistos. Only three or more
    // periods switch to period mode, which reads the per-period arrays.
    h_.rgmode = declaredPeriods_ >= 2;
    periodMode_ = declaredPeriods_ > 2;
    if (!periodMode_) return;
    // Each array is zeroed first and then takes at most declaredPeriods_ values, so a short array
    // in the file leaves the remaining periods at 0.
    auto fill = [&](const std::string& path, BoundedArray<std::int32_t, 1, kMaxPeriods>& dest) {
      dest.fill(0);
      auto values = f_.numbers(path);
      if (!values) return;
      for (int p = 1; p <= declaredPeriods_ && p <= static_cast<int>(values->size()); ++p)
        dest[p] = static_cast<std::int32_t>((*values)[static_cast<std::size_t>(p - 1)]);
    };
    fill(requested, pd.seqframes);
    fill(raw, pd.frames);
    fill(type, pd.mode);
    fill(output, pd.tag);
    std::int64_t sum = 0;
    for (int p = 1; p <= declaredPeriods_; ++p) sum += pd.frames[p];
    // For example, 1000 total frames over raw frames {100, 100, 100} gives 1000/300 = 3 cycles by
    // integer division. A zero sum gives 0 cycles.
    pd.cycles = sum > 0 ? static_cast<std::int32_t>(h_.framestotal / sum) : 0;
    readPeriodNames(labels);
  }

  // ---- sample and instrument ----
  void sample() {
    std::string group = "sample";
    auto name = f_.text(group + "/name");
    std::string sampleName = name.value_or("");
    t_.sampleName = sampleName.substr(0, std::min<std::size_t>(100, sampleName.size()));
    SetText(h_.title, sampleName.substr(0, std::min<std::size_t>(10, sampleName.size())));
    std::vector<std::string> tNames{"temperature", "temperature_1"};
    std::vector<std::string> bNames{"magnetic_field", "magnetic_field_1"};
    // IXrun files try the suffixed names first. For each quantity the first name the file holds
    // wins.
    if (layout_ == Layout::IXrun) {
      tNames = {"temperature_1", "temperature"};
      bNames = {"magnetic_field_1", "magnetic_field"};
    }
    std::optional<double> temperature, field;
    for (const auto& n : tNames)
      if (!temperature) temperature = f_.number(group + "/" + n);
    for (const auto& n : bNames)
      if (!field) field = f_.number(group + "/" + n);
    SetText(h_.temperature, temperature ? Format("%.3f K", *temperature) : "");
    SetText(h_.field, field ? Format("%.2f G", *field) : "");
    // A missing value leaves an empty header text and sets the flag for the caller.
    t_.temperatureMissing = !temperature;
    t_.fieldMissing = !field;
  }

  void instrument() {
    std::string name = f_.text("instrument/name").value_or("");
    // area_ keeps at most 9 characters and is the name compared with "MUSR", "EMU", "HIFI" and the
    // others in the log steps.
    if (name.empty() && layout_ == Layout::V1) name = f_.text("beamline").value_or("");
    area_ = name.substr(0, std::min<std::size_t>(9, name.size()));
    SetText(h_.area, area_, '\0');
    if (layout_ == Layout::V1) {
      detector_ = "instrument/detector";
      data_ = "histogram_data_1";
    } else {
      // The groups probed most for optional items.
      f_.learnGroup("instrument");
      // detector_fb is used when its counts exist; otherwise detector_1. Version 2 reads the
      // counts from the same group as the other detector items.
      detector_ = f_.info("instrument/detector_fb/counts") ? "instrument/detector_fb"
                                                           : "instrument/detector_1";
      data_ = detector_;
      f_.learnGroup(detector_);
    }
  }

  // ---- counts ----
  void counts() {
    std::string path = data_ + "/counts";
    // Reuse the buffer of an earlier read (the previous run's counts stay where they are
    // until this read succeeds).
    st_.counts.swap(SpareCounts());
    auto info = f_.readCounts(path, st_.counts);
    if (!info) throw FormatError("Unable to read the counts " + path + " of the NeXus file");
    // The bin limits the counts carry as attributes, read while the data set is open.
    for (const char* name : {"t0_bin", "first_good_bin", "last_good_bin"})
      countsAttributes_[name] = f_.attrNumber(path, name);
    if (!countsAttributes_["t0_bin"]) countsAttributes_["t0_bin"] = f_.attrNumber(path, "T0_bin");
    int rank = info->rank;
    if (rank > 3) throw FormatError(Format("Counts of rank %d are not a histogram array", rank));
    // The last dimension holds the bins, the one before it the spectra, and the first one (rank 3)
    // the periods. Rank 1 is one spectrum of one period.
    int bins = info->dims[rank - 1];
    int spectra = rank >= 2 ? info->dims[rank - 2] : 1;
    int stored = rank == 3 ? info->dims[0] : 1;
    // For example, rank-2 dimensions {64, 2000} with 2 declared periods become 2 stored periods of
    // 32 spectra each. A count that does not divide evenly is kept as plain spectra.
    if (layout_ == Layout::V1 && rank == 2 && declaredPeriods_ > 1 &&
        spectra % declaredPeriods_ == 0) {
      // Version 1 stores the switching states one after the other as spectra.
      stored = declaredPeriods_;
      spectra /= declaredPeriods_;
    }
    if (bins < 1 || spectra < 1 || stored < 1) throw FormatError("The NeXus file holds no counts");
    // Period mode has its own, separate bin limit.
    int limit = periodMode_ ? kMaxPeriodBin : kMaxBin;
    if (bins > limit) throw RangeError(Format("%d bins exceed the limit MAXDAT = %d", bins, limit));
    st_.bins = bins;
    st_.NexusSpectra = spectra;
    st_.NexusPeriods = stored;
    st_.area = area_;
    st_.mask = SpectrumMask(opt_.excludedDetectors, spectra);
    t_.instrumentChanged = area_ != previousArea_ || spectra != previousSpectra_;

    map_ = NexusSpectrumMapping(spectra, area_, 0);
    // When the instrument has a mapping, the user may choose how the detectors combine into 32
    // histograms, and the chosen item index drives map_. Otherwise the mapping stays hidden.
    if (map_.mapped) {
      t_.mapping = OfferMapping(opt_.mapping, spectra, 32, map_.perHistogram, map_.emu,
                                Format("Map %d detectors to 32 histograms", spectra));
      map_.choice = t_.mapping->itemIndex;
    } else {
      t_.mapping = HiddenMapping(opt_.mapping);
    }
    // Only the whole-block choices keep perHistogram detectors per histogram: choice 0, or choice
    // 7 on EMU. Every other choice counts one detector per histogram.
    const bool wholeBlocks = map_.choice == 0 || (map_.emu && map_.choice == 7);  // "All", "All *"
    t_.detectorsPerHistogram = map_.mapped && wholeBlocks ? map_.perHistogram : 1;
    h_.numhis = static_cast<std::uint16_t>(map_.histograms);
    if (map_.histograms > kMaxHist)
      throw RangeError(Format("%d histograms exceed the limit of %d", map_.histograms, kMaxHist));
    h_.lenhis = static_cast<std::uint32_t>(bins);
    // lenhis0 is a 16-bit field, so the bin count is capped at 65535 there.
    h_.lenhis0 = static_cast<std::uint16_t>(std::min(bins, 65535));
    HistogramNames& names = t_.histNames.emplace();
    for (int h = 1; h <= map_.histograms; ++h) names[h] = NexusHistogramName(map_, h);
    binWidth();
  }

  // The candidate order depends on the layout, and the first positive, finite value up to 4e9 ps
  // wins. For example, 0.016 in "nano.second" gives 16 ps and binNs_ = 0.016. Any other unit is
  // taken as picoseconds. If no candidate qualifies, the read throws.
  void binWidth() {
    std::vector<std::string> candidates;
    if (layout_ == Layout::V1)
      candidates = {data_ + "/resolution",
                    "/" + f_.entryName() + "/histogram_data_1/histogram_resolution"};
    else if (layout_ == Layout::IXrun)
      candidates = {detector_ + "/histogram_resolution", detector_ + "/resolution"};
    else candidates = {detector_ + "/resolution", detector_ + "/histogram_resolution"};
    for (const auto& path : candidates) {
      auto value = f_.number(path);
      if (!value) continue;
      std::string units = f_.attrText(path, "units").value_or("");
      double ps = units == "nano.second" ? *value * 1000.0 : *value;
      if (!(ps > 0) || !std::isfinite(ps) || ps > 4.0e9) continue;
      t_.BinWidthPs = ps;
      h_.res_pscnds = static_cast<std::uint32_t>(std::nearbyint(ps));
      binNs_ = ps / 1000.0;
      return;
    }
    throw FormatError("The NeXus file gives no time resolution");
  }

  // ---- time zero and good bins ----
  // The first spectrum of histogram h: per-spectrum values belong to it.
  int leadSpectrum(int h) const {
    auto spectra = SpectraOfHistogram(map_, h);
    // A histogram with no spectra falls back to its own number as the spectrum.
    return spectra.empty() ? h : spectra.front();
  }

  // A per-spectrum bin array has highest precedence. Next comes a time in microseconds (version 2
  // only), converted with binNs_. Last is the counts attribute, then a data item of the same name.
  // The spectrum index is clamped to the array's last element, so a single value applies to every
  // histogram.
  void limit(histfullc& dest, const std::string& timeName, const std::string& binName,
             const std::string& attrName) {
    bool found = false;
    if (layout_ != Layout::V1) {
      if (auto t = f_.number(detector_ + "/" + timeName)) {
        for (int h = 1; h <= map_.histograms; ++h) dest[h] = BinsOf(*t, binNs_);
        found = true;
      }
    }
    if (auto perSpectrum = f_.numbers(detector_ + "/" + binName);
        perSpectrum && !perSpectrum->empty()) {
      for (int h = 1; h <= map_.histograms; ++h) {
        auto s = static_cast<std::size_t>(leadSpectrum(h) - 1);
        dest[h] = BinValue((*perSpectrum)[std::min(s, perSpectrum->size() - 1)]);
      }
      return;
    }
    if (found) return;
    auto value = countsAttributes_[attrName];
    if (!value) value = f_.number(data_ + "/" + attrName);
    if (value)
      for (int h = 1; h <= map_.histograms; ++h) dest[h] = BinValue(*value);
  }

  void limits() {
    // These defaults cover all kMaxHist slots. limit() then overrides only histograms
    // 1..map_.histograms, and only where the file gives a value.
    for (int h = 1; h <= kMaxHist; ++h) {
      h_.t0bin[h] = 0;
      h_.tgood_beg[h] = 0;
      h_.tgood_end[h] = h_.lenhis;
    }
    limit(h_.t0bin, "time_zero", "time_zero_bin", "t0_bin");
    limit(h_.tgood_beg, "first_good_time", "first_good_bin", "first_good_bin");
    limit(h_.tgood_end, "last_good_time", "last_good_bin", "last_good_bin");
  }

  // ---- dead times ----
  void deadTimes() {
    // In version 1 files, dead times marked unavailable are used only if the user agrees. Without
    // dialogs they are skipped.
    if (!opt_.deadTimeAutoLoad) return;
    std::string path = detector_ + (layout_ == Layout::V1 ? "/deadtimes" : "/dead_time");
    auto values = f_.numbers(path);
    if (!values || values->empty()) return;
    if (layout_ == Layout::V1) {
      auto available = f_.attrNumber(path, "available");
      if (available && *available == 0) {
        bool yes = opt_.dialogs &&
                   opt_.dialogs->askYesNo(
                       "The internal deadtimes in this NEXUS file are marked as unavailable or "
                       "invalid\r\n\r\n"
                       "Would you like to use them anyway?");
        if (!yes) return;
      }
    }
    std::string units = f_.attrText(path, "units").value_or("");
    // Micro-second units are scaled by 1000 to nanoseconds, and any other unit is taken as
    // nanoseconds.
    double scale = units == "microseconds" || units == "micro.second" ? 1000.0 : 1.0;
    std::size_t n = std::min<std::size_t>(values->size(), kMaxNexusDeadTimes);
    st_.deadTimesNs.resize(n);
    for (std::size_t i = 0; i < n; ++i)
      st_.deadTimesNs[i] = static_cast<float>((*values)[i] * scale);
    st_.deadTimesRead = true;
    // A histogram summing several detectors takes their mean dead time.
    auto& perHistogram = t_.deadTimesNs.emplace();
    // For example, spectra 1 and 2 with 10 and 12 ns give 11 ns. Spectra beyond the n values kept
    // are left out, and a histogram with none gets 0.
    for (int h = 1; h <= map_.histograms; ++h) {
      double sum = 0;
      int count = 0;
      for (int s : SpectraOfHistogram(map_, h))
        if (s <= static_cast<int>(n)) {
          sum += st_.deadTimesNs[static_cast<std::size_t>(s - 1)];
          ++count;
        }
      perHistogram[h] = count ? sum / count : 0.0;
    }
  }

  // ---- histograms of the scratch run ----
  void fillBank(CountBank& bank, int period) {
    // Row element 0 is not written, so bin b lands at row index b. Each source points at the first
    // bin of one spectrum of this period in st_.counts.
    const auto bins = static_cast<std::size_t>(st_.bins);
    for (int h = 1; h <= map_.histograms; ++h) {
      std::int32_t* out = bank.row(h).data() + 1;
      sources_.clear();
      // Masked spectra add nothing. A histogram whose spectra are all masked, or a period the file
      // does not store, is filled with zeros.
      if (period <= st_.NexusPeriods)  // a period declared but not stored stays empty
        for (int s : SpectraOfHistogram(map_, h))
          if (!st_.masked(s))
            sources_.push_back(st_.counts.data() +
                               (static_cast<std::size_t>(period - 1) * st_.NexusSpectra + (s - 1)) *
                                   bins);
      if (sources_.empty()) {
        std::fill(out, out + bins, 0);
      } else if (sources_.size() == 1) {
        std::copy(sources_[0], sources_[0] + bins, out);
      } else {
        sumSpectra(h, out, bins);
      }
    }
  }

  // Sums the spectra in sources_ bin by bin in 64 bits; a sum beyond 32 bits is an error.
  void sumSpectra(int h, std::int32_t* out, std::size_t bins) const {
    // The first pass only ORs an out-of-range flag into outside, without branching. For v in
    // [-2^31, 2^31), v + 2^31 fits in 32 bits, so the shift gives 0; v = 2^31 gives 2^32 >> 32 =
    // 1. Bins that overflow are stored truncated until the check below throws.
    const std::int32_t* const* src = sources_.data();
    const std::size_t n = sources_.size();
    // Nonzero once a sum leaves the 32-bit range (v + 2^31 must lie in [0, 2^32)).
    std::uint64_t outside = 0;
    auto store = [&](std::size_t b, std::int64_t v) {
      outside |= static_cast<std::uint64_t>(v + 0x80000000LL) >> 32;
      out[b] = static_cast<std::int32_t>(v);
    };
    if (n == 2) {  // the usual pairs and triples without the inner loop
      for (std::size_t b = 0; b < bins; ++b) store(b, std::int64_t{src[0][b]} + src[1][b]);
    } else if (n == 3) {
      for (std::size_t b = 0; b < bins; ++b)
        store(b, std::int64_t{src[0][b]} + src[1][b] + src[2][b]);
    } else {
      for (std::size_t b = 0; b < bins; ++b) {
        std::int64_t v = 0;
        for (std::size_t k = 0; k < n; ++k) v += src[k][b];
        store(b, v);
      }
    }
    if (outside == 0) return;
    // This second pass runs only after an overflow. It recomputes the sums to name the first
    // offending bin, 1-based, in the error.
    for (std::size_t b = 0; b < bins; ++b) {
      std::int64_t v = 0;
      for (std::size_t k = 0; k < n; ++k) v += src[k][b];
      if (v > INT32_MAX || v < INT32_MIN)
        throw OverflowError(Format("Histogram %d bin %d: summed count %lld exceeds 32 bits", h,
                                   static_cast<int>(b) + 1, static_cast<long long>(v)));
    }
  }

  void fillScratch() {
    PeltaRun& run = t_.scratch;
    // There are three cases: one bank for a single period, red and green banks for periods 1 and
    // 2, or one bank per declared period.
    if (!h_.rgmode) {
      fillBank(run.histos, 1);
    } else if (!periodMode_) {
      fillBank(run.Rhistos, 1);
      fillBank(run.Ghistos, 2);
    } else {
      for (int p = 1; p <= declaredPeriods_; ++p) fillBank(run.periods.PeriodHistos.bank(p), p);
    }
    run.PeriodMode = periodMode_;
  }

  // ---- logs ----
  void readLog(LogSeries& series, const std::string& group, const char* valueName) {
    // Both the values and the times must exist. The series name is the group without its last
    // part: "selog/Temp_Sample/value_log" gives "selog/Temp_Sample", and a group without a slash
    // keeps its whole name.
    auto value = f_.numbers(group + "/" + valueName);
    if (!value) return;
    auto time = f_.numbers(group + "/time");
    if (!time) return;
    auto slash = group.find_last_of('/');
    std::string name = group.substr(0, slash == std::string::npos ? group.size() : slash);
    auto message = StoreReadings(series, name, *time, *value);
    if (!message.empty()) t_.warnings.push_back(message);
  }

  // Whether the sample-environment group may hold block `name`: once the whole group has
  // been listed, a block not listed is not probed for.
  bool selogMayHold(const std::string& name) const {
    // Until the group has been listed completely, every name is treated as possibly present.
    return !selogListed_ ||
           std::find(selogNames_.begin(), selogNames_.end(), name) != selogNames_.end();
  }

  void logsV2() {
    // Block names are capped at 256 entries of at most 128 characters each.
    selogNames_ = f_.names("selog", &selogListed_);
    for (const auto& name : selogNames_) {
      if (logs_.blockNames.size() >= 256) break;
      logs_.blockNames.push_back(name.substr(0, std::min<std::size_t>(128, name.size())));
    }
    if (layout_ == Layout::IXrun) {
      // IXrun files keep the first temperature log found among three "value" groups. After that
      // they try a top-level "values" array.
      for (const char* g :
           {"sample/temperature_2_log", "temperature_2_log", "run/temperature_2_log"})
        if (logs_.temperature.empty()) readLog(logs_.temperature, g, "value");
      if (logs_.temperature.empty()) readLog(logs_.temperature, "temperature_2_log", "values");
    } else {
      if (selogMayHold("Temp_Sample"))
        readLog(logs_.temperature, "selog/Temp_Sample/value_log", "value");
    }
    // The series is read only while still empty, so among alternative block names the first one
    // present wins.
    auto block = [&](LogSeries& series, const std::string& name) {
      if (series.empty() && selogMayHold(name))
        readLog(series, "selog/" + name + "/value_log", "value");
    };
    auto selogText = [&](const std::string& name) {
      return selogMayHold(name) ? f_.text("selog/" + name + "/value").value_or("") : std::string();
    };
    if (area_ == "ARGUS" || area_ == "CHRONUS") {
      std::string magnet = selogText("a_selected_magnet");
      // The first letter of the selected magnet picks the field block. An empty name or any other
      // letter reads no field.
      char c = magnet.empty() ? ' ' : magnet[0];
      if (c == 'L') block(logs_.field, "Long_Field");
      else if (c == 'T') block(logs_.field, "Trans_Field");
      else if (c == 'A') block(logs_.field, "Field_ZF_magnitude");
    } else if (area_ == "MUSR" || area_ == "EMU") {
      // MUSR and EMU try the two capitalisations in opposite order.
      block(logs_.field, area_ == "MUSR" ? "Field_Danfysik" : "field_danfysik");
      block(logs_.field, area_ == "MUSR" ? "field_danfysik" : "Field_Danfysik");
      block(logs_.zeroField, "Field_ZF_Magnitude");
      block(logs_.zeroField, "field_ZF_magnitude");
    } else if (area_ == "HIFI") {
      // When the field mode mentions "hall" in any case, the Hall block becomes the field and the
      // main field becomes the auxiliary; otherwise the roles are swapped.
      std::string mode = Lower(selogText("Field_Mode"));
      bool hall = mode.find("hall") != std::string::npos;
      block(hall ? logs_.field : logs_.auxiliary, "Field_Hall_Magnitude");
      block(hall ? logs_.auxiliary : logs_.field, "Field_Main");
    }
  }

  void logsV1() {
    // Version 1 block names are the NXlog items of the entry itself.
    for (const auto& [name, cls] : f_.list("")) {
      if (cls != "NXlog" || logs_.blockNames.size() >= 256) continue;
      logs_.blockNames.push_back(name.substr(0, std::min<std::size_t>(128, name.size())));
    }
    readLog(logs_.temperature, "temperature_log_1", "values");
    auto block = [&](LogSeries& series, const std::string& name) {
      if (series.empty()) readLog(series, name, "values");
    };
    if (area_ == "MUSR" || area_ == "EMU") {
      block(logs_.field, "Field_Danfysik");
      block(logs_.field, "field_danfysik");
      block(logs_.zeroField, "Field_ZF_Magnitude");
      block(logs_.zeroField, "field_ZF_magnitude");
    } else if (area_ == "HIFI") {
      block(logs_.field, "Field_Main");
      block(logs_.auxiliary, "Field_Hall_Magnitude");
    }
  }

  // ---- user note ----
  void userNote() {
    // The note can only be offered when dialogs are available.
    if (!f_.groupExists("note01", "NXnote") || !opt_.dialogs) return;
    std::string author = f_.text("note01/author").value_or("");
    std::string date = f_.text("note01/date").value_or("");
    std::string day = date.substr(0, std::min<std::size_t>(10, date.size()));
    std::string time = date.size() > 11 ? date.substr(11) : "";
    bool yes = opt_.dialogs->askYesNo(
        Format("This run contains a user logbook note written at\r\n\r\n%s on %s by %s\r\n\r\n"
               "Do you wish to open this note?",
               day.c_str(), time.c_str(), author.c_str()));
    if (!yes) return;
    std::string data = f_.text("note01/data").value_or("");
    auto slash = path_.find_last_of('/');
    // For example, a path ending in "/run123.nxs" gives analdir + "run123.doc". analdir is
    // concatenated as it stands.
    std::string base = path_.substr(slash == std::string::npos ? 0 : slash + 1);
    auto dot = base.find_last_of('.');
    if (dot != std::string::npos) base.resize(dot);
    std::string notePath = opt_.analdir + base + ".doc";
    std::ofstream out(notePath, std::ios::binary);
    out << data;
    // A note that cannot be written becomes a warning rather than a read failure, and it is opened
    // only after a successful write.
    if (!out) {
      t_.warnings.push_back("Unable to write the user note " + notePath);
      return;
    }
    out.close();
    if (opt_.openDocument) opt_.openDocument(notePath);
  }

  void commit() {
    if (opt_.nexusState) {
      // The previous counts become the spare for the next read before st_ replaces the whole
      // state.
      SpareCounts().swap(opt_.nexusState->counts);
      *opt_.nexusState = std::move(st_);
    }
    if (opt_.logSeries) *opt_.logSeries = std::move(logs_);
  }

  NexusFile& f_;
  std::string path_;
  const ReaderOptions& opt_;
  ReaderTarget& t_;
  infoblock& h_;
  Layout layout_ = Layout::V2;
  NexusReaderState st_;
  LogSeriesStore logs_;
  std::string previousArea_;
  int previousSpectra_ = 0;
  std::string area_;
  std::string detector_;  // group with dead times, time zero and resolution
  std::string data_;      // group with the counts
  // This default holds only until binWidth() sets the resolution, which happens before any time is
  // converted.
  double binNs_ = 16.0;
  int declaredPeriods_ = 1;
  bool periodMode_ = false;
  SpectrumMapping map_;
  std::vector<const std::int32_t*> sources_;  // spectra summed into one histogram
  // Keyed by attribute name; each value is nullopt when the counts data set lacks that attribute.
  std::map<std::string, std::optional<double>> countsAttributes_;
  std::vector<std::string> selogNames_;  // every item of the sample-environment group
  bool selogListed_ = false;             // selogNames_ is the whole group
};

}  // namespace

void ReadNexus(const std::string& path, const ReaderOptions& options, ReaderTarget& target) {
  // The library comes from the options when they supply one, otherwise the shared default. A
  // missing or incomplete library is refused before any file is opened.
  NexusLibrary& lib = options.nexusLibrary ? *options.nexusLibrary : NexusLibrary::Default();
  std::string unavailable = NexusUnavailableMessage(lib);
  if (!unavailable.empty()) throw InOutError(unavailable);
  lib.setDialogs(options.dialogs);
  lib.lastReadFailed = false;
  lib.NexusReportErrors = true;
  // The destructor detaches the dialogs on every exit from this function, including a throw.
  struct Detach {
    NexusLibrary& lib;
    ~Detach() { lib.setDialogs(nullptr); }
  } detach{lib};

  NexusFile file(lib, path);
  auto version = file.number("IDF_version");
  if (!version) version = file.number("idf_version");
  Layout layout = Layout::V2;
  // A missing IDF version is treated as version 2, which then must declare a definition of
  // "pulsedTD" or "muonTD".
  if (version.value_or(-1) == 1) {
    layout = Layout::V1;
  } else {
    std::string definition = file.text("definition").value_or("");
    if (definition != "pulsedTD" && definition != "muonTD")
      throw FormatError("Reading of Nexus V2 definition " + definition + " is not yet implemented");
    if (file.groupExists("run", "IXrun")) layout = Layout::IXrun;
  }
  // PeriodMode is reset first, so a read that throws leaves the scratch run out of period mode;
  // fillScratch() sets it again on success.
  target.scratch.PeriodMode = false;
  NexusRead(file, path, options, target).run(layout);
}

}  // namespace pelta
