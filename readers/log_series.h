#pragma once
// Sample-environment logs taken from a run file (temperature, field, zero-field compensation
// and an auxiliary log): the readings against time that the logbook averages and the log
// plot draws.
#include <string>
#include <vector>

namespace pelta {

// The logbook holds at most this many readings per log.
constexpr int kMaxLogReadings = 262143;

struct LogSeries {
  std::string name;         // block name in the file ("Temp_Sample", "temperature_log_1", ...)
  std::vector<float> time;  // seconds from the run start as stored
  std::vector<float> value;
  int storedReadings = 0;  // readings in the file before truncation

  bool empty() const { return value.empty(); }
  void clear() { *this = LogSeries{}; }
  float first() const { return value.empty() ? 0.0f : value.front(); }
  float last() const { return value.empty() ? 0.0f : value.back(); }
  double mean() const;
  double spread() const;  // population standard deviation; 0 for fewer than two readings
};

// The four log lists of the logbook plus the names of the log blocks the file offers.
struct LogSeriesStore {
  LogSeries temperature;                // TLOG
  LogSeries field;                      // BLOG
  LogSeries zeroField;                  // ZF compensation field
  LogSeries auxiliary;                  // Hall probe magnitude and other extra field readings
  std::vector<std::string> blockNames;  // at most 256 names of at most 128 characters

  void clear() { *this = LogSeriesStore{}; }
};

// Fills `series` from readings, truncating to kMaxLogReadings; returns the truncation
// message "The number of TLOG readings %d has been truncated to %d" or "".
std::string StoreReadings(LogSeries& series, const std::string& name,
                          const std::vector<double>& time, const std::vector<double>& value);

}  // namespace pelta
