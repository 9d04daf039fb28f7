#pragma once
// The rules of the Batch Fitting window: the choices it holds and the names and captions it
// derives from them.
#include <string>

#include "workspace/batch_runs.h"

namespace pelta {

// The file a batch's table is written to: the chosen name with ".dat" in place of its
// extension (or added when it has none; a dot in a folder name is no extension).
std::string BatchTableFileName(const std::string& chosen);
// The batch log beside the table: "<table>.bfit".
std::string BatchLogFileName(const std::string& table);
// The caption after the co-add count: "+ 1 run", "+ 3 runs".
std::string CoAddCaption(int runs);

}  // namespace pelta
