/*
 * Reads, edits and writes the key=value lines of the initialisation file. A lookup finds the first
 * line whose text before "=" matches the key, ignoring ASCII case, and an edit touches only that
 * line. Writing goes through a temporary file that is renamed over the old one.
 */
#include "core/ini_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>

#include "core/errors.h"

namespace pelta {

namespace {

// Only A to Z are folded, so any other byte must match exactly.
bool SameName(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
    if (x != y) return false;
  }
  return true;
}

void WriteAll(int fd, const std::string& data, const std::string& path) {
  std::size_t done = 0;
  // write may take fewer bytes than asked, or be interrupted by EINTR before writing, so the loop
  // retries until all data is out.
  while (done < data.size()) {
    ssize_t n = ::write(fd, data.data() + done, data.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      throw InOutError("Unable to write " + path + ": " + std::strerror(errno));
    }
    done += static_cast<std::size_t>(n);
  }
}

}  // namespace

long IniFile::find(std::string_view key) const {
  for (std::size_t i = 0; i < lines.size(); ++i) {
    const std::string& line = lines[i];
    auto eq = line.find('=');
    // A line with no "=" never matches, and the key is compared only with the text before the
    // line's first "=".
    if (eq != std::string::npos && SameName(std::string_view(line).substr(0, eq), key))
      return static_cast<long>(i);
  }
  return -1;
}

std::string IniFile::value(std::string_view key) const {
  long i = find(key);
  if (i < 0) return {};
  const std::string& line = lines[static_cast<std::size_t>(i)];
  // Everything after the first "=" is the value, so "a=b=c" gives "b=c".
  return line.substr(line.find('=') + 1);
}

void IniFile::setValue(std::string_view key, const std::string& value) {
  long i = find(key);
  if (value.empty()) {
    if (i >= 0) lines.erase(lines.begin() + i);
    return;
  }
  // The key is stored with the caller's spelling, which replaces the spelling the line had.
  std::string line = std::string(key) + "=" + value;
  if (i >= 0) lines[static_cast<std::size_t>(i)] = std::move(line);
  else lines.push_back(std::move(line));
}

std::string IniFile::text() const {
  std::string out;
  for (const auto& line : lines) {
    out += line;
    out += '\n';
  }
  return out;
}

void IniFile::setText(std::string_view text) {
  lines.clear();
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find('\n', start);
    if (end == std::string_view::npos) end = text.size();
    std::string_view line = text.substr(start, end - start);
    // A CR before the LF is stripped. A final line with no LF is still kept, and text ending in LF
    // adds no empty line.
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    lines.emplace_back(line);
    start = end + 1;
  }
}

std::string ReadIniFile(const std::string& path, IniFile& ini) {
  ini.lines.clear();
  struct stat st {};
  // A missing file fails stat and is then reported by the open below, while an existing folder or
  // device is refused here.
  if (::stat(path.c_str(), &st) == 0 && !S_ISREG(st.st_mode)) return path + " is not a file";
  std::ifstream in(path, std::ios::binary);
  if (!in) return "Unable to read " + path + ": " + std::strerror(errno);
  in.seekg(0, std::ios::end);
  auto size = in.tellg();
  if (size < 0) return "Unable to read " + path;
  if (static_cast<std::size_t>(size) > kMaxIniFileBytes)
    return path + " is too large to be an initialisation file (" + std::to_string(size) + " bytes)";
  in.seekg(0);
  std::string data(static_cast<std::size_t>(size), '\0');
  if (!in.read(data.data(), size)) return "Unable to read " + path;
  ini.setText(data);
  return {};
}

void WriteIniFile(const std::string& path, const IniFile& ini) {
  std::string tmpl = path + ".XXXXXX";
  // The temporary file sits next to path, so the rename below stays within one folder and replaces
  // the old file in a single step.
  int fd = ::mkstemp(tmpl.data());
  if (fd < 0) throw InOutError("Unable to write " + path + ": " + std::strerror(errno));
  struct stat old {};
  // Keep the rights of the file being replaced; a new file is the user's own.
  ::fchmod(fd, ::stat(path.c_str(), &old) == 0 ? (old.st_mode & 07777) : 0600);
  try {
    WriteAll(fd, ini.text(), path);
    // fsync forces the contents to disk before the rename makes them the new file.
    if (::fsync(fd) != 0) throw InOutError("Unable to write " + path + ": " + std::strerror(errno));
  } catch (...) {
    ::close(fd);
    ::unlink(tmpl.c_str());
    throw;
  }
  ::close(fd);
  if (::rename(tmpl.c_str(), path.c_str()) != 0) {
    // errno is saved first because unlink may overwrite it.
    int err = errno;
    ::unlink(tmpl.c_str());
    throw InOutError("Unable to write " + path + ": " + std::strerror(err));
  }
}

}  // namespace pelta
