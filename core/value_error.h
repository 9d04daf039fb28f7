#pragma once
// A measured value written together with its error. The number of decimals follows the
// size of the error, so value and error always show the same last digit:
//   e > 10      -> 0 decimals
//   1 < e <= 10 -> 1 decimal
//   e <= 1      -> 1 + the number of multiplications by 10 that bring e to at least 1
// Every readout of the program (cursor, averages, log columns) uses this one rule.
#include <string>

namespace pelta {

// Decimals for an error e. An error that is zero, negative or not finite carries no
// digits of its own: it gets the 5 decimals of a plain readout.
int ErrorDecimals(double error);

struct ValueErrorText {
  std::string value;        // v with d decimals ("%.*f")
  std::string error;        // e with d decimals
  std::string errorDigits;  // the error text without leading zeros and decimal point
};
ValueErrorText FormatValueError(double value, double error);

// "%s+/-%s" and "%s +/- %s" of the value and error texts.
std::string PlusMinus(double value, double error);
std::string PlusMinusSpaced(double value, double error);
// Compact form: value text, "(", error digits, ")"; 4.2567 +/- 0.05 gives "4.257(50)".
std::string CompactValueError(double value, double error);

}  // namespace pelta
