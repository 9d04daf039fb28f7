#pragma once
// printf-style formatting into std::string. The program's file lines and messages are
// given as C formats ("%8.2f", "%-.5g"); numbers are always written in the "C" locale.
#include <string>

namespace pelta {

std::string Format(const char* fmt, ...) __attribute__((format(printf, 1, 2)));

}  // namespace pelta
