#pragma once
// Small text helpers shared by every library: case, blanks at either end, case-blind ends,
// the file name of a path.
// ASCII only, like the run files' header fields.
#include <string>
#include <string_view>
#include <vector>

namespace pelta {

std::string Lower(std::string s);
std::string Upper(std::string s);
// Without the blanks at the start, the end, or both. Blanks are spaces unless `blanks` names
// others (tabs and carriage returns of text lines, the NULs that pad header fields).
std::string TrimLeft(std::string_view s, std::string_view blanks = " ");
std::string TrimRight(std::string_view s, std::string_view blanks = " ");
std::string Trim(std::string_view s, std::string_view blanks = " ");
// Spaces and the NULs that pad a header's text fields.
inline constexpr std::string_view kBlanksAndNuls{" \0", 2};
// A decimal digit 0..9, whatever the locale.
constexpr bool IsDigit(char c) { return c >= '0' && c <= '9'; }
// `text` ends with `tail`, ignoring the case of both.
bool EndsWithIgnoringCase(std::string_view text, std::string_view tail);
// The file name of a path: what follows its last "/" (the whole path when it has none).
std::string FileNameOf(std::string_view path);

// The numbers of a list such as "1-16", "1,3 5-8" or "8-5": items separated by blanks or
// commas, each a number or a range of two joined by "-" (both ends included, counted from
// the first end to the second). In the order written. An item that is neither is a
// ConvertError naming it; a range of more than a million numbers is a RangeError.
std::vector<long> ParseNumberList(std::string_view text);

}  // namespace pelta
