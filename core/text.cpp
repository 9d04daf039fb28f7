/*
 * Implements the ASCII text helpers and the number-list parser. Trim is TrimLeft followed by
 * TrimRight. ParseNumberList splits the text into items and reads each end through
 * ReadWholeNumber. It expands each range in order and throws on the first bad item.
 */
#include "core/text.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>

#include "core/errors.h"

namespace pelta {

namespace {
// The cast to unsigned char keeps bytes above 127 from reaching tolower as negative values, which
// the C library does not accept.
char LowerChar(char c) { return static_cast<char>(std::tolower(static_cast<unsigned char>(c))); }
}  // namespace

std::string Lower(std::string s) {
  std::transform(s.begin(), s.end(), s.begin(), LowerChar);
  return s;
}

std::string Upper(std::string s) {
  for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return s;
}

std::string TrimLeft(std::string_view s, std::string_view blanks) {
  const auto first = s.find_first_not_of(blanks);
  // A text that is empty or made only of blanks gives an empty string.
  return first == std::string_view::npos ? std::string() : std::string(s.substr(first));
}

std::string TrimRight(std::string_view s, std::string_view blanks) {
  const auto last = s.find_last_not_of(blanks);
  return last == std::string_view::npos ? std::string() : std::string(s.substr(0, last + 1));
}

std::string Trim(std::string_view s, std::string_view blanks) {
  return TrimRight(TrimLeft(s, blanks), blanks);
}

bool EndsWithIgnoringCase(std::string_view text, std::string_view tail) {
  if (tail.size() > text.size()) return false;
  return std::equal(tail.begin(), tail.end(), text.end() - static_cast<std::ptrdiff_t>(tail.size()),
                    [](char a, char b) { return LowerChar(a) == LowerChar(b); });
}

std::string FileNameOf(std::string_view path) {
  const auto slash = path.find_last_of('/');
  return std::string(slash == std::string_view::npos ? path : path.substr(slash + 1));
}

namespace {

// A whole item of digits, or nothing.
bool ReadWholeNumber(std::string_view digits, long& value) {
  // At most 9 digits, so the value stays below 10^9 and fits a 32-bit long. An empty end, as in
  // "3-", fails here.
  if (digits.empty() || digits.size() > 9) return false;
  value = 0;
  for (char c : digits) {
    if (!IsDigit(c)) return false;
    value = value * 10 + (c - '0');
  }
  return true;
}

}  // namespace

std::vector<long> ParseNumberList(std::string_view text) {
  std::vector<long> numbers;
  std::size_t i = 0;
  while (i < text.size()) {
    const std::size_t start = text.find_first_not_of(" \t,", i);
    if (start == std::string_view::npos) break;
    std::size_t end = text.find_first_of(" \t,", start);
    if (end == std::string_view::npos) end = text.size();
    const std::string_view item = text.substr(start, end - start);
    i = end;
    const std::size_t dash = item.find('-');
    long from = 0, to = 0;
    // For a single number, the comma expression copies from into to, making it a range of one.
    const bool ok = dash == std::string_view::npos
                        ? ReadWholeNumber(item, from) && (to = from, true)
                        : ReadWholeNumber(item.substr(0, dash), from) &&
                              ReadWholeNumber(item.substr(dash + 1), to);
    if (!ok && dash != std::string_view::npos) {
      // Name the end that is wrong: "'x' is not a valid number in the range 1-x".
      const std::string_view bad = ReadWholeNumber(item.substr(0, dash), from)
                                       ? item.substr(dash + 1)
                                       : item.substr(0, dash);
      throw ConvertError("'" + std::string(bad) + "' is not a valid number in the range " +
                         std::string(item));
    }
    if (!ok)
      throw ConvertError("'" + std::string(item) +
                         "' is not a valid number, nor a range such as 1-16");
    // The limit is on the span, not the count: 1-1000000 spans 999999 and yields a million
    // numbers, while 0-1000000 is refused.
    if (std::labs(to - from) >= 1000000)
      throw RangeError("The range " + std::string(item) + " holds more than a million numbers");
    const long step = to >= from ? 1 : -1;
    // The loop stops on reaching to rather than on a comparison, so it runs both ways: "8-5" gives
    // 8, 7, 6, 5.
    for (long v = from;; v += step) {
      numbers.push_back(v);
      if (v == to) break;
    }
  }
  return numbers;
}

}  // namespace pelta
