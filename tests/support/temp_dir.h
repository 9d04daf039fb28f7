#pragma once
// A private temporary folder for one test or benchmark: made with mkdtemp (user-only rights,
// unpredictable name) under the system temporary folder, removed with its contents at the end.
#include <string>

#include "core/bytes.h"

namespace pelta::test {

class TempDir {
public:
  explicit TempDir(const std::string& prefix = "pelta-test");
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  // The folder, ending in "/".
  const std::string& path() const { return path_; }
  std::string file(const std::string& name) const { return path_ + name; }
  // Writes `bytes` into the file `name` of the folder; returns its path.
  std::string write(const std::string& name, ByteView bytes) const;
  std::string write(const std::string& name, const std::string& text) const;

private:
  std::string path_;
};

}  // namespace pelta::test
