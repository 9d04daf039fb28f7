#pragma once
// A fit table: plain text, one fitted run (or group of co-added runs) per line. Lines that
// begin with "!" are comments; a data line is a list of words separated by any mix of blanks,
// commas and tabs, column n being the n-th word. Column 1 is the run number.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace pelta {

using TableLines = std::vector<std::string>;

// The n-th word (from 1) of a line read as a number: the longest leading part of the word
// that reads as a decimal number, 0 when there is none or when the line has fewer words.
double ColumnValue(std::string_view line, int column);

// A comment line begins with "!".
bool IsCommentLine(std::string_view line);
// A data line holds a word and does not begin with "!" (blank lines are neither).
bool IsDataLine(std::string_view line);

// The zero-padding factor of a frequency-spectrum table ("... with %d times zero padding")
// from the comment lines at its top; 1 without one.
int ZeroPaddingFactor(const TableLines& lines);

// Column average over the data lines: the mean and the spread of the values (population
// standard deviation), with the decimals that show them.
struct ColumnAverageResult {
  int count = 0;
  double average = 0.0, error = 0.0;
  int decimals = 0;
  std::string columnText, averageText, errorText;  // "Column %d", "Average = %.*f", "Error = %.*f"
};
ColumnAverageResult AverageColumnValues(const TableLines& lines, int column);
// Decimals of an average with its spread; never negative (a spread far above the average
// shows the whole number).
int AverageDecimalsFor(double average, double error);

enum class SortOrder { kAscending, kDescending };
// Shell's diminishing-increment sort of every line (comments included) by the value of the
// column; lines with equal keys are never exchanged with each other.
void SortTableLines(TableLines& lines, int column, SortOrder order);

// Table lines without comments and blank lines.
TableLines DataLines(const TableLines& lines);

// The differential of an ALC field scan (columns run, field, 3, 4, amplitude, its error):
// one line per pair of neighbouring lines whose field rises by less than the threshold (a
// larger step starts a new scan), sorted by field.
TableLines DifferentialAlc(const TableLines& lines, double newScanStep = 1000.0);

// Linear interpolation of a column and its error onto the ordinate grid w*j, from
// trunc(x_first/w) to trunc(x_last/w); lines sorted by the ordinate first.
struct ResampleColumns {
  int x = 1, y = 2, error = 3;
};
TableLines ResampleTable(const TableLines& lines, ResampleColumns columns, double binSize);

// The run numbers of the data lines, rounded, as "a, b, c"; empty without data lines.
std::string RunSequenceText(const TableLines& lines);

// The part of a table file name after the last "/" and before the first "." that follows.
std::string TableBaseName(const std::string& fileName);

}  // namespace pelta
