#pragma once
// A run file opened as the program opens it: the loader with the grouping's load hooks (file
// time zeros, good ranges, default grouping), its copies in a private temporary folder.
#include <memory>
#include <string>

#include "core/run_record.h"
#include "grouping/grouping_state.h"

namespace pelta::test {

struct LoadedRun {
  std::unique_ptr<RunStore> runs = std::make_unique<RunStore>();
  std::unique_ptr<GroupingState> grouping = std::make_unique<GroupingState>();
  bool ok = false;
  std::string message;  // the loader's last message when it failed
};

LoadedRun LoadWithGrouping(const std::string& file);

}  // namespace pelta::test
