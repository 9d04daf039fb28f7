// What the parent takes from the reader process: the result of a read, taken apart into the
// loader's staging run, the NeXus reader state and the logs. The child is our own code, but it
// runs the HDF libraries, which can damage its memory before it hands its result back. The
// first byte says whether the load carries a state and logs (bits 0 and 1).
#include "fuzz/fuzz_support.h"
#include "readers/log_series.h"
#include "readers/nexus.h"
#include "readers/reader_process.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1) return -1;
  pelta::NexusReaderState state;
  pelta::LogSeriesStore logs;
  pelta::ReaderOptions options;
  if (data[0] & 1) options.nexusState = &state;
  if (data[0] & 2) options.logSeries = &logs;
  const pelta::infoblock current{};
  pelta::ReaderTarget target(current, pelta::fuzz::Scratch());
  pelta::fuzz::Expect(
      [&] { pelta::TakeReadResult(pelta::ByteView(data + 1, size - 1), options, target); });
  return 0;
}
