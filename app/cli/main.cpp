#include <clocale>
#include <iostream>

#include "cli.h"

namespace pelta::cli {

static std::vector<CommandEntry>& Registry() {
  static std::vector<CommandEntry> commands;
  return commands;
}

CliCommand::CliCommand(std::string name, std::string usage, CommandFn fn) {
  Registry().push_back({std::move(name), std::move(usage), std::move(fn)});
}

const std::vector<CommandEntry>& Commands() { return Registry(); }

}  // namespace pelta::cli

int main(int argc, char** argv) {
  std::setlocale(LC_ALL, "C");
  using namespace pelta::cli;
  Args args(argv + 1, argv + argc);
  if (!args.empty()) {
    for (const auto& c : Commands())
      if (c.name == args[0]) return c.fn(Args(args.begin() + 1, args.end()), std::cout, std::cerr);
  }
  std::cerr << "usage: pelta-cli COMMAND ...\n";
  for (const auto& c : Commands()) std::cerr << "  pelta-cli " << c.name << " " << c.usage << "\n";
  return 2;
}
