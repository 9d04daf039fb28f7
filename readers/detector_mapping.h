#pragma once
// Mapping many detectors (spectra) onto at most 40 histograms. The Grouping window shows the
// choice as a radio list; the readers build the list for the run they read and apply the
// chosen item. Nothing here knows about windows: the window shows `DetectorMappingChoice`
// and hands the chosen index back through the reader options.
#include <string>
#include <vector>

namespace pelta {

struct DetectorMappingChoice {
  bool visible = false;  // shown in the Grouping window
  bool enabled = false;
  int detectors = 0;  // the numbers of the caption
  int histograms = 0;
  std::string caption;             // "Map %d detectors to %d histograms"
  std::vector<std::string> items;  // "All" first
  int itemIndex = 0;               // 0 is "All"
  int columns = 1;                 // 3 for short lists

  const std::string& chosenItem() const;
};

// The items of the choice. perHistogram is the number of detectors summed into a histogram
// with "All"; emuRings selects the ring items of the EMU instrument (96 or 192 detectors).
std::vector<std::string> MappingItems(int detectors, int histograms, int perHistogram,
                                      bool emuRings);

// Offers the choice for a new run: caption, items, three columns for short lists; the item
// chosen before is kept when the new list still has it (by its text), else "All".
DetectorMappingChoice OfferMapping(const DetectorMappingChoice& previous, int detectors,
                                   int histograms, int perHistogram, bool emuRings,
                                   const std::string& caption);
// The choice hidden and disabled (runs with one detector per histogram).
DetectorMappingChoice HiddenMapping(const DetectorMappingChoice& previous);

// How the spectra of a NeXus run become histograms.
struct SpectrumMapping {
  int spectra = 0;       // S, spectra per period in the file
  int histograms = 0;    // numhis
  int perHistogram = 1;  // F
  bool mapped = false;   // S > 32: the mapping choice applies
  bool chronus = false;  // area "CHRONUS": odd spectra first, then even ones
  bool emu = false;      // area "EMU" with ring items (96 or 192 spectra)
  int choice = 0;        // chosen item, 0 = "All"
};

// S spectra of the named instrument: numhis, F and which rule applies.
SpectrumMapping NexusSpectrumMapping(int spectra, const std::string& area, int choice);
// The spectra (numbered from 1, at most S) summed into histogram h (1..histograms).
std::vector<int> SpectraOfHistogram(const SpectrumMapping& m, int h);
// "Hist%-d" for sums of a whole block, "Det%-d" for one detector, "Det%-d+%-d" for a pair.
std::string NexusHistogramName(const SpectrumMapping& m, int h);

// ARGUS, CHRONUS and SLOWMU binary files: D detectors onto 32 (CHRONUS) or 38 histograms.
struct BinaryDetectorMapping {
  int detectors = 0;
  int histograms = 0;
  int perHistogram = 1;
  int offset = 0;  // detectors skipped before histogram 1
};
BinaryDetectorMapping ArgusChronusMapping(int detectors, const std::string& area, int choice);
// Detectors (from 1, at most D) summed into histogram j.
std::vector<int> DetectorsOfHistogram(const BinaryDetectorMapping& m, int j);

}  // namespace pelta
