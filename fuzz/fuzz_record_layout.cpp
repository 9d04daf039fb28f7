// Files whose header is the run header itself (PSI "1N" records, VMS records), KEK files and
// TRIUMF files. The first byte picks the extension, the next two the run number being loaded.
#include "fuzz/fuzz_support.h"
#include "readers/record_layout.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 3) return 0;
  pelta::ReaderOptions options;
  static const char* const extensions[] = {"dat", "tri", "kek", "msr"};
  options.fileExt = extensions[data[0] % 4];
  options.runNumber = data[1] | (data[2] << 8);
  options.kekPionPort = data[0] & 4;
  pelta::fuzz::RunReader(pelta::ReadRecordLayout, data + 3, size - 3, options);
  return 0;
}
