/*
 * Exercises the grouping model: which histograms form which named group, and the values saved with
 * it. The tests cover the defaults of a fresh GroupingState, default and adapted groupings, and
 * group-count choices and names. They also cover the editable group table and exclusion lists, and
 * the .mgp save and load with its .exclude companion file. Loading goes through the confirming
 * dialog path and through bad or unknown files. The last tests handle detector maps, the time-zero
 * and good-range rules, the T0 search, and the CHRONUS transverse option. Failing calls are
 * checked to leave the block equal to its earlier copy.
 */
#include <gtest/gtest.h>

#include <filesystem>

#include "core/dialogs.h"
#include "grouping/grouping_model.h"
#include "grouping/grouping_pass.h"
#include "grouping_fixtures.h"

namespace pelta {
namespace {

using test::TempDir;

// The names stop after 38: "Hist 1" and "Hist38" are set, and entry 39 is empty.
TEST(GroupingModel, ResetGivesTwoGroupsOfSixteenHistograms) {
  auto gs = std::make_unique<GroupingState>();
  const auto& b = gs->block;
  EXPECT_EQ(b.ngroups, 2);
  EXPECT_EQ(b.nhist, 32);
  EXPECT_EQ(b.bunch, 5);
  EXPECT_FLOAT_EQ(b.bin0, 0.08f);
  EXPECT_FLOAT_EQ(b.bin10, 0.25f);
  EXPECT_TRUE(b.usefilevalues);
  EXPECT_TRUE(b.kekpiport);
  EXPECT_EQ(b.grpname[1], "Hist 1");
  EXPECT_EQ(b.grpname[38], "Hist38");
  EXPECT_EQ(b.grpname[39], "");
  EXPECT_EQ(b.grpcount[2], 16);
  EXPECT_EQ(b.members[2][1], 17);
  EXPECT_EQ(gs->histToGroup[32], 2);
  EXPECT_FALSE(gs->modified);
}

TEST(GroupingModel, DefaultGroupingLeavesTheRemainderUngrouped) {
  groupingblock b;
  b.nhist = 32;
  // 32 / 3 gives 10 histograms per group, so histograms 31 and 32 belong to no group and group 4
  // stays empty.
  DefaultGrouping(b, 3);
  EXPECT_EQ(b.grpcount[1], 10);
  EXPECT_EQ(b.members[1][1], 1);
  EXPECT_EQ(b.members[3][10], 30);
  EXPECT_EQ(b.grpcount[4], 0);
}

TEST(GroupingModel, RunChangeAdaptsHistogramAndGroupCounts) {
  auto gs = std::make_unique<GroupingState>();
  // The call returns false when the histogram count is unchanged and true when it adapts. With 8
  // histograms, each of the two groups holds four, so group 2 ends at 8.
  EXPECT_FALSE(AdaptToRun(*gs, 32));
  EXPECT_TRUE(AdaptToRun(*gs, 8));
  EXPECT_EQ(gs->block.nhist, 8);
  EXPECT_EQ(gs->block.members[2][4], 8);
  gs->block.ngroups = 6;
  // Six groups cannot outnumber four histograms, so they are cut to four groups of one histogram
  // each.
  EXPECT_TRUE(AdaptToRun(*gs, 4));
  EXPECT_EQ(gs->block.ngroups, 4);
  EXPECT_EQ(gs->block.grpcount[4], 1);
  // A grouping that names a histogram beyond the run is replaced by the default one.
  gs->block.ngroups = 2;
  // Histogram 9 does not exist in a four-histogram run.
  gs->block.members[1][1] = 9;
  AdaptToRun(*gs, 4);
  EXPECT_EQ(gs->block.members[1][1], 1);
}

TEST(GroupingModel, GroupCountChoices) {
  // With true, only powers of two up to the histogram count are offered. With false, every count
  // from 1 to 4 is offered.
  EXPECT_EQ(GroupCountChoices(64, true), (std::vector<int>{1, 2, 4, 8, 16, 32, 64}));
  EXPECT_EQ(GroupCountChoices(4, false), (std::vector<int>{1, 2, 3, 4}));
}

TEST(GroupingModel, ChoosingGroupsRenamesThem) {
  auto gs = std::make_unique<GroupingState>();
  gs->block.nhist = 8;
  gs->pulsedSource = true;
  // On a pulsed source the groups are renamed "GroupN " with a trailing space, and the state is
  // marked modified.
  ChooseGroupCount(*gs, 4, 8);
  EXPECT_EQ(gs->block.grpname[3], "Group3 ");
  EXPECT_TRUE(gs->modified);
  gs->pulsedSource = false;
  gs->histNames[2] = "Backward";
  // Otherwise a histogram name from the file replaces the group name where one exists.
  ChooseGroupCount(*gs, 8, 8);
  EXPECT_EQ(gs->block.grpname[2], "Backward");
  EXPECT_EQ(gs->block.grpname[3], "Group3 ");  // no name in the file: kept
}

TEST(GroupingModel, GroupTableTextRoundTripsAndReadsFreeLines) {
  auto gs = std::make_unique<GroupingState>();
  gs->block.nhist = 6;
  DefaultGrouping(gs->block, 2);
  gs->block.grpname[1] = "Fwd";
  // The name is padded to 10 characters before the colon, and each member takes 3 columns.
  EXPECT_EQ(GroupTableText(gs->block).substr(0, 21), "Fwd       :   1  2  3");
  // The "Empty:" line, the blank line and the CRLF ending produce no extra groups: only Front and
  // Back remain, and histToGroup is rebuilt from them.
  ApplyGroupTableText(*gs, "Front: 1 2 3\nEmpty:\n\nBack:4 6\r\n");
  EXPECT_EQ(gs->block.ngroups, 2);
  EXPECT_EQ(gs->block.grpname[1], "Front");
  EXPECT_EQ(gs->block.grpcount[1], 3);
  EXPECT_EQ(gs->block.members[2][2], 6);
  EXPECT_EQ(gs->histToGroup[6], 2);
  EXPECT_EQ(GroupListItems(gs->block)[1], "Group: Back");
}

TEST(GroupingModel, BadGroupTableKeepsTheGrouping) {
  auto gs = std::make_unique<GroupingState>();
  const groupingblock before = gs->block;
  // Histogram 41 is out of range and "x" is not a number. Both throw and leave the block equal to
  // its saved copy.
  EXPECT_THROW(ApplyGroupTableText(*gs, "A: 1 2\nB: 41\n"), RangeError);
  EXPECT_THROW(ApplyGroupTableText(*gs, "A: 1 x\n"), ConvertError);
  EXPECT_EQ(gs->block, before);
}

// Members may be written as ranges, as pelta-cli's --groups takes them; a word where a
// number belongs is named with its line, in words a user can act on.
TEST(GroupingModel, GroupTableTakesRangesAndNamesTheBadLine) {
  auto gs = std::make_unique<GroupingState>();
  // "32-17" counts down, giving 16 members from 32 to 17; with 40 added, the group holds 17.
  ApplyGroupTableText(*gs, "Forw: 1-16\nBack: 32-17, 40\n");
  EXPECT_EQ(gs->block.grpcount[1], 16);
  EXPECT_EQ(gs->block.members[1][16], 16);
  EXPECT_EQ(gs->block.grpcount[2], 17);
  EXPECT_EQ(gs->block.members[2][1], 32);
  EXPECT_EQ(gs->block.members[2][17], 40);
  try {
    ApplyGroupTableText(*gs, "Forw: 1 2\nBack 3: 1Back\n");
    FAIL() << "no error";
  } catch (const ConvertError& e) {
    EXPECT_EQ(std::string(e.what()),
              "Group table line 2 (\"Back 3: 1Back\"): '1Back' is not a valid number, nor a range "
              "such as 1-16; write the group name, a colon, then histogram numbers");
  }
  // A range reaching 41 is refused just as the single 41 is.
  EXPECT_THROW(ApplyGroupTableText(*gs, "A: 30-41\n"), RangeError);
}

TEST(GroupingModel, ExclusionListWithRangesInEitherOrder) {
  // Commas, spaces and semicolons all separate entries. "7-5" is read as 5 to 7, and "1279 - 1300"
  // with spaces is still a range.
  const auto ex = ParseExclusionText("3, 7-5 1281;1279 - 1300");
  for (int d : {3, 5, 6, 7, 1279, 1280}) EXPECT_TRUE(ex[d]) << d;
  for (int d : {1, 2, 4, 8, 1278}) EXPECT_FALSE(ex[d]) << d;
}

TEST(GroupingModel, SaveAndLoadWithExcludeCompanion) {
  TempDir dir;
  auto runs = std::make_unique<RunStore>();
  SetText(runs->CurrentRun.info.area, "EMU", '\0');
  auto gs = std::make_unique<GroupingState>();
  gs->block.Alpha = 1.3f;
  gs->histt0[5] = 123;
  gs->excludeEnabled = true;
  gs->excludeText = "1-3";
  gs->modified = true;
  const std::string path = dir.file("g.mgp");
  // Saving clears modified and writes a 3048-byte file. Because the box is ticked, a g.exclude
  // file is written beside it.
  SaveGroupingFile(*gs, path, runs->CurrentRun.info);
  EXPECT_FALSE(gs->modified);
  EXPECT_EQ(std::filesystem::file_size(path), 3048u);
  EXPECT_TRUE(RegularFileExists(dir.file("g.exclude")));

  auto loaded = std::make_unique<GroupingState>();
  // A recognised file loads and returns true. The exclusion applies because the stored instrument
  // EMU matches the run.
  EXPECT_TRUE(LoadGroupingFile(*loaded, path, runs->CurrentRun.info, dir.path()));
  EXPECT_FLOAT_EQ(loaded->block.Alpha, 1.3f);
  EXPECT_EQ(loaded->histt0[5], 123);
  EXPECT_TRUE(loaded->excludeEnabled);  // same instrument
  EXPECT_TRUE(loaded->exclude[2]);
  EXPECT_EQ(loaded->fileName, path);

  // Another instrument: the text is taken, the box stays unticked.
  SetText(runs->CurrentRun.info.area, "MUSR", '\0');
  auto other = std::make_unique<GroupingState>();
  // The run's instrument now differs from the EMU stored with the file.
  LoadGroupingFile(*other, path, runs->CurrentRun.info, dir.path());
  EXPECT_EQ(other->excludeText, "1-3");
  EXPECT_FALSE(other->excludeEnabled);
  EXPECT_FALSE(other->exclude[2]);

  // Saving without the box removes the companion.
  gs->excludeEnabled = false;
  // Saving with the box unticked deletes the companion file.
  SaveGroupingFile(*gs, path, runs->CurrentRun.info);
  EXPECT_FALSE(RegularFileExists(dir.file("g.exclude")));
}

TEST(GroupingModel, OpeningTheLoadedFileAsksOnlyWhenModified) {
  TempDir dir;
  auto runs = std::make_unique<RunStore>();
  auto gs = std::make_unique<GroupingState>();
  const std::string path = dir.file("g.mgp");
  SaveGroupingFile(*gs, path, runs->CurrentRun.info);
  ScriptedDialogs dialogs;
  // Reopening the unmodified loaded file returns false without showing any dialog.
  EXPECT_FALSE(OpenGroupingFile(*gs, path, runs->CurrentRun.info, dir.path(), dialogs));
  EXPECT_TRUE(dialogs.messages.empty());
  gs->block.Alpha = 2;
  gs->modified = true;
  // The first answer, no, keeps Alpha at 2. The second, yes, reverts to the file saved from the
  // defaults, whose Alpha is 1.
  dialogs.yesNoAnswers = {false, true};
  EXPECT_FALSE(OpenGroupingFile(*gs, path, runs->CurrentRun.info, dir.path(), dialogs));
  EXPECT_EQ(dialogs.last(), "Revert to saved grouping file " + path + " ?");
  EXPECT_FLOAT_EQ(gs->block.Alpha, 2);
  EXPECT_TRUE(OpenGroupingFile(*gs, path, runs->CurrentRun.info, dir.path(), dialogs));
  EXPECT_FLOAT_EQ(gs->block.Alpha, 1);
}

TEST(GroupingModel, UnknownSizeKeepsTheGroupingButTakesTheName) {
  TempDir dir;
  auto runs = std::make_unique<RunStore>();
  auto gs = std::make_unique<GroupingState>();
  gs->block.Alpha = 1.7f;
  const std::string path = dir.file("odd.mgp");
  // A 100-byte file matches no known layout, so the load returns false and keeps the grouping
  // while still recording the file name.
  SaveTextFile(path, std::string(100, 'x'));
  EXPECT_FALSE(LoadGroupingFile(*gs, path, runs->CurrentRun.info, dir.path()));
  EXPECT_FLOAT_EQ(gs->block.Alpha, 1.7f);
  EXPECT_EQ(gs->fileName, path);
}

TEST(GroupingModel, InvalidFileLeavesEverythingIntact) {
  TempDir dir;
  auto runs = std::make_unique<RunStore>();
  auto gs = std::make_unique<GroupingState>();
  groupingblock bad;
  bad.nhist = 33;
  // 1960 zero bytes in which only the group count of 2 and the histogram count of 33 are set.
  Bytes bytes(1960, 0);
  bytes[0] = 2;
  bytes[1] = 33;  // more histograms than the 32-histogram layout holds
  const std::string path = dir.file("bad.mgp");
  SaveTextFile(path, std::string(bytes.begin(), bytes.end()));
  const groupingblock before = gs->block;
  EXPECT_THROW(LoadGroupingFile(*gs, path, runs->CurrentRun.info, dir.path()), RangeError);
  EXPECT_EQ(gs->block, before);
  // The failed load leaves fileName empty as well.
  EXPECT_EQ(gs->fileName, "");
  EXPECT_THROW(LoadGroupingFile(*gs, dir.file("missing.mgp"), runs->CurrentRun.info, dir.path()),
               InOutError);
}

TEST(GroupingModel, DetectorMapMarksForwardAndBackward) {
  TempDir dir;
  // "F 1" and "Fwd" become 1, "B" becomes 2, and "x" becomes 0. The result matches each line's
  // first character.
  SaveTextFile(dir.file("detector.map"), "F 1\nB\nx\nFwd\n");
  auto gs = std::make_unique<GroupingState>();
  LoadDetectorMap(*gs, dir.path());
  EXPECT_TRUE(gs->detectorMapPresent);
  EXPECT_EQ(gs->detectormap, (std::vector<std::uint8_t>{1, 2, 0, 1}));
}

TEST(GroupingModel, FileValuesSetTimeZerosAndGoodRange) {
  auto gs = std::make_unique<GroupingState>();
  infoblock info;
  info.numhis = 2;
  info.lenhis = 1000;
  info.t0bin[1] = 100;
  info.t0bin[2] = 102;
  info.tgood_beg[1] = 110;
  info.tgood_end[1] = 0;
  // goodoffset is 110 - 100 = 10 from histogram 1's good start. A good end of 0 makes lastgood the
  // histogram length, 1000.
  ApplyTimeZeroRules(*gs, info);
  EXPECT_EQ(gs->histt0[2], 102);
  EXPECT_EQ(gs->block.grpt0[2], 102);
  EXPECT_EQ(gs->block.goodoffset, 10);
  EXPECT_EQ(gs->block.lastgood, 1000);

  // With samet0 on, the selected histogram 2's time zero of 102 is copied to group 1.
  gs->block.samet0 = true;
  gs->selhist = 2;
  ApplyTimeZeroRules(*gs, info);
  EXPECT_EQ(gs->block.grpt0[1], 102);

  // A good range before time zero or a time zero outside the histogram is refused.
  const groupingblock before = gs->block;
  // A good start at 50 lies before the time zero of 100. A time zero of 5000 lies beyond the
  // 1000-bin histogram. Both throw and leave the block unchanged.
  info.tgood_beg[1] = 50;
  EXPECT_THROW(ApplyTimeZeroRules(*gs, info), RangeError);
  info.tgood_beg[1] = 110;
  info.t0bin[2] = 5000;
  EXPECT_THROW(ApplyTimeZeroRules(*gs, info), RangeError);
  EXPECT_EQ(gs->block, before);
}

TEST(GroupingModel, SearchForT0TakesTheLaterOfEqualPeaks) {
  auto runs = std::make_unique<RunStore>();
  auto gs = std::make_unique<GroupingState>();
  // Histogram 1 has equal peaks of 500 at bins 40 and 60, and histogram 2 has a peak of 800 at bin
  // 30. With a bunch of 1, each point is one bin.
  test::FillRun(*runs, 2, 200, 16000, [](int h, long b) {
    if (b == 40 || b == 60) return h == 1 ? 500 : 0;
    return b == 30 && h == 2 ? 800 : 10;
  });
  test::SimpleGrouping(*gs, 2, 2, 0, 200);
  gs->block.bunch = 1;
  Regroup(*gs, *runs);
  SearchForT0(*gs);
  EXPECT_EQ(gs->block.grpt0[1], 60);
  EXPECT_EQ(gs->block.grpt0[2], 30);
  EXPECT_EQ(gs->histt0[1], 60);  // continuous source: first member follows its group
}

TEST(GroupingModel, ChronusTransverseOption) {
  auto gs = std::make_unique<GroupingState>();
  infoblock info;
  info.numhis = 32;
  // Turning the option on reduces the 32 histograms to 8, sets 8 groups and switches the mapping
  // off. Turning it off gives 32 groups of one histogram each.
  ApplyChronusTF(*gs, true, info);
  EXPECT_EQ(info.numhis, 8);
  EXPECT_EQ(gs->block.ngroups, 8);
  EXPECT_FALSE(gs->mapping.enabled);
  ApplyChronusTF(*gs, false, info);
  EXPECT_EQ(gs->block.ngroups, 32);
  EXPECT_EQ(gs->block.grpcount[32], 1);
  EXPECT_EQ(gs->block.members[32][1], 32);
}

// "All Same T0" gives every group the selected time zero, the last group too, also when the
// groups outnumber the histograms (a histogram may belong to more than one group).
TEST(GroupingModel, AllSameT0ReachesTheLastGroup) {
  // With 3 groups, group 3 holds both histograms. All groups must then take histogram 1's time
  // zero of 100, including the last group, which was set to 130.
  for (const int groups : {2, 3}) {
    auto gs = std::make_unique<GroupingState>();
    infoblock info;
    info.numhis = 2;
    info.lenhis = 1000;
    test::SimpleGrouping(*gs, 2, 2, 100, 900);
    gs->block.ngroups = static_cast<std::uint8_t>(groups);
    gs->block.grpcount[3] = 2;  // group 3: both histograms
    gs->block.members[3][1] = 1;
    gs->block.members[3][2] = 2;
    gs->block.grpt0[groups] = 130;  // only the last group differs
    gs->block.samet0 = true;
    gs->selhist = 1;
    ApplyTimeZeroRules(*gs, info);
    for (int g = 1; g <= groups; ++g)
      EXPECT_EQ(gs->block.grpt0[g], 100) << groups << " groups, group " << g;
  }
}

}  // namespace
}  // namespace pelta
