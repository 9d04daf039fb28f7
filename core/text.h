#pragma once
// Small text helpers shared by every library: case, blanks at either end, case-blind ends,
// the file name of a path.
// ASCII only, like the run files' header fields.
#include <string>
#include <string_view>

namespace pelta {

std::string Lower(std::string s);
std::string Upper(std::string s);
// Without the blanks (spaces only) at the start, the end, or both.
std::string TrimLeft(std::string_view s);
std::string TrimRight(std::string_view s);
std::string Trim(std::string_view s);
// `text` ends with `tail`, ignoring the case of both.
bool EndsWithIgnoringCase(std::string_view text, std::string_view tail);
// The file name of a path: what follows its last "/" (the whole path when it has none).
std::string FileNameOf(std::string_view path);

}  // namespace pelta
