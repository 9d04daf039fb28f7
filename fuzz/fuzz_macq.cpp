// The temporary files of the PSI run in progress ("macqA.tmp" in the data folder).
#include <fstream>

#include "fuzz/fuzz_support.h"
#include "readers/macq.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string& folder = pelta::fuzz::PrivateFolder();
  std::ofstream(folder + "macqA.tmp", std::ios::binary)
      .write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
  pelta::ReaderOptions options;
  options.muondir = folder;
  options.tempdir = folder + "copy-";
  pelta::fuzz::RunReader(pelta::ReadMacq, nullptr, 0, options);
  return 0;
}
