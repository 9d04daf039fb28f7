/*
 * Builds an argument vector, spawns the program under a one-variable environment with its standard
 * output and error redirected into files in the given folder, waits for it, then reads both files
 * back and parses the output's key lines.
 */
#include "tests/support/cli_runner.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>

namespace pelta::test {

std::string ReadWholeFile(const std::string& path) {
  std::ifstream f(path);
  std::stringstream s;
  s << f.rdbuf();
  return s.str();
}

std::map<std::string, std::string> KeyLines(const std::string& text) {
  std::map<std::string, std::string> keys;
  std::istringstream lines(text);
  for (std::string line; std::getline(lines, line);) {
    // A line whose only colon ends it, like "Runs:", gives an empty value; the empty check keeps
    // size() − 1 from wrapping.
    const auto colon = line.find(": ");
    // The first ": " splits the line: "Chi: 1.2: x" gives key Chi and value "1.2: x"; a later line
    // with the same key overwrites it.
    if (colon != std::string::npos) keys[line.substr(0, colon)] = line.substr(colon + 2);
    else if (!line.empty() && line.find(':') == line.size() - 1)
      keys[line.substr(0, line.size() - 1)] = "";
  }
  return keys;
}

CliResult RunCli(const std::string& program, const std::vector<std::string>& args,
                 const std::string& folder) {
  std::vector<std::string> argStrings{program};
  argStrings.insert(argStrings.end(), args.begin(), args.end());
  std::vector<char*> argv;
  // These pointers point into argStrings, which must stay unchanged until the spawn.
  for (auto& a : argStrings) argv.push_back(a.data());
  argv.push_back(nullptr);
  std::error_code ec;
  std::filesystem::create_directories(folder + "cache", ec);
  std::string cache = "XDG_CACHE_HOME=" + folder + "cache";
  // posix_spawn takes argv[0] as the path without searching PATH, so program must name the file
  // itself.
  char* envp[] = {cache.data(), nullptr};
  const std::string out = folder + "out.txt", err = folder + "err.txt";
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, out.c_str(),
                                   O_WRONLY | O_CREAT | O_TRUNC, 0600);
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, err.c_str(),
                                   O_WRONLY | O_CREAT | O_TRUNC, 0600);
  CliResult r;
  pid_t pid = 0;
  if (posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), envp) == 0) {
    int status = 0;
    waitpid(pid, &status, 0);
    // A child ended by a signal reports -1, as does a failed spawn, which leaves status at its
    // default.
    r.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }
  posix_spawn_file_actions_destroy(&actions);
  r.out = ReadWholeFile(out);
  r.err = ReadWholeFile(err);
  r.keys = KeyLines(r.out);
  return r;
}

}  // namespace pelta::test
