/*
 * Computes the mean and the population spread of a log's values, and fills a series from parallel
 * lists of times and readings. Lists of unequal length are cut to their common length and then to
 * kMaxLogReadings. When readings were dropped, a message is returned.
 */
#include "readers/log_series.h"

#include <algorithm>
#include <cmath>

#include "core/format.h"

namespace pelta {

double LogSeries::mean() const {
  if (value.empty()) return 0;
  double sum = 0;
  // The float readings are summed in a double.
  for (float v : value) sum += v;
  return sum / static_cast<double>(value.size());
}

double LogSeries::spread() const {
  if (value.size() < 2) return 0;
  double m = mean();
  double sum = 0;
  for (float v : value) sum += (v - m) * (v - m);
  // Divides by the count, not count minus one, so this is the population deviation that the header
  // promises.
  return std::sqrt(sum / static_cast<double>(value.size()));
}

std::string StoreReadings(LogSeries& series, const std::string& name,
                          const std::vector<double>& time, const std::vector<double>& value) {
  series.clear();
  series.name = name;
  // A log whose time and value lists differ in length keeps the common part.
  std::size_t n = std::min(time.size(), value.size());
  // storedReadings keeps the count before truncation, clamped to the int range: 300000 pairs give
  // storedReadings 300000, kept 262143 and the message.
  series.storedReadings = static_cast<int>(std::min<std::size_t>(n, 0x7fffffff));
  std::size_t kept = std::min<std::size_t>(n, kMaxLogReadings);
  // The double times and values are narrowed to float as they are stored.
  series.time.assign(time.begin(), time.begin() + static_cast<long>(kept));
  series.value.assign(value.begin(), value.begin() + static_cast<long>(kept));
  if (kept < n)
    return Format("The number of TLOG readings %d has been truncated to %d", series.storedReadings,
                  kMaxLogReadings);
  return "";
}

}  // namespace pelta
