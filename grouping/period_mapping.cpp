/*
 * Maps the periods of a multi-period run onto red, green or ignored roles and derives the frame
 * totals and fractions used to weight event counts. Period data is read only through
 * PeriodBookkeeping, so a two-state run gives no names, zero frames and no dwell periods.
 * MapPeriods and SetPeriodRole change roles and then always recompute the sums and set the mapping
 * active; ParsePeriodRoles sets roles only, so SumFrames runs on the next MapPeriods or
 * SetPeriodRole call.
 */
#include "grouping/period_mapping.h"

#include <algorithm>
#include <sstream>

#include "core/errors.h"
#include "core/format.h"
#include "core/text.h"

namespace pelta {

namespace {

// A two-state run keeps no period bookkeeping (what perioddata holds then is left from an
// earlier run): its two periods are data periods without frame counts.
const perioddata* PeriodBookkeeping(const PeltaRun& run) {
  return HasPeriodCounts(run) ? &run.periods : nullptr;
}

std::int32_t Frames(const PeltaRun& run, int p) {
  const perioddata* pd = PeriodBookkeeping(run);
  // With no bookkeeping every period has 0 frames, which sends SumFrames to its 0.5/0.5 branch.
  return pd ? pd->frames[p] : 0;
}

void SumFrames(RedGreenSettings& rg, const PeltaRun& run) {
  rg.totalDataFrames = rg.redFrames = rg.greenFrames = 0;
  const int shown = PeriodRowsShown(run);
  for (int p = 1; p <= shown; ++p) {
    // Ignored data periods still count in the total. With red 300, green 100 and ignored 100
    // frames, the total is 500, giving red 0.6 and green 0.2.
    if (IsDwellPeriod(run, p)) continue;
    const std::int64_t frames = Frames(run, p);
    rg.totalDataFrames += frames;
    if (rg.periodRole[p] == prRed) rg.redFrames += frames;
    if (rg.periodRole[p] == prGreen) rg.greenFrames += frames;
  }
  if (rg.totalDataFrames > 0) {
    rg.redFraction = static_cast<double>(rg.redFrames) / static_cast<double>(rg.totalDataFrames);
    rg.greenFraction =
        static_cast<double>(rg.greenFrames) / static_cast<double>(rg.totalDataFrames);
  } else {
    rg.redFraction = rg.greenFraction = 0.5;
  }
}

}  // namespace

std::string TagDigits(std::int32_t tag) {
  int digits = 0;
  for (int bit = 3, place = 1000; bit >= 0; --bit, place /= 10)
    if (tag & (1 << bit)) digits += place;
  return Format("%4.4d", digits);
}

int PeriodRowsShown(const PeltaRun& run) {
  const perioddata* pd = PeriodBookkeeping(run);
  // A run without bookkeeping reports 2 states, which the lower bound raises to 3 rows.
  return std::clamp(pd ? pd->switch_states : 2, 3, kMaxPeriods);
}

bool IsDwellPeriod(const PeltaRun& run, int p) {
  const perioddata* pd = PeriodBookkeeping(run);
  return pd && pd->mode[p] == kPeriodModeDwell;
}

void MapPeriods(RedGreenSettings& rg, const PeltaRun& run) {
  const int shown = PeriodRowsShown(run);
  for (int p = 1; p <= shown; ++p) {
    if (IsDwellPeriod(run, p)) {
      rg.periodRole[p] = prIgnore;
    } else if (!rg.redDefaultGiven) {
      rg.periodRole[p] = prRed;
      rg.redDefaultGiven = true;
    } else if (!rg.greenDefaultGiven) {
      rg.periodRole[p] = prGreen;
      rg.greenDefaultGiven = true;
    }
  }
  SumFrames(rg, run);
  rg.periodMappingActive = true;
}

void SetPeriodRole(RedGreenSettings& rg, const PeltaRun& run, int p, PeriodRole role) {
  rg.periodRole[p] = IsDwellPeriod(run, p) ? prIgnore : role;
  SumFrames(rg, run);
  rg.periodMappingActive = true;
}

void ParsePeriodRoles(RedGreenSettings& rg, const std::string& text) {
  std::istringstream in(text);
  int p = 0;
  // Roles are built in a local table, so a ConvertError leaves rg unchanged. Periods beyond the
  // words given default to prIgnore, and matching ignores case.
  BoundedArray<PeriodRole, 1, kMaxPeriods> roles{};
  for (std::string word; in >> word;) {
    if (++p > kMaxPeriods)
      throw ConvertError(Format("more than %d periods in \"%s\"", kMaxPeriods, text.c_str()));
    word = Lower(word);
    if (word == "r" || word == "red") roles[p] = prRed;
    else if (word == "g" || word == "green") roles[p] = prGreen;
    else if (word == "i" || word == "ignore") roles[p] = prIgnore;
    else throw ConvertError("'" + word + "' is not R, G or I");
  }
  if (p == 0) throw ConvertError("no period roles in \"" + text + "\"");
  rg.periodRole = roles;
  rg.redDefaultGiven = rg.greenDefaultGiven = true;
}

PeriodMappingText DescribePeriods(const PeltaRun& run) {
  const perioddata* pd = PeriodBookkeeping(run);
  PeriodMappingText t;
  const std::int32_t cycles = pd ? pd->cycles : 0;
  t.cycles = cycles >= 1 ? Format("Run contains %d cycles of periods", cycles)
                         : "Run contains # cycles of periods";
  const int shown = PeriodRowsShown(run);
  // Every row up to kMaxPeriods is filled, and `shown` tells the window which to display. Without
  // bookkeeping, names are empty, frames read 0 and the tag reads "0000".
  for (int p = 1; p <= kMaxPeriods; ++p) {
    PeriodRowText& row = t.rows[static_cast<std::size_t>(p - 1)];
    row.shown = p <= shown;
    row.dwell = IsDwellPeriod(run, p);
    row.caption = Format("Period %d : ", p) + (pd ? pd->names[p] : std::string());
    row.frames = Format("Frames = %d", pd ? pd->seqframes[p] : 0);
    row.totals =
        Format(row.dwell ? "Total Dwell Frames = %d" : "Total Data Frames = %d", Frames(run, p));
    row.tag = "Tag = " + TagDigits(pd ? pd->tag[p] : 0);
  }
  return t;
}

}  // namespace pelta
