/*
 * Supplies what the plot frame needs besides the series. It trims an autoscaled y span of
 * outlying, uncertain extremes and widens a span by a margin. It also splits x into
 * forward-running stretches and formats the run caption.
 */
#include "plot/plot_view.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "core/format.h"

namespace pelta {

std::optional<ValueSpan> AutoscaleValueSpan(std::vector<RangePoint> points) {
  std::erase_if(points, [](const RangePoint& p) { return !std::isfinite(p.y); });
  if (points.empty()) return std::nullopt;
  auto uncertainty = [](const RangePoint& p) {
    return std::isfinite(p.err) ? std::fabs(p.err) : std::numeric_limits<double>::infinity();
  };
  // Only a point much less certain than most can be doubtful: noise of even size sets the
  // range as it falls.
  std::vector<double> errors;
  for (const RangePoint& p : points)
    if (const double e = uncertainty(p); e > 0) errors.push_back(e);
  double doubtful = std::numeric_limits<double>::infinity();
  if (!errors.empty()) {
    const auto middle = errors.begin() + static_cast<long>(errors.size() / 2);
    std::nth_element(errors.begin(), middle, errors.end());
    // The threshold is three times the median positive error. With no positive errors it stays
    // infinite, so no end is ever dropped.
    doubtful = 3 * *middle;
  }
  std::sort(points.begin(), points.end(),
            [](const RangePoint& a, const RangePoint& b) { return a.y < b.y; });
  // For values 0, 1, 2, 100 with errors 0.1, 0.1, 0.1, 500, the median error is 0.1, so the
  // threshold is 0.3. The first half-range is 50, and error 500 exceeds both, so 100 goes. The
  // next half-range is 1, which 0.1 does not exceed, so the span is 0 to 2.
  std::size_t lo = 0, hi = points.size() - 1;
  while (lo < hi) {
    const double half = (points[hi].y - points[lo].y) / 2;
    const double eLo = uncertainty(points[lo]), eHi = uncertainty(points[hi]);
    const bool dropLo = eLo > half && eLo > doubtful, dropHi = eHi > half && eHi > doubtful;
    if (!dropLo && !dropHi) break;
    // Of two doubtful ends the less certain one goes first: the other may then be certain
    // enough within the smaller range.
    if (dropLo && (!dropHi || eLo >= eHi)) ++lo;
    else --hi;
  }
  // `lo` never passes `hi`, so at least one point always sets the span.
  return ValueSpan{points[lo].y, points[hi].y};
}

ValueSpan PaddedSpan(ValueSpan span, double fraction) {
  const double size = span.upper - span.lower;
  if (!(size > 0)) return {span.lower - 1, span.upper + 1};
  return {span.lower - size * fraction, span.upper + size * fraction};
}

std::vector<std::pair<std::size_t, std::size_t>> ForwardStretches(const std::vector<double>& x) {
  std::vector<std::pair<std::size_t, std::size_t>> out;
  std::size_t begin = 0;
  // The loop runs to `x.size()` inclusive to close the last stretch. x = 0, 1, 2, 0, 1 gives [0,3)
  // and [3,5); an empty x gives no stretches.
  for (std::size_t i = 1; i <= x.size(); ++i)
    if (i == x.size() || x[i] < x[i - 1]) {
      out.emplace_back(begin, i);
      begin = i;
    }
  return out;
}

std::string RunCaption(const std::string& runList, double temperatureK, double fieldG) {
  if (runList.empty()) return {};
  return "Run " + runList + ", " + Format(temperatureK < 1 ? "%.4f K" : "%.3f K", temperatureK) +
         ", " + Format("%.2f G", fieldG);
}

}  // namespace pelta
