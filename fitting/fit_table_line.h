#pragma once
// The lines a fit adds to the fit table: the header block of an empty table (column numbers
// and names) and one data line per fitted run with chi-square per degree of freedom, field,
// temperature, optional laser, device and auxiliary-log columns, and every listed parameter
// with its error.
#include <string>
#include <vector>

namespace pelta {

// Which columns the table has besides run, chi-square, field and temperature.
struct FitTableLayout {
  bool laser = false;   // laser energy (mJ) from the laser log
  bool device = false;  // a device setting read from the run comment
  std::string deviceName, deviceUnit;
  bool multiRun = false;       // a multi-run fit: no run column
  bool fieldSequence = false;  // ... of a longitudinal-field sequence: no field column either
  std::vector<std::string> auxNames;  // non-empty auxiliary log names, at most two
  int coAddRuns = -1;  // batch fits: runs co-added to each (widens the run column); -1 single fit
};

// Value and error as the table writes them: " %.*g %.2g " or " %.*f %.*f ", padded with
// blanks to 19 characters. A pair without error keeps its two columns (value with 4
// decimals and "0"), so the columns after it are not shifted.
std::string TableValueError(double value, double error);

// The five comment lines "!", numbers, "!", names, "!" for the listed parameters.
std::vector<std::string> FitTableHeader(const FitTableLayout& layout,
                                        const std::vector<std::string>& parameterNames);
// The column of the first parameter value.
int FirstParameterColumn(const FitTableLayout& layout);

struct FitTableValues {
  std::string run;  // the run text (from the run display's 14th character on)
  double chiPerDof = 0.0, field = 0.0, temperature = 0.0, laser = 0.0, device = 0.0;
  std::vector<double> aux;  // one per auxiliary log name
  struct Param {
    double value = 0.0, error = 0.0;
  };
  std::vector<Param> params;
};
std::string FitTableDataLine(const FitTableLayout& layout, const FitTableValues& values);

// The run text of the main window's run display ("Run number  : 100+101"): its 14th
// character on.
std::string RunTextFromDisplay(const std::string& runDisplay);

// What "Add to fit table" appends to a table of `existingLines` lines: the header block when
// it is empty; for co-added or subtracted runs ("+" or "-" in the run text) the comment
// "! " + run text, with the run field "000000"; then the data line.
std::vector<std::string> AddToFitTableLines(bool tableEmpty, const FitTableLayout& layout,
                                            const std::vector<std::string>& parameterNames,
                                            FitTableValues values);

}  // namespace pelta
