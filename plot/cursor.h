#pragma once
// What the status line under the plot says about the point under the cursor, and the
// fit-table line made from it.
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace pelta {

// The point of a series nearest to x (index from 0); -1 for an empty series.
long NearestPoint(std::span<const double> x, double at);

// "[%d] X: %.7g  Y: ..." for point `index` (from 0); the error form when err != 0 and the
// fit value when a fit curve is shown.
std::string CursorReadout(long index, double x, double y, double err, std::optional<double> fit);

// Frequencies of a muoniated radical with hyperfine constant A (MHz) at field B (G).
struct RadicalPair {
  double f1, f2;
};
RadicalPair RadicalFrequencies(double A, double fieldG);
std::string RadicalFrequencyReadout(double A, double fieldG);

// Partner frequency of ν in the radical spectrum at field B.
double RadicalPartner(double nu, double fieldG);
// Partners of +x and -x, the series values there, the hyperfine constants they imply and
// their correlation with the cursor value y.
std::string RadicalMatchReadout(double x, double y, double fieldG, std::span<const double> xs,
                                std::span<const double> ys);

// Least-squares parabola through points p-1, p, p+1 (from 0): the vertex position and
// height; nullopt when p lies within two points of either end, the equations are singular,
// the parabola opens upwards or the vertex leaves the span of points p-2..p+2.
struct ParabolaPeak {
  double x, height;
};
std::optional<ParabolaPeak> FitParabolaPeak(std::span<const double> x, std::span<const double> y,
                                            long p);
std::string PeakfitReadout(const ParabolaPeak& peak);

// Mean of the y values whose x lies in [xmin, xmax], with the error
// √(Σy² − n·ȳ²)/n; nullopt when no point lies in the range.
struct YAverage {
  double mean, error;
  long points;
};
std::optional<YAverage> AverageInRange(std::span<const double> x, std::span<const double> y,
                                       double xmin, double xmax);
std::string YAverageReadout(const YAverage& a);

// "Add to fit table" line for the cursor point.
struct FitTableCursorLine {
  int run = 0;
  double fieldG = 0, temperatureK = 0;
  std::vector<double> extraColumns;  // the fit table's two extra values, when in use
  double x = 0, y = 0, err = 0;
};
std::string FitTableLineForCursor(const FitTableCursorLine& p);

// The fit-log lines printed "with Details": each block from "Variable parameter starting
// values:" up to the next "Fitted parameter values:" is left out; a block with no such end
// is printed after all.
std::vector<std::string> FitLogLinesForPrint(const std::vector<std::string>& log);

}  // namespace pelta
