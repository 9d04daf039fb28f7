// The reference command for `pelta-cli info`: copy a file into a fresh private temporary
// folder, read it once into memory, remove the copy.
#include <stdlib.h>

#include <cstdio>
#include <filesystem>

#include "readers/word_reader.h"

int main(int argc, char** argv) {
  if (argc != 2) return 2;
  namespace fs = std::filesystem;
  std::string dir = (fs::temp_directory_path() / "copy-read-XXXXXX").string();
  if (!::mkdtemp(dir.data())) return 1;
  const fs::path copy = fs::path(dir) / fs::path(argv[1]).filename();
  fs::copy_file(argv[1], copy);
  const pelta::Bytes bytes = pelta::ReadWholeFile(copy.string());
  fs::remove_all(dir);
  std::printf("%zu\n", bytes.size());
  return 0;
}
