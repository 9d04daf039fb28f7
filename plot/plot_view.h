#pragma once
// What the plot's frame shows beside the series: the y range chosen by autoscaling and the
// caption that names the run.
#include <optional>
#include <string>
#include <vector>

namespace pelta {

// A drawn value with its error (0 for a fit curve or a series without errors).
struct RangePoint {
  double y = 0, err = 0;
};

struct ValueSpan {
  double lower = 0, upper = 0;
};

// The y range that autoscaling gives a set of points: it is taken from the values, not from
// their error bars, and an extreme point whose error bar is longer than half the range it
// would set, and over three times the median error, is left out, again and again, so that a
// nearly empty bin (100 +/- 1000 % at the end of a pulsed-source run) does not squash the
// rest of the plot. Non-finite values are
// left out; a non-finite error counts as unbounded. nullopt when no value is finite.
std::optional<ValueSpan> AutoscaleValueSpan(std::vector<RangePoint> points);

// The same span widened by `fraction` of its size on either side; a span of zero size is
// widened to one unit either side of its value.
ValueSpan PaddedSpan(ValueSpan span, double fraction);

// The stretches [begin, end) of a series over which x runs forwards: the runs of a
// multiple-run data set follow one another, each starting again near t = 0, and each is
// drawn as a line of its own.
std::vector<std::pair<std::size_t, std::size_t>> ForwardStretches(const std::vector<double>& x);

// "Run 101, 5.000 K, 100.00 G": the run list of the main window, the temperature (4 decimals
// below 1 K) and the field; co-added runs get their event-weighted means. Empty before a run
// is loaded (empty run list).
std::string RunCaption(const std::string& runList, double temperatureK, double fieldG);

}  // namespace pelta
