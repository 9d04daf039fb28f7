#include <csignal>
#include <clocale>
#include <iostream>
#include <streambuf>
#include <string_view>

#include "cli.h"
#include "cli_support.h"

namespace pelta::cli {

static std::vector<CommandEntry>& Registry() {
  static std::vector<CommandEntry> commands;
  return commands;
}

CliCommand::CliCommand(std::string name, std::string usage, CommandFn fn, std::string help) {
  Registry().push_back({std::move(name), std::move(usage), std::move(fn), std::move(help)});
}

const std::vector<CommandEntry>& Commands() { return Registry(); }

namespace {

// The error stream of a command: passes everything on to std::cerr and notes whether the
// command printed its usage, so that main() can add it after a wrong option.
class UsageWatch : public std::streambuf {
public:
  bool sawUsage() const { return matched_ == kMark.size(); }

protected:
  int overflow(int c) override {
    if (c == traits_type::eof()) return traits_type::not_eof(c);
    note(static_cast<char>(c));
    return std::cerr.rdbuf()->sputc(static_cast<char>(c));
  }
  std::streamsize xsputn(const char* s, std::streamsize n) override {
    for (std::streamsize i = 0; i < n; ++i) note(s[i]);
    return std::cerr.rdbuf()->sputn(s, n);
  }

private:
  void note(char c) {
    if (matched_ == kMark.size()) return;
    matched_ = c == kMark[matched_] ? matched_ + 1 : (c == kMark[0] ? 1 : 0);
  }
  static constexpr std::string_view kMark = "usage: ";
  std::size_t matched_ = 0;
};

bool IsHelp(const std::string& a) { return a == "--help" || a == "-h"; }

void PrintCommands(std::ostream& s) {
  s << "usage: pelta-cli COMMAND [OPTION...]\n"
       "       pelta-cli COMMAND --help   options of one command\n"
       "commands:\n";
  for (const auto& c : Commands()) s << "  pelta-cli " << c.name << " " << c.usage << "\n";
}

int RunCommand(const CommandEntry& c, const Args& args) {
  if (!c.help.empty())
    for (const auto& a : args)
      if (IsHelp(a)) {
        std::cout << "usage: pelta-cli " << c.name << " " << c.usage << "\n" << c.help;
        if (c.help.back() != '\n') std::cout << "\n";
        return 0;
      }
  UsageWatch watch;
  std::ostream err(&watch);
  const int status = c.fn(args, std::cout, err);
  if (status == 2 && !watch.sawUsage())
    err << "usage: pelta-cli " << c.name << " " << c.usage << "\n";
  return status;
}

}  // namespace
}  // namespace pelta::cli

int main(int argc, char** argv) {
  std::setlocale(LC_ALL, "C");
  // A reader that goes away (a pipe into head) makes writes fail instead of killing the
  // process, so every command still unwinds and removes its temporary folder.
  std::signal(SIGPIPE, SIG_IGN);
  using namespace pelta::cli;
  // Ctrl-C or a kill ends the command without leaving its temporary folders behind.
  InstallInterruptCleanup();
  Args args(argv + 1, argv + argc);
  if (!args.empty() && (IsHelp(args[0]) || args[0] == "help")) {
    if (args.size() > 1)
      for (const auto& c : Commands())
        if (c.name == args[1]) return RunCommand(c, {"--help"});
    PrintCommands(std::cout);
    return 0;
  }
  if (!args.empty()) {
    for (const auto& c : Commands())
      if (c.name == args[0]) {
        const int status = RunCommand(c, Args(args.begin() + 1, args.end()));
        std::cout.flush();
        return std::cout ? status : (status ? status : 1);  // output lost: not a success
      }
    std::cerr << "pelta-cli: unknown command " << args[0] << "\n";
  }
  PrintCommands(std::cerr);
  return 2;
}
