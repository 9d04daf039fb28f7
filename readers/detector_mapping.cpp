/*
 * Builds the detector-mapping radio list and works out which detectors or spectra each histogram
 * sums. MappingItems supplies the list that OfferMapping places in a DetectorMappingChoice. The
 * chosen index then flows back into NexusSpectrumMapping for NeXus runs or ArgusChronusMapping for
 * binary runs. SpectraOfHistogram and DetectorsOfHistogram turn that mapping into detector
 * numbers, dropping any beyond the count in the file. Index 0 is "All" (whole blocks summed);
 * higher indices select one block of single detectors or, for EMU, a ring combination.
 */
#include "readers/detector_mapping.h"

#include <algorithm>

#include "core/format.h"

namespace pelta {

namespace {
// After "All", these are items 1..6. The star items that follow (only with 192 detectors) are
// items 7..13, which is the numbering SpectraOfHistogram decodes with choice % 7.
const char* const kEmuRingItems[] = {"ring 1",   "ring 2",   "ring 3",
                                     "ring 1+2", "ring 1+3", "ring 2+3"};
const char* const kEmuStarItems[] = {"All *",   "r1 *",    "r2 *",   "r3 *",
                                     "r1+r2 *", "r1+r3 *", "r2+r3 *"};
}  // namespace

const std::string& DetectorMappingChoice::chosenItem() const {
  static const std::string all = "All";
  // An index outside the list counts as "All"; the function-local static keeps the returned
  // reference valid.
  if (itemIndex < 0 || itemIndex >= static_cast<int>(items.size())) return all;
  return items[static_cast<std::size_t>(itemIndex)];
}

std::vector<std::string> MappingItems(int detectors, int histograms, int perHistogram,
                                      bool emuRings) {
  std::vector<std::string> items{"All"};
  if (emuRings) {
    for (const char* item : kEmuRingItems) items.emplace_back(item);
    if (detectors == 192)
      for (const char* item : kEmuStarItems) items.emplace_back(item);
    return items;
  }
  // One block of `histograms` consecutive detectors per item; a long list keeps only the
  // first block.
  int blocks = perHistogram < 21 ? perHistogram : 1;
  for (int i = 0; i < blocks; ++i)
    items.push_back(Format("%d-%d", histograms * i + 1, std::min(histograms * (i + 1), detectors)));
  return items;
}

DetectorMappingChoice OfferMapping(const DetectorMappingChoice& previous, int detectors,
                                   int histograms, int perHistogram, bool emuRings,
                                   const std::string& caption) {
  DetectorMappingChoice choice;
  choice.visible = true;
  choice.enabled = true;
  choice.detectors = detectors;
  choice.histograms = histograms;
  choice.caption = caption;
  choice.items = MappingItems(detectors, histograms, perHistogram, emuRings);
  choice.columns = perHistogram < 21 ? 3 : 1;
  const std::string& before = previous.chosenItem();
  // The previous item is matched by its text, so an index kept from a list of another size cannot
  // select the wrong block.
  auto it = std::find(choice.items.begin(), choice.items.end(), before);
  choice.itemIndex = it == choice.items.end() ? 0 : static_cast<int>(it - choice.items.begin());
  return choice;
}

DetectorMappingChoice HiddenMapping(const DetectorMappingChoice& previous) {
  // Items, caption and chosen index of the previous choice are kept; only visibility and
  // enablement change.
  DetectorMappingChoice choice = previous;
  choice.visible = false;
  choice.enabled = false;
  return choice;
}

SpectrumMapping NexusSpectrumMapping(int spectra, const std::string& area, int choice) {
  SpectrumMapping m;
  m.spectra = spectra;
  m.mapped = spectra > 32;
  m.histograms = m.mapped ? 32 : spectra;
  // The division truncates, and exactly 32 spectra give F 1 but no mapping. EMU with 192 spectra
  // gives F 6, which becomes 3, so "All" covers spectra 1..96 and the star items the second 96.
  m.perHistogram = spectra > 31 ? spectra / 32 : 1;
  if (m.perHistogram < 1) m.perHistogram = 1;
  if (area == "EMU" && m.perHistogram == 6) m.perHistogram = 3;
  m.chronus = area == "CHRONUS";
  m.emu = area == "EMU" && (spectra == 96 || spectra == 192);
  // Without mapping, any choice is ignored.
  m.choice = m.mapped ? choice : 0;
  return m;
}

std::vector<int> SpectraOfHistogram(const SpectrumMapping& m, int h) {
  std::vector<int> spectra;
  auto add = [&](int s) {
    if (s >= 1 && s <= m.spectra) spectra.push_back(s);
  };
  const int F = m.perHistogram;
  if (!m.mapped) {
    add(h);
  } else if (m.choice == 0) {
    // CHRONUS puts odd spectra into the first half of the histograms and even spectra into the
    // second half. Example with 64 spectra (F 2, H 16): h 1 sums 1 and 3, h 17 sums 2 and 4, h 32
    // sums 62 and 64.
    const int H = m.histograms / 2;
    for (int k = 1; k <= F; ++k) {
      if (!m.chronus) add((h - 1) * F + k);
      else if (h <= H) add(2 * (h - 1) * F + 2 * k - 1);
      else add(2 * (h - H - 1) * F + 2 * k);
    }
  } else if (m.emu) {
    // z picks the ring combination and o selects the second 96 spectra for items 7..13. For
    // example, choice 12 ("r1+r3 *") gives z 5 and o 96, so h 1 sums spectra 97 and 99.
    const int z = m.choice % 7;
    const int o = m.choice >= 7 ? 96 : 0;
    const int base = 3 * (h - 1) + o;
    switch (z) {
      case 0:
        add(base + 1);
        add(base + 2);
        add(base + 3);
        break;  // "All *": the second set
      case 1:
      case 2:
      case 3:
        add(base + z);
        break;
      case 4:
        add(base + 1);
        add(base + 2);
        break;
      case 5:
        add(base + 1);
        add(base + 3);
        break;
      case 6:
        add(base + 2);
        add(base + 3);
        break;
    }
  } else {
    // Block item c maps spectrum 32×(c-1)+h to histogram h; numbers beyond S are dropped by add.
    add(32 * (m.choice - 1) + h);
  }
  return spectra;
}

std::string NexusHistogramName(const SpectrumMapping& m, int h) {
  auto spectra = SpectraOfHistogram(m, h);
  // Whole-block sums are "All" and the EMU "All *" item; only those with several spectra per
  // histogram get a "Hist" name.
  bool wholeBlock = m.mapped && (m.choice == 0 || (m.emu && m.choice == 7));
  if (wholeBlock && m.perHistogram > 1) return Format("Hist%-d", h);
  if (spectra.size() == 1) return Format("Det%-d", spectra[0]);
  if (spectra.size() == 2) return Format("Det%-d+%-d", spectra[0], spectra[1]);
  return Format("Hist%-d", h);
}

BinaryDetectorMapping ArgusChronusMapping(int detectors, const std::string& area, int choice) {
  BinaryDetectorMapping m;
  m.detectors = detectors;
  // Up to 32 detectors, each detector is its own histogram, whatever the choice.
  if (detectors <= 32) {
    m.histograms = detectors;
    return m;
  }
  if (area == "CHRONUS") {
    m.histograms = 32;
    // Reached only with more than 32 detectors, so F is always detectors/32, truncated.
    m.perHistogram = detectors >= 16 ? detectors / 32 : 1;
  } else {
    m.histograms = 38;
    // 38 × 16 = 608 slots; with 606 detectors, histogram 38 sums only detectors 593..606.
    m.perHistogram = 16;
  }
  if (choice >= 1) {
    m.perHistogram = 1;
    m.offset = (choice - 1) * m.histograms;
  }
  return m;
}

std::vector<int> DetectorsOfHistogram(const BinaryDetectorMapping& m, int j) {
  std::vector<int> detectors;
  for (int k = 1; k <= m.perHistogram; ++k) {
    // Example: F 16, offset 0, j 2 gives detectors 17..32. With choice 3 on 38 histograms, F is 1
    // and the offset 76, so j 1 gives detector 77.
    int d = (j - 1) * m.perHistogram + k + m.offset;
    if (d >= 1 && d <= m.detectors) detectors.push_back(d);
  }
  return detectors;
}

}  // namespace pelta
