/*
 * Reads and reshapes fit tables held as lines of text. ColumnValue splits a line into words at
 * blanks, commas, tabs and carriage returns and reads the leading number of the chosen word. The
 * other functions build on it, selecting data lines with IsDataLine and reading keys or values
 * with ColumnValue. SortTableLines reorders lines in place by one column, while DifferentialAlc
 * and ResampleTable build new lines from the data. The remaining helpers derive column averages,
 * the zero-padding factor, run lists and base names.
 */
#include "tables/fit_table.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdlib>

#include "core/errors.h"
#include "core/format.h"

namespace pelta {
namespace {

bool IsSeparator(char c) { return c == ' ' || c == ',' || c == '\t' || c == '\r'; }
bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// Length of the longest leading part of `w` that reads as a decimal number (0 for none).
std::size_t NumberPrefix(std::string_view w) {
  // Examples: "12.5e3x" gives 7, "-.5" gives 3, and "1e" gives 1 because an exponent needs a
  // digit; a lone sign or point gives 0.
  std::size_t i = 0;
  if (i < w.size() && (w[i] == '+' || w[i] == '-')) ++i;
  std::size_t digits = 0;
  while (i < w.size() && IsDigit(w[i])) ++i, ++digits;
  if (i < w.size() && w[i] == '.') {
    ++i;
    while (i < w.size() && IsDigit(w[i])) ++i, ++digits;
  }
  if (digits == 0) return 0;
  if (i < w.size() && (w[i] == 'e' || w[i] == 'E')) {
    std::size_t j = i + 1;
    if (j < w.size() && (w[j] == '+' || w[j] == '-')) ++j;
    if (j < w.size() && IsDigit(w[j])) {
      while (j < w.size() && IsDigit(w[j])) ++j;
      i = j;
    }
  }
  return i;
}

double ReadNumber(std::string_view w) {
  const std::size_t n = NumberPrefix(w);
  if (n == 0) return 0.0;
  std::string_view text = w.substr(0, n);
  const bool negative = text.front() == '-';
  // from_chars does not accept a leading '+', so the sign is stripped here and restored
  // afterwards.
  if (text.front() == '+' || text.front() == '-') text.remove_prefix(1);
  double v = 0.0;
  // from_chars ignores the locale, as a table file's numbers must.
  const auto r = std::from_chars(text.data(), text.data() + text.size(), v);
  // An out-of-range read becomes HUGE_VAL, carrying the sign of the text.
  if (r.ec == std::errc::result_out_of_range) v = HUGE_VAL;
  return negative ? -v : v;
}

bool StartsWithAfterBlanks(std::string_view line, char c) {
  const std::size_t p = line.find_first_not_of(' ');
  return p != std::string_view::npos && line[p] == c;
}

}  // namespace

// A run of separators counts as one, so column 2 of "12,, 3.5\t7" is 3.5; a column of 0 or below
// never matches and gives 0.
double ColumnValue(std::string_view line, int column) {
  int n = 0;
  std::size_t i = 0;
  while (i < line.size()) {
    while (i < line.size() && IsSeparator(line[i])) ++i;
    if (i >= line.size()) break;
    std::size_t end = i;
    while (end < line.size() && !IsSeparator(line[end])) ++end;
    if (++n == column) return ReadNumber(line.substr(i, end - i));
    i = end;
  }
  return 0.0;
}

bool IsCommentLine(std::string_view line) { return !line.empty() && line.front() == '!'; }

bool IsDataLine(std::string_view line) {
  if (IsCommentLine(line)) return false;
  // A line made only of blanks, commas, tabs or carriage returns is not a data line.
  return std::any_of(line.begin(), line.end(), [](char c) { return !IsSeparator(c); });
}

int ZeroPaddingFactor(const TableLines& lines) {
  static constexpr std::string_view kMark = "times zero";
  for (const std::string& line : lines) {
    // Only the comment lines at the top are searched; the first line that is not a comment ends
    // the search.
    if (!IsCommentLine(line)) break;
    const std::size_t p = line.find(kMark);
    if (p == std::string::npos || p < 3) continue;
    // The factor is the two characters that begin three before the words.
    const std::string two = line.substr(p - 3, 2);
    const int factor = std::atoi(two.c_str());
    return factor > 0 ? factor : 1;
  }
  return 1;
}

int AverageDecimalsFor(double average, double error) {
  if (!(error > 0.0) || !std::isfinite(error)) return 0;
  // For a spread above 1, the decimals come from the difference of the integer parts of the two
  // logarithms: an average of 1234.5 with an error of 23 gives 3 − 1 + 1 = 3.
  if (error > 1.0) {
    const double la = average != 0.0 ? std::trunc(std::log10(std::fabs(average))) : 0.0;
    return std::max(0, static_cast<int>(la - std::trunc(std::log10(error)) + 1.0));
  }
  // For a spread below 1, there is one decimal per factor of ten needed to reach 1, plus one more:
  // 0.023 needs two factors, so 3 decimals.
  int n = 0;
  for (double e = error; e < 1.0 && n < 15; e *= 10.0) ++n;
  return 1 + n;
}

ColumnAverageResult AverageColumnValues(const TableLines& lines, int column) {
  ColumnAverageResult r;
  double sum = 0.0, sum2 = 0.0;
  for (const std::string& line : lines) {
    const std::string_view s = line;
    // Lines of only spaces, and lines whose first non-space character is "!", are skipped; any
    // other line counts, reading as 0 when it lacks the column.
    if (s.find_first_not_of(' ') == std::string_view::npos || StartsWithAfterBlanks(s, '!'))
      continue;
    const double x = ColumnValue(s, column);
    ++r.count;
    sum += x;
    sum2 += x * x;
  }
  if (r.count > 0) {
    r.average = sum / r.count;
    // This is the population variance; a negative result from rounding gives an error of 0.
    const double var = sum2 / r.count - r.average * r.average;
    r.error = var > 0.0 ? std::sqrt(var) : 0.0;
  }
  r.decimals = AverageDecimalsFor(r.average, r.error);
  r.columnText = Format("Column %d", column);
  r.averageText = Format("Average = %.*f", r.decimals, r.average);
  r.errorText = Format("Error = %.*f", r.decimals, r.error);
  return r;
}

void SortTableLines(TableLines& lines, int column, SortOrder order) {
  const long n = static_cast<long>(lines.size());
  if (n < 2) return;
  // Descending order negates the keys, so one ascending comparison serves both orders.
  const double sign = order == SortOrder::kDescending ? -1.0 : 1.0;
  std::vector<double> key(static_cast<std::size_t>(n) + 1);  // 1-based like the lines below
  for (long k = 1; k <= n; ++k) key[k] = sign * ColumnValue(lines[k - 1], column);
  // The number of passes is trunc(log2 n); the small addition stops exact powers of two from
  // rounding down. Halving n that many times leaves a final gap of 1, an insertion pass that
  // completes the sort; for n = 7 the gaps are 3 and 1.
  const long passes =
      static_cast<long>(std::trunc(std::log(static_cast<double>(n)) * 1.442695022 + 0.00001));
  long m = n;
  for (long pass = 0; pass < passes; ++pass) {
    m /= 2;
    for (long j = 1; j <= n - m; ++j) {
      // The strict > stops at equal keys, so lines with equal keys never pass each other.
      for (long i = j; i >= 1 && key[i] > key[i + m]; i -= m) {
        std::swap(key[i], key[i + m]);
        std::swap(lines[i - 1], lines[i + m - 1]);
      }
    }
  }
}

TableLines DataLines(const TableLines& lines) {
  TableLines out;
  for (const std::string& l : lines)
    if (IsDataLine(l)) out.push_back(l);
  return out;
}

TableLines DifferentialAlc(const TableLines& lines, double newScanStep) {
  const TableLines data = DataLines(lines);
  TableLines out;
  // Only neighbouring data lines are paired, after comments and blank lines have been dropped.
  for (std::size_t i = 0; i + 1 < data.size(); ++i) {
    const std::string& a = data[i];
    const std::string& b = data[i + 1];
    const double dB = ColumnValue(b, 2) - ColumnValue(a, 2);
    // A fall in field, or a rise of newScanStep or more, starts a new scan and produces no line.
    if (!(dB > 0.0 && dB < newScanStep)) continue;
    const double ea = ColumnValue(a, 6), eb = ColumnValue(b, 6);
    // The amplitude slope is per 1000 field units: amplitudes 2.0 and 2.5 at fields 100 and 105
    // give 0.5·1000/5 = 100. The two errors add in quadrature over the same step.
    out.push_back(Format(
        "%8.1f %7.2f %8.3f %8.3f %7.3f %7.3f", (ColumnValue(a, 1) + ColumnValue(b, 1)) / 2,
        (ColumnValue(a, 2) + ColumnValue(b, 2)) / 2, (ColumnValue(a, 3) + ColumnValue(b, 3)) / 2,
        (ColumnValue(a, 4) + ColumnValue(b, 4)) / 2,
        (ColumnValue(b, 5) - ColumnValue(a, 5)) * 1000.0 / dB,
        std::sqrt(ea * ea + eb * eb) * 1000.0 / dB));
  }
  // The output is sorted by its own column 2, the mean field of each pair.
  SortTableLines(out, 2, SortOrder::kAscending);
  return out;
}

TableLines ResampleTable(const TableLines& lines, ResampleColumns c, double w) {
  if (!(w > 0.0) || !std::isfinite(w)) throw RangeError(Format("bin size %g is not positive", w));
  TableLines sorted = lines;
  // Sorting runs before the data lines are picked out, so comment lines move too but are then
  // dropped.
  SortTableLines(sorted, c.x, SortOrder::kAscending);
  const TableLines data = DataLines(sorted);
  TableLines out;
  const std::size_t n = data.size();
  if (n == 0) return out;
  std::vector<double> x(n), y(n), e(n);
  for (std::size_t k = 0; k < n; ++k) {
    x[k] = ColumnValue(data[k], c.x);
    y[k] = ColumnValue(data[k], c.y);
    e[k] = ColumnValue(data[k], c.error);
  }
  // The grid runs from trunc(x_first/w) to trunc(x_last/w): x = 0.3, 1.7, 2.2 with w = 1 gives
  // grid points 0, 1 and 2.
  const long first = static_cast<long>(std::trunc(x.front() / w));
  const long last = static_cast<long>(std::trunc(x.back() / w));
  std::size_t i = 0;
  for (long j = first; j <= last; ++j) {
    const double xj = w * static_cast<double>(j);
    while (i + 1 < n && xj > x[i + 1]) ++i;
    double f = 0.0;  // one line, or two lines at the same ordinate: take the first
    // When xj lies below x[0], as 0 lies below 0.3, f is negative and the value is extrapolated
    // from the first two lines.
    if (i + 1 < n && x[i + 1] != x[i]) f = (xj - x[i]) / (x[i + 1] - x[i]);
    // i1 stays inside the data when i is the last line.
    const std::size_t i1 = std::min(i + 1, n - 1);
    out.push_back(
        Format("%8g %8g %8g", xj, (1 - f) * y[i] + f * y[i1], (1 - f) * e[i] + f * e[i1]));
  }
  return out;
}

std::string RunSequenceText(const TableLines& lines) {
  std::string text;
  for (const std::string& l : lines) {
    if (!IsDataLine(l)) continue;
    const long run = std::lround(std::nearbyint(ColumnValue(l, 1)));
    text += text.empty() ? Format("%ld", run) : Format(", %ld", run);
  }
  return text;
}

// "/data/scan.v2.tab" gives "scan"; a name without "/" is used whole.
std::string TableBaseName(const std::string& fileName) {
  const std::size_t slash = fileName.find_last_of('/');
  std::string name = slash == std::string::npos ? fileName : fileName.substr(slash + 1);
  const std::size_t dot = name.find('.');
  return dot == std::string::npos ? name : name.substr(0, dot);
}

}  // namespace pelta
