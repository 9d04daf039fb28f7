#pragma once
// Pieces every pelta-cli command shares: how the core's messages reach the terminal, and a
// private temporary folder for the loader's copies.
#include <optional>
#include <ostream>
#include <string>

#include "core/dialogs.h"

namespace pelta::cli {

// Warnings and errors go to the error stream; information is dropped and every question is
// answered "no", so no default grouping of a data folder replaces the one asked for.
class StreamDialogs : public Dialogs {
public:
  explicit StreamDialogs(std::ostream& err) : err_(err) {}
  void inform(const std::string&) override {}
  void warn(const std::string& t) override { err_ << t << "\n"; }
  void error(const std::string& t) override { err_ << t << "\n"; }
  bool askYesNo(const std::string&) override { return false; }
  std::optional<std::string> chooseFile(const std::string&, const std::string&, const std::string&,
                                        bool) override {
    return std::nullopt;
  }
  std::optional<std::string> chooseFolder(const std::string&, const std::string&) override {
    return std::nullopt;
  }
  std::optional<std::string> askText(const std::string&, const std::string&,
                                     const std::string&) override {
    return std::nullopt;
  }

private:
  std::ostream& err_;
};

// A temporary folder of our own (mkdtemp: user-only rights, unpredictable name) under the
// user's cache folder + "Pelta/", else $TMPDIR or /tmp; removed with its contents at the end.
// path() is empty when no folder could be made.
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
