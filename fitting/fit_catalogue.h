#pragma once
// The oscillation and relaxation functions a model component can use: the fixed
// catalogues (codes 0..5 and 0..8) followed by the functions of the user library.
#include <array>
#include <string>

namespace pelta {

class UserFunctionLibrary;

inline constexpr int kLastOscCode = 5;  // oscillation codes above this come from the library
inline constexpr int kLastRelCode = 8;  // relaxation codes above this come from the library

// What the component panel shows for one function.
struct FunctionInfo {
  std::string label;                       // "Rotation Freq"
  int paramCount = 0;                      // 0..3
  std::array<std::string, 3> paramLabels;  // "Freq", "Phase", ""
  std::array<std::string, 3> units;        // "MHz", "deg", ""
  std::array<std::string, 3> names;        // "C%1d Frequency": formats taking the component
  std::string help;                        // empty when the function has none
  std::array<bool, 3> bySize{};            // the function takes only the size |p| of it
  bool user = false;                       // from the library (shown highlighted)
};

// Catalogue entries; a code above the catalogue looks in `library` (which may be null).
// An unknown code gives an empty function named by its code.
FunctionInfo OscillationInfo(int code, const UserFunctionLibrary* library);
FunctionInfo RelaxationInfo(int code, const UserFunctionLibrary* library);

// Highest code the selectors allow: the catalogue plus the library's functions.
int MaxOscillationCode(const UserFunctionLibrary* library);
int MaxRelaxationCode(const UserFunctionLibrary* library);

}  // namespace pelta
