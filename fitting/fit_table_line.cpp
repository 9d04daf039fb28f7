/*
 * Builds the lines "Add to fit table" appends: the five-line header block of an empty table, then
 * one data line per run. FirstParameterColumn counts the fixed columns (run, chi-square, field,
 * temperature, laser, device) and the auxiliary ones. AddAuxAndParams uses that count to number
 * the auxiliary columns and then two columns per parameter, value and error. FitTableDataLine
 * picks its fixed columns by the same layout flags as the header, so the values sit under their
 * numbers. Each parameter pair comes from TableValueError at 19 characters.
 */
#include "fitting/fit_table_line.h"

#include <algorithm>

#include "core/format.h"
#include "fitting/fit_log.h"

namespace pelta {
namespace {

// One value–error pair and one parameter heading both take 19 characters, so headings and values
// stay aligned.
constexpr std::size_t kPairWidth = 19;

// Parameter names are cut to 9 characters in the heading.
std::string ParamHeading(const std::string& name) {
  // A name cut to 9 characters plus " (Err)" is at most 15 characters; "%-17.17s" pads it to 17,
  // and the two blanks bring it to 19. For example, "Asymmetry1" becomes "Asymmetry (Err)"
  // followed by four blanks.
  const std::string shortName = name.size() > 9 ? name.substr(0, 9) : name;
  return Format("%-17.17s  ", (shortName + " (Err)").c_str());
}

void AddAuxAndParams(std::string& names, std::string& numbers, const FitTableLayout& l,
                     const std::vector<std::string>& params) {
  // Numbering starts just before the auxiliary columns. For a plain single fit with one auxiliary
  // log, FirstParameterColumn is 6, so column starts at 4. The auxiliary column becomes (5) and
  // the first parameter takes (6) and (7).
  int column = FirstParameterColumn(l) - 1 - static_cast<int>(l.auxNames.size());
  for (std::size_t a = 0; a < l.auxNames.size() && a < 2; ++a) {
    names += Format(" %-.12s  ", l.auxNames[a].c_str());
    numbers += Format(a == 0 ? " (%2d)        " : "(%2d)        ", ++column);
  }
  for (const std::string& p : params) {
    names += ParamHeading(p);
    numbers += Format("(%2d)  (%2d)         ", column + 1, column + 2);
    column += 2;
  }
}

}  // namespace

std::string TableValueError(double value, double error) {
  // DigitsFor chooses between significant digits, fixed decimals, or no error at all. A result
  // longer than 19 characters is not cut here; FitTableDataLine decides what to do with it.
  const ValueErrorDigits d = DigitsFor(value, error);
  std::string s;
  switch (d.form) {
    case ValueErrorDigits::kSignificant:
      s = Format(" %.*g %.2g ", d.digits, value, error);
      break;
    case ValueErrorDigits::kDecimals:
      s = Format(" %.*f %.*f ", d.digits, value, d.digits, error);
      break;
    case ValueErrorDigits::kNoError:
      s = Format(" %.4f 0 ", value);
      break;
  }
  if (s.size() < kPairWidth) s.resize(kPairWidth, ' ');
  return s;
}

int FirstParameterColumn(const FitTableLayout& l) {
  // A multi-run fit that is not a batch has no run column. It has 2 fixed columns (chi-square and
  // temperature) for a field sequence, or 3 with the field.
  int fixed = 4 + (l.laser ? 1 : 0) + (l.device ? 1 : 0);  // run, chi-square, field, temperature
  if (!l.laser && !l.device && l.multiRun && l.coAddRuns < 0) fixed = l.fieldSequence ? 2 : 3;
  return fixed + static_cast<int>(std::min<std::size_t>(l.auxNames.size(), 2)) + 1;
}

std::vector<std::string> FitTableHeader(const FitTableLayout& l,
                                        const std::vector<std::string>& params) {
  std::string names, numbers;
  const char* dn = l.deviceName.c_str();
  const char* du = l.deviceUnit.c_str();
  if (l.coAddRuns >= 0) {
    // In batch fits, "%*s" with an empty string widens the run column by 5 blanks per co-added
    // run, in both the numbers line and the names line.
    const int w = 5 * l.coAddRuns;
    if (l.laser && l.device) {
      names = Format("! Run %*s Chi^2  Field    Temp    Laser(mJ) %7s(%4s) ", w, "", dn, du);
      numbers = Format("! (1) %*s  (2)    (3)      (4)     (5)           (6)      ", w, "");
    } else if (l.laser) {
      names = Format("! Run %*s Chi^2  Field    Temp    Laser(mJ)  ", w, "");
      numbers = Format("! (1) %*s  (2)    (3)      (4)     (5)       ", w, "");
    } else if (l.device) {
      names = Format("! Run %*s Chi^2  Field    Temp %7s(%4s) ", w, "", dn, du);
      numbers = Format("! (1) %*s  (2)    (3)      (4)     (5)       ", w, "");
    } else {
      names = Format("! Run %*s Chi^2  Field    Temp     ", w, "");
      numbers = Format("! (1) %*s  (2)    (3)      (4)     ", w, "");
    }
  } else if (l.laser && l.device) {
    names = Format("! Run   Chi^2  Field    Temp    Laser(mJ) %7s(%4s) ", dn, du);
    numbers = "! (1)   (2)    (3)      (4)     (5)           (6)       ";
  } else if (l.laser) {
    names = "! Run   Chi^2  Field    Temp    Laser(mJ)  ";
    numbers = "! (1)   (2)    (3)      (4)     (5)        ";
  } else if (l.device) {
    names = Format("! Run   Chi^2  Field    Temp %7s(%4s) ", dn, du);
    numbers = "! (1)   (2)    (3)      (4)     (5)        ";
  } else if (l.multiRun && l.fieldSequence) {  // multi-run tables have no run column
    names = "! Chi^2 Temp    ";
    numbers = "! (1)   (2)     ";
  } else if (l.multiRun) {
    names = "! Chi^2 Field  Temp    ";
    numbers = "! (1)   (2)    (3)     ";
  } else {
    names = "! Run   Chi^2  Field    Temp    ";
    numbers = "! (1)   (2)    (3)      (4)     ";
  }
  AddAuxAndParams(names, numbers, l, params);
  return {"!", numbers, "!", names, "!"};
}

std::string FitTableDataLine(const FitTableLayout& l, const FitTableValues& v) {
  const char* run = v.run.c_str();
  std::string line;
  if (l.laser && l.device) {
    line = Format("%s %6.3f %7.2f %8.3f %6.3f %8.2f   ", run, v.chiPerDof, v.field, v.temperature,
                  v.laser, v.device);
  } else if (l.laser) {
    line = Format("%s %6.3f %7.2f %8.3f %6.3f     ", run, v.chiPerDof, v.field, v.temperature,
                  v.laser);
  } else if (l.device) {
    line =
        Format("%s %6.3f %7.2f %8.3f %8.2f   ", run, v.chiPerDof, v.field, v.temperature, v.device);
  } else if (l.multiRun && l.coAddRuns < 0) {
    line = l.fieldSequence ? Format("%6.3f %8.3f ", v.chiPerDof, v.temperature)
                           : Format("%6.3f %7.2f %8.3f ", v.chiPerDof, v.field, v.temperature);
  } else {
    line = Format("%s %6.3f %7.2f %8.3f ", run, v.chiPerDof, v.field, v.temperature);
  }
  // An auxiliary value missing from v.aux is written as 0, so the parameter columns after it do
  // not shift.
  for (std::size_t a = 0; a < l.auxNames.size() && a < 2; ++a)
    line += Format("  %8.2f  ", a < v.aux.size() ? v.aux[a] : 0.0);
  // Each pair takes its first 18 characters and a blank; a longer pair is written whole
  // (it ends with a blank), since cutting it would lose digits of the error.
  for (const auto& p : v.params) {
    const std::string pair = TableValueError(p.value, p.error);
    line += pair.size() <= kPairWidth ? pair.substr(0, kPairWidth - 1) + " " : pair;
  }
  return line;
}

std::string RunTextFromDisplay(const std::string& runDisplay) {
  // The run text starts at index 13. A display of 13 characters or fewer gives an empty text.
  return runDisplay.size() > 13 ? runDisplay.substr(13) : std::string();
}

std::vector<std::string> AddToFitTableLines(bool tableEmpty, const FitTableLayout& layout,
                                            const std::vector<std::string>& parameterNames,
                                            FitTableValues values) {
  std::vector<std::string> out;
  if (tableEmpty) out = FitTableHeader(layout, parameterNames);
  // A run text with "+" or "-" is kept in full as a comment line. The data line carries "000000"
  // in place of the run.
  if (values.run.find_first_of("+-") != std::string::npos) {
    out.push_back("! " + values.run);
    values.run = "000000";
  }
  out.push_back(FitTableDataLine(layout, values));
  return out;
}

}  // namespace pelta
