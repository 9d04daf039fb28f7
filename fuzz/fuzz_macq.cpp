// The temporary files of the PSI run in progress ("macqA.tmp" in the data folder).
#include "fuzz/fuzz_support.h"
#include "readers/macq.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string& folder = pelta::fuzz::PrivateFolder();
  pelta::fuzz::WriteInput("macqA.tmp", data, size);
  pelta::ReaderOptions options;
  options.muondir = folder;
  options.tempdir = folder + "copy-";
  pelta::fuzz::RunReaderOn(pelta::ReadMacq, folder + "macqA.tmp", options);
  return 0;
}
