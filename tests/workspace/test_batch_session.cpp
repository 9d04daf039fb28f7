// The Batch Fitting window's file names and captions.
#include <gtest/gtest.h>

#include "workspace/batch_session.h"

namespace pelta {
namespace {

// Each chosen name becomes a table name, and the log name comes from that table name:
// "/a/scan.v2.txt" loses only its last extension, giving "/a/scan.v2.dat", then "/a/scan.v2.bfit".
TEST(BatchSession, TableAndLogTakeTheirExtensions) {
  struct Case {
    const char* chosen;
    const char* table;
    const char* log;
  };
  const Case cases[] = {
      {"/a/scan", "/a/scan.dat", "/a/scan.bfit"},
      {"/a/scan.txt", "/a/scan.dat", "/a/scan.bfit"},
      {"/a/scan.dat", "/a/scan.dat", "/a/scan.bfit"},
      {"/a/scan.v2.txt", "/a/scan.v2.dat", "/a/scan.v2.bfit"},
      {"/a.b/scan", "/a.b/scan.dat", "/a.b/scan.bfit"},  // a dot in a folder is no extension
      {"scan", "scan.dat", "scan.bfit"},
  };
  for (const Case& c : cases) {
    const std::string table = BatchTableFileName(c.chosen);
    EXPECT_EQ(table, c.table) << c.chosen;
    EXPECT_EQ(BatchLogFileName(table), c.log) << c.chosen;
  }
}

TEST(BatchSession, CoAddCaptionCountsRuns) {
  // Zero takes the plural; only a count of 1 gives the singular "run".
  EXPECT_EQ(CoAddCaption(0), "+ 0 runs");
  EXPECT_EQ(CoAddCaption(1), "+ 1 run");
  EXPECT_EQ(CoAddCaption(20), "+ 20 runs");
}

}  // namespace
}  // namespace pelta
