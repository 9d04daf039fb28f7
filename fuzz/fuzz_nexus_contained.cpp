// NeXus files, read as the loader reads them: in a child process, so that faults of the
// HDF libraries end as refusals. What is checked here is the program's own side: the
// reader under the sanitizers in the child, the hand-back and its unpacking in the parent.
#include "fuzz/fuzz_support.h"
#include "readers/log_series.h"
#include "readers/nexus.h"
#include "readers/reader_process.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  pelta::NexusReaderState state;
  pelta::LogSeriesStore logs;
  pelta::ReaderOptions options;
  options.nexusState = &state;
  options.logSeries = &logs;
  options.deadTimeAutoLoad = true;
  pelta::fuzz::RunReaderOn(pelta::ReadNexusContained,
                           pelta::fuzz::WriteInput("input.nxs", data, size), options);
  return 0;
}
