#pragma once
// Mapping the periods of a multi-period run onto the red and green data sets: the defaults
// (first data period red, second green, dwell periods ignored), the frames and frame
// fractions of each set, and the lines the mapping window shows for each period.
#include <array>
#include <cstdint>
#include <string>

#include "core/run_record.h"
#include "grouping/grouping_state.h"

namespace pelta {

// Period modes as the run files record them.
constexpr std::int32_t kPeriodModeData = 1;
constexpr std::int32_t kPeriodModeDwell = 2;

// "0110" for the tag value 6: the four tag bits written as binary digits.
std::string TagDigits(std::int32_t tag);

// Whether the run holds its counts per period (a run of more than two periods). Only such a
// run carries period names, frames, tags and modes; a two-state run has two data periods
// without frame counts.
inline bool HasPeriodCounts(const PeltaRun& run) { return run.info.rgmode && run.PeriodMode; }

// How many period rows are shown: always the first three, the others when the run has them.
int PeriodRowsShown(const PeltaRun& run);

bool IsDwellPeriod(const PeltaRun& run, int p);

// Gives the default roles not given before, ignores the dwell periods, sums the frames of
// the data periods and computes the red and green frame fractions (0.5 each when the run
// carries no frame counts). Marks the mapping active.
void MapPeriods(RedGreenSettings& rg, const PeltaRun& run);

// The user's choice for period p, then the frames and fractions again. A dwell period
// stays ignored.
void SetPeriodRole(RedGreenSettings& rg, const PeltaRun& run, int p, PeriodRole role);

// Reads "R G I ..." (red, green, ignore; one letter or word per period, from period 1) into
// the roles and marks the defaults as given. ConvertError for anything else or more than
// eight periods.
void ParsePeriodRoles(RedGreenSettings& rg, const std::string& text);

// What the mapping window shows.
struct PeriodRowText {
  bool shown = false;
  bool dwell = false;   // its choices are hidden
  std::string caption;  // "Period 1 : " + name
  std::string frames;   // "Frames = %d"
  std::string totals;   // "Total Data Frames = %d" or "Total Dwell Frames = %d"
  std::string tag;      // "Tag = 0110"
};
struct PeriodMappingText {
  std::string cycles;                           // "Run contains %d cycles of periods"
  std::array<PeriodRowText, kMaxPeriods> rows;  // period p at index p - 1
};
PeriodMappingText DescribePeriods(const PeltaRun& run);

}  // namespace pelta
