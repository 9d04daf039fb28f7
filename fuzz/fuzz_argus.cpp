// ARGUS, CHRONUS and SLOWMU binary files; the first byte picks the instrument and the
// detector-mapping choice.
#include "fuzz/fuzz_support.h"
#include "readers/argus_chronus.h"
#include "readers/nexus.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1) return 0;
  static const char* const prefixes[] = {"/data/argus", "/data/chronus", "/data/slowmu"};
  pelta::NexusReaderState state;
  pelta::ReaderOptions options;
  options.runPrefix = prefixes[data[0] % 3];
  options.mapping.itemIndex = (data[0] >> 2) % 8;
  options.nexusState = &state;
  pelta::fuzz::RunReader(pelta::ReadArgusChronus, data + 1, size - 1, options);
  return 0;
}
