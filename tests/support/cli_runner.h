#pragma once
// Running pelta-cli as scripts do: a child process with a private cache folder (where the
// command makes its temporary folder), its output and error streams caught in files.
#include <map>
#include <string>
#include <vector>

namespace pelta::test {

struct CliResult {
  int status = -1;  // exit status; -1 when the program did not exit normally
  std::string out, err;
  std::map<std::string, std::string> keys;  // "key: value" (and "key:") lines of out, last wins
};

// Runs `program` with `args` and no environment but XDG_CACHE_HOME=`folder` + "cache"
// (created when missing); out and err pass through files in `folder` (ending in "/").
CliResult RunCli(const std::string& program, const std::vector<std::string>& args,
                 const std::string& folder);

// The "key: value" and "key:" lines of a text.
std::map<std::string, std::string> KeyLines(const std::string& text);

std::string ReadWholeFile(const std::string& path);

}  // namespace pelta::test
