/*
 * Reads and writes fit-table files and keeps a FitTable's file name and time stamp in step with
 * them. Each write goes through WriteTableFileAtomically, which builds the text and writes it to a
 * mkstemp file beside the target. It then flushes and renames that file over the target and
 * flushes the folder. SaveFitTable, SaveFitTableAs and LoadFitTable refresh FitTableStamp from
 * FileTime, and ChangedOnDisk compares the file's current time with that stamp. The sort and
 * append operations change the lines first and then save.
 */
#include "tables/fit_table_file.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include "core/errors.h"

namespace pelta {
namespace {

// "a/b.tab" gives "a", "b.tab" gives "." and "/b.tab" gives "/".
std::string FolderOfPath(const std::string& path) {
  const std::size_t slash = path.find_last_of('/');
  return slash == std::string::npos ? std::string(".")
                                    : (slash == 0 ? std::string("/") : path.substr(0, slash));
}

// This reads errno, so it must run before any other call that may change it.
std::string SystemError(const std::string& what, const std::string& path) {
  return what + " " + path + ": " + std::strerror(errno);
}

void WriteAll(int fd, const std::string& text, const std::string& path) {
  std::size_t done = 0;
  while (done < text.size()) {
    // Short writes are continued and EINTR is retried, while a zero-byte write counts as a failure
    // so the loop cannot spin.
    const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) throw InOutError(SystemError("cannot write", path));
    done += static_cast<std::size_t>(n);
  }
}

}  // namespace

TableLines ReadTableFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw InOutError(SystemError("cannot read", path));
  TableLines lines;
  std::string line;
  while (std::getline(in, line)) {
    // The stream is binary, so a CRLF line keeps its '\r' until it is removed here.
    if (!line.empty() && line.back() == '\r') line.pop_back();
    lines.push_back(std::move(line));
  }
  // Reaching end of file sets fail, not bad, so only a real read error throws.
  if (in.bad()) throw InOutError(SystemError("cannot read", path));
  return lines;
}

void WriteTableFileAtomically(const std::string& path, const TableLines& lines) {
  std::string text;
  for (const std::string& l : lines) text.append(l).push_back('\n');
  const std::string folder = FolderOfPath(path);
  // The temporary file sits in the target's folder, so the rename stays within one file system and
  // replaces the file in one step.
  std::string temp = path + ".XXXXXX";
  const int fd = ::mkstemp(temp.data());
  if (fd < 0) throw InOutError(SystemError("cannot write", path));
  try {
    WriteAll(fd, text, path);
    // The contents reach the disk before the name points at them.
    if (::fsync(fd) != 0) throw InOutError(SystemError("cannot write", path));
    // mkstemp makes the file private; a table is an ordinary document.
    ::fchmod(fd, 0644);
  } catch (...) {
    ::close(fd);
    ::unlink(temp.c_str());
    // The temporary file has already been removed and the target left untouched when the error is
    // rethrown.
    throw;
  }
  if (::close(fd) != 0 || ::rename(temp.c_str(), path.c_str()) != 0) {
    // The message is built before unlink has a chance to change errno.
    const std::string message = SystemError("cannot write", path);
    ::unlink(temp.c_str());
    throw InOutError(message);
  }
  // The rename itself reaches the disk with the folder's entry.
  const int dir = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY);
  if (dir >= 0) {
    ::fsync(dir);
    ::close(dir);
  }
}

std::filesystem::file_time_type FileTime(const std::string& path) {
  std::error_code ec;
  const auto t = std::filesystem::last_write_time(path, ec);
  return ec ? std::filesystem::file_time_type::min() : t;
}

bool SaveFitTable(FitTable& table) {
  if (table.FitTableFileName.empty()) return false;
  // While busy, this reports success without writing anything and leaves the stamp unchanged.
  if (table.FitTableBusy) return true;
  WriteTableFileAtomically(table.FitTableFileName, table.lines);
  // The stamp is taken after the write, so this program's own save does not show up as a change on
  // disk.
  table.FitTableStamp = FileTime(table.FitTableFileName);
  return true;
}

void SaveFitTableAs(FitTable& table, const std::string& path) {
  WriteTableFileAtomically(path, table.lines);
  table.FitTableFileName = path;
  table.FitTableStamp = FileTime(path);
}

void LoadFitTable(FitTable& table, const std::string& path) {
  // The time is taken before reading, so a write during the read is noticed later.
  const auto stamp = FileTime(path);
  // Reading into a local first leaves the table as it was when ReadTableFile throws.
  TableLines lines = ReadTableFile(path);
  table.lines = std::move(lines);
  table.FitTableFileName = path;
  table.FitTableStamp = stamp;
}

bool ChangedOnDisk(const FitTable& table) {
  if (table.FitTableBusy || table.FitTableFileName.empty()) return false;
  std::error_code ec;
  // A file removed since loading is not reported as changed.
  if (!std::filesystem::exists(table.FitTableFileName, ec)) return false;
  return FileTime(table.FitTableFileName) > table.FitTableStamp;
}

void SortFitTable(FitTable& table) {
  SortTableLines(table.lines, table.SortColumn, table.sortOrder);
  // SaveFitTable's result is not checked: without a file name, the sorted lines stay in memory
  // only.
  SaveFitTable(table);
}

void AppendAndSave(FitTable& table, const TableLines& added) {
  table.lines.insert(table.lines.end(), added.begin(), added.end());
  if (table.options.AutoSort) SortTableLines(table.lines, table.SortColumn, table.sortOrder);
  SaveFitTable(table);
}

}  // namespace pelta
