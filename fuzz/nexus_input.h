#pragma once
// A NeXus reader on the fuzz input, with the state, logs and settings the loader passes.
#include "fuzz/fuzz_support.h"
#include "readers/log_series.h"
#include "readers/nexus.h"

namespace pelta::fuzz {

template <class Reader>
void ReadNexusInput(Reader&& reader, const std::uint8_t* data, std::size_t size) {
  NexusReaderState state;
  LogSeriesStore logs;
  ReaderOptions options;
  options.nexusState = &state;
  options.logSeries = &logs;
  options.deadTimeAutoLoad = true;
  RunReaderOn(reader, WriteInput("input.nxs", data, size), options);
}

}  // namespace pelta::fuzz
