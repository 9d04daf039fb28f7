#pragma once
// pelta.ini: a list of "key=value" lines with no sections or comments. Values are looked up
// by key (the first matching line wins; a missing key reads as empty). Lines with other keys,
// or with no "=" at all, stay in the list and are written back unchanged.
#include <string>
#include <string_view>
#include <vector>

namespace pelta {

class IniFile {
public:
  std::vector<std::string> lines;

  // The value of the first line whose name equals `key` (ASCII case-insensitive), or "".
  std::string value(std::string_view key) const;
  bool has(std::string_view key) const { return find(key) >= 0; }
  // Replaces the value on the key's first line or appends "key=value"; an empty value
  // removes that line.
  void setValue(std::string_view key, const std::string& value);

  // The whole list as text, one "\n"-terminated line each.
  std::string text() const;
  // Splits text into lines, accepting "\r\n" and a missing final line end.
  void setText(std::string_view text);

private:
  long find(std::string_view key) const;
};

// Files larger than this are refused as not being an initialisation file.
constexpr std::size_t kMaxIniFileBytes = 4u << 20;

// Reads `path` into `ini`. Returns "" on success or the reason the file could not be read;
// `ini` is left empty then.
std::string ReadIniFile(const std::string& path, IniFile& ini);

// Writes the list to `path` through a temporary file in the same folder that replaces the
// old file only once it is complete, so a failure while writing never leaves a truncated
// pelta.ini. Throws InOutError.
void WriteIniFile(const std::string& path, const IniFile& ini);

}  // namespace pelta
