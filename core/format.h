#pragma once
// printf-style formatting into std::string. The program's file lines and messages are
// given as C formats ("%8.2f", "%-.5g"); numbers are always written in the "C" locale.
#include <string>

namespace pelta {

std::string Format(const char* fmt, ...) __attribute__((format(printf, 1, 2)));

// The local time now, written with a strftime format: "%Y-%m-%d" and "%H:%M:%S" give the date
// and time stamped on fit logs and table lines.
std::string NowText(const char* format);

}  // namespace pelta
