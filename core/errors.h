#pragma once
// Exceptions raised by the computational core. Each carries a class name so that
// the loader can report "Unable to load data. <class> error raised, with message : <text>".
#include <stdexcept>
#include <string>

namespace pelta {

class PeltaError : public std::runtime_error {
public:
  explicit PeltaError(const std::string& text) : std::runtime_error(text) {}
  // Short class name used in user messages ("Range", "Overflow", ...).
  virtual const char* className() const noexcept { return "Pelta"; }
};

#define PELTA_ERROR_CLASS(Name, Label)                                \
  class Name : public PeltaError {                                    \
  public:                                                             \
    using PeltaError::PeltaError;                                     \
    const char* className() const noexcept override { return Label; } \
  };

PELTA_ERROR_CLASS(RangeError, "Range")        // an index outside its fixed bounds
PELTA_ERROR_CLASS(OverflowError, "Overflow")  // a value that does not fit its type
PELTA_ERROR_CLASS(InOutError, "InOut")        // a file that cannot be read or written
PELTA_ERROR_CLASS(FormatError, "Format")      // file contents that do not follow their layout
PELTA_ERROR_CLASS(ConvertError, "Convert")    // text that is not a number

#undef PELTA_ERROR_CLASS

// The text every caller shows when a load or operation is stopped by an exception.
std::string DescribeError(const std::exception& e);
const char* ErrorClassName(const std::exception& e);

}  // namespace pelta
