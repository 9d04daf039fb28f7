/*
 * Formats printf-style text into strings and stamps the local time.
 */
#include "core/format.h"

#include <cstdarg>
#include <cstdio>
#include <ctime>

namespace pelta {

std::string Format(const char* fmt, ...) {
  char small[256];
  va_list args;
  va_start(args, fmt);
  va_list copy;
  // The first vsnprintf consumes args, so a copy is kept for a possible second pass.
  va_copy(copy, args);
  // The first pass uses a 256-byte stack buffer and returns the full length needed, so a
  // 300-character result gives n = 300 and takes the second pass.
  int n = std::vsnprintf(small, sizeof small, fmt, args);
  va_end(args);
  if (n < 0) {
    va_end(copy);
    return {};
  }
  if (static_cast<size_t>(n) < sizeof small) {
    va_end(copy);
    return std::string(small, static_cast<size_t>(n));
  }
  std::string out(static_cast<size_t>(n), '\0');
  std::vsnprintf(out.data(), out.size() + 1, fmt, copy);
  va_end(copy);
  return out;
}

std::string NowText(const char* format) {
  const std::time_t t = std::time(nullptr);
  std::tm tm{};
  localtime_r(&t, &tm);  // batches stamp their lines from worker threads
  char text[64];
  std::strftime(text, sizeof text, format, &tm);
  return text;
}

}  // namespace pelta
