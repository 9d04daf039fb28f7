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

struct CliCommand {
  CliCommand(std::string name, std::string usage, CommandFn fn);
};

struct CommandEntry {
  std::string name;
  std::string usage;
  CommandFn fn;
};
const std::vector<CommandEntry>& Commands();

}  // namespace pelta::cli
