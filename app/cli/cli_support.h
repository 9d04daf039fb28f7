#pragma once
// Pieces every pelta-cli command shares: how the core's messages reach the terminal, and a
// private temporary folder for the loader's copies.
#include <optional>
#include <ostream>
#include <string>

#include "cli.h"
#include "core/dialogs.h"
#include "core/errors.h"

namespace pelta::cli {

// A message as a sentence: "Unable to load data. Format error raised, with message : X"
// becomes "Unable to load data. X" (the windows keep the long form).
std::string PlainMessage(const std::string& message);

// Warnings and errors go to the error stream (as plain messages); information is dropped and every
// question is answered "no", so no default grouping of a data folder replaces the one asked for.
class StreamDialogs : public UnattendedDialogs {
public:
  explicit StreamDialogs(std::ostream& err) : err_(err) {}

protected:
  void report(const std::string& t) override { err_ << PlainMessage(t) << "\n"; }

private:
  std::ostream& err_;
};

// Reads a command's arguments with `parse`, which returns nullopt (after its own message)
// when they make no sense; a PeltaError it raises (a missing or malformed value) is written
// as "pelta-cli COMMAND: text" and gives nullopt too. A command answers nullopt with exit 2;
// main() adds the usage line, and answers --help from the command's registered help text.
template <class Parse>
auto ParseArguments(const std::string& command, const Args& args, std::ostream& err, Parse parse)
    -> decltype(parse(args, err)) {
  try {
    return parse(args, err);
  } catch (const PeltaError& e) {
    err << "pelta-cli " << command << ": " << e.what() << "\n";
    return std::nullopt;
  }
}

// SIGINT, SIGTERM and SIGHUP end the command as they would have, but first remove the
// temporary folders that are alive (PrivateTempFolder). The handler only writes the signal
// number into a pipe; a watching thread removes the folders and raises the signal again.
// Call once, before any other thread starts.
void InstallInterruptCleanup();

// A temporary folder of our own (mkdtemp: user-only rights, unpredictable name) under the
// user's cache folder + "Pelta/", else $TMPDIR or /tmp; removed with its contents at the end,
// or when a signal ends the command (InstallInterruptCleanup). path() is empty when no folder
// could be made.
class PrivateTempFolder {
public:
  PrivateTempFolder();
  ~PrivateTempFolder();
  PrivateTempFolder(const PrivateTempFolder&) = delete;
  PrivateTempFolder& operator=(const PrivateTempFolder&) = delete;
  const std::string& path() const { return path_; }

private:
  std::string path_;
};

}  // namespace pelta::cli
