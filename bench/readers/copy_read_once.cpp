// The reference command for `pelta-cli info`: copy a file into a fresh private temporary
// folder, read it once into memory, remove the copy.
#include <cstdio>
#include <filesystem>

#include "readers/word_reader.h"
#include "tests/support/temp_dir.h"

int main(int argc, char** argv) {
  if (argc != 2) return 2;
  namespace fs = std::filesystem;
  std::size_t size = 0;
  {
    const pelta::test::TempDir dir("copy-read");
    const std::string copy = dir.file(fs::path(argv[1]).filename().string());
    fs::copy_file(argv[1], copy);
    size = pelta::ReadWholeFile(copy).size();
  }  // the folder and the copy are gone
  std::printf("%zu\n", size);
  return 0;
}
