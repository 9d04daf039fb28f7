#pragma once
// The current fit table of the program: its lines, the file they belong to, and the
// modification time the lines are known to match. Every save replaces the file atomically
// (a temporary file beside it, flushed to disk, renamed over it), so a crash or a full disk
// never leaves a half-written table.
#include <filesystem>
#include <string>

#include "tables/fit_table.h"

namespace pelta {

// The menu options of the fit-table window that other parts of the program read.
struct FitTableOptions {
  bool Userunlabel = true;       // T from run label
  bool UseTLOG = false;          // T from average in the temperature log
  bool Bfromrunlabel1 = true;    // B from run label
  bool BfromaveinBLOG1 = false;  // B from average in the field log
  bool AutoloadB1 = false;
  bool IncludeAuxlogs = false;  // add the auxiliary log columns to appended lines
  bool AutoSort = false;        // sort after appending
};

struct FitTable {
  TableLines lines;
  std::string FitTableFileName;                     // empty: no file chosen yet
  std::filesystem::file_time_type FitTableStamp{};  // modification time the lines match
  bool FitTableBusy = false;                        // a dialog or bulk change is running
  int AverageColumn = 1;
  int SortColumn = 1;
  SortOrder sortOrder = SortOrder::kAscending;
  FitTableOptions options;
};

// Reads a table file ("\r\n" accepted). Throws InOutError when it cannot be read.
TableLines ReadTableFile(const std::string& path);
// Writes the lines ("\n" ends) through a temporary file in the same folder, fsync and rename.
// Throws InOutError; the previous file then stays as it was.
void WriteTableFileAtomically(const std::string& path, const TableLines& lines);

// Writes the lines to the table's file and takes the file's time as the stamp. Returns false
// (writing nothing) when there is no file name yet: the caller asks for one.
bool SaveFitTable(FitTable& table);
// Saves under a new name, which becomes the table's file.
void SaveFitTableAs(FitTable& table, const std::string& path);
// Loads a file as the current table; on failure the table keeps its lines and name.
void LoadFitTable(FitTable& table, const std::string& path);

// The file was written by someone else since the stamp (not while busy, not without a file).
bool ChangedOnDisk(const FitTable& table);
// The file's modification time; the minimum when it does not exist.
std::filesystem::file_time_type FileTime(const std::string& path);

// The operations that change many lines and then save, as the Tools menu runs them.
void SortFitTable(FitTable& table);  // by SortColumn in sortOrder, then save
void AppendAndSave(FitTable& table, const TableLines& added);  // plus auto-sort

}  // namespace pelta
