// NeXus files, read as the loader reads them: in a child process, so that faults of the
// HDF libraries end as refusals. What is checked here is the program's own side: the
// reader under the sanitizers in the child, the hand-back and its unpacking in the parent.
#include "fuzz/nexus_input.h"
#include "readers/reader_process.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  pelta::fuzz::ReadNexusInput(pelta::ReadNexusContained, data, size);
  return 0;
}
