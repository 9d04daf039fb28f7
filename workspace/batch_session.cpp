/*
 * Derives the Batch Fitting window's table name, log name and co-add caption; the table and log
 * names both go through one helper that swaps or adds an extension.
 */
#include "workspace/batch_session.h"

#include "core/format.h"

namespace pelta {
namespace {

std::string ReplaceExtension(const std::string& path, const char* ext) {
  const std::size_t slash = path.find_last_of('/');
  const std::size_t dot = path.find_last_of('.');
  // A dot before the last slash belongs to a folder, so "a.b/run" becomes "a.b/run.dat", while
  // "a.b/run.txt" becomes "a.b/run.dat".
  if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return path + ext;
  return path.substr(0, dot) + ext;
}

}  // namespace

std::string BatchTableFileName(const std::string& chosen) {
  return ReplaceExtension(chosen, ".dat");
}

std::string BatchLogFileName(const std::string& table) { return ReplaceExtension(table, ".bfit"); }

std::string CoAddCaption(int runs) { return runs == 1 ? "+ 1 run" : Format("+ %d runs", runs); }

}  // namespace pelta
