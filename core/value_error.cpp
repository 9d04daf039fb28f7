/*
 * FormatValueError picks the decimals once from the error through ErrorDecimals and prints both
 * numbers with them. The three string forms differ only in how they join the resulting texts.
 */
#include "core/value_error.h"

#include <algorithm>
#include <cmath>

#include "core/format.h"

namespace pelta {

namespace {
constexpr int kDecimalsWithoutError = 5;
constexpr int kMaxDecimals = 30;  // an error of 1e-30 and below shows no more digits
}  // namespace

int ErrorDecimals(double error) {
  if (!std::isfinite(error) || error <= 0) return kDecimalsWithoutError;
  if (error > 10) return 0;
  if (error > 1) return 1;
  int multiplications = 0;
  double e = error;
  // Example: 0.05 becomes 0.5 and then 5, two multiplications, which gives 3 decimals. The cap
  // limits the result to 30 decimals.
  while (e < 1 && multiplications < kMaxDecimals - 1) {
    e *= 10;
    ++multiplications;
  }
  return 1 + multiplications;
}

ValueErrorText FormatValueError(double value, double error) {
  const int d = ErrorDecimals(error);
  ValueErrorText t;
  t.value = Format("%.*f", d, value);
  t.error = Format("%.*f", d, error);
  std::string digits = t.error;
  digits.erase(std::remove(digits.begin(), digits.end(), '.'), digits.end());
  const auto firstDigit = digits.find_first_not_of('0');
  // An error that prints as all zeros gives "0".
  t.errorDigits = firstDigit == std::string::npos ? std::string("0") : digits.substr(firstDigit);
  return t;
}

std::string PlusMinus(double value, double error) {
  auto t = FormatValueError(value, error);
  return t.value + "+/-" + t.error;
}

std::string PlusMinusSpaced(double value, double error) {
  auto t = FormatValueError(value, error);
  return t.value + " +/- " + t.error;
}

std::string CompactValueError(double value, double error) {
  auto t = FormatValueError(value, error);
  return t.value + "(" + t.errorDigits + ")";
}

}  // namespace pelta
