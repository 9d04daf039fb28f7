#pragma once
// A NeXus reader on the fuzz input, with the state, logs and settings the loader passes.
#include <cstdio>
#include <string>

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
  // A name of its own for every input: the HDF4 library keeps the record of a file it failed
  // to open, and hands that broken record back when a file of the same name is opened again,
  // so one damaged input would make every later one fail to open.
  static unsigned long count = 0;
  const std::string path = WriteInput("input-" + std::to_string(++count) + ".nxs", data, size);
  RunReaderOn(reader, path, options);
  std::remove(path.c_str());
}

}  // namespace pelta::fuzz
