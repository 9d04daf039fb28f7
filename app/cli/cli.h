#pragma once
// pelta-cli: a headless front end on the computational libraries. Each subcommand lives in
// its own file and registers itself with a static CliCommand object.
#include <functional>
#include <iosfwd>
#include <string>
#include <vector>

namespace pelta::cli {

using Args = std::vector<std::string>;
using CommandFn = std::function<int(const Args& args, std::ostream& out, std::ostream& err)>;

// A command with help text has "--help" answered by main(): the usage line, then the text.
// Without it the command answers "--help" itself. Every command exits 2 on a wrong option.
struct CliCommand {
  CliCommand(std::string name, std::string usage, CommandFn fn, std::string help = {});
};

struct CommandEntry {
  std::string name;
  std::string usage;
  CommandFn fn;
  std::string help;
};
const std::vector<CommandEntry>& Commands();

}  // namespace pelta::cli
