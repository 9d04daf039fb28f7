/*
 * Unit tests for small core helpers: printf-style formatting into a std::string, the text of error
 * descriptions, an array with inclusive, checked index bounds, trimming and case changes, number
 * lists with ranges, and the dialogs used when nobody is present to answer. Each test calls one
 * helper directly and compares its result with literal expected values, so any change to a format
 * or message wording shows up here.
 */
#include <gtest/gtest.h>

#include "core/bounded_array.h"
#include "core/dialogs.h"
#include "core/errors.h"
#include "core/format.h"
#include "core/text.h"

using namespace pelta;

TEST(Format, FollowsCFormatsAtAnyLength) {
  // Each conversion follows C: %-.5g keeps five significant digits, so 0.000123456 prints as
  // 0.00012346, and %2.2d pads 7 to "07".
  EXPECT_EQ(Format("%8.2f|%-.5g|%2.2d", 3.14159, 0.000123456, 7), "    3.14|0.00012346|07");
  // A 1000-character argument checks that the result grows to hold all of it rather than being cut
  // short.
  std::string longText(1000, 'x');
  EXPECT_EQ(Format("<%s>", longText.c_str()), "<" + longText + ">");
}

TEST(Errors, DescribeNamesTheClass) {
  // The description joins the class's name, "error raised, with message : " and the message text.
  EXPECT_EQ(DescribeError(RangeError("bad index")), "Range error raised, with message : bad index");
  EXPECT_EQ(DescribeError(InOutError("short file")),
            "InOut error raised, with message : short file");
}

TEST(BoundedArray, IndicesAreInclusiveAndChecked) {
  // Both bounds are template arguments and both ends are valid indices; the index just outside
  // either end throws RangeError.
  BoundedArray<int, 1, 3> a;
  a[1] = 1;
  a[3] = 3;
  EXPECT_EQ(a[3], 3);
  EXPECT_THROW(a[0], RangeError);
  EXPECT_THROW(a[4], RangeError);
  // With both bounds at 0, the array holds exactly one element, and index 0 is valid.
  BoundedArray<int, 0, 0> one;
  EXPECT_NO_THROW(one[0]);
}

namespace pelta {
namespace {

TEST(Text, CaseAndBlanks) {
  EXPECT_EQ(Lower("ARGUS Run 7"), "argus run 7");
  EXPECT_EQ(Upper("bin"), "BIN");
  struct Case {
    const char* in;
    const char* left;
    const char* right;
    const char* both;
  };
  // The empty and all-blank cases show that trimming accepts empty input and turns text made only
  // of blanks into an empty string.
  for (const Case& c : {Case{"  a b  ", "a b  ", "  a b", "a b"}, Case{"", "", "", ""},
                        Case{"   ", "", "", ""}, Case{"x", "x", "x", "x"}}) {
    EXPECT_EQ(TrimLeft(c.in), c.left) << '"' << c.in << '"';
    EXPECT_EQ(TrimRight(c.in), c.right) << '"' << c.in << '"';
    EXPECT_EQ(Trim(c.in), c.both) << '"' << c.in << '"';
  }
  // Other blanks: a line's tabs and carriage return, a header field's NUL padding.
  EXPECT_EQ(Trim("\t x y \r\r", " \t\r"), "x y");
  // The second argument replaces the set of characters that is trimmed; the explicit length of 6
  // keeps the NULs, which a C string literal would end at.
  EXPECT_EQ(TrimRight(std::string("EMU \0\0", 6), kBlanksAndNuls), "EMU");
  EXPECT_EQ(TrimLeft(std::string("\0 12.5", 6), kBlanksAndNuls), "12.5");
  EXPECT_EQ(Trim("\t\r", " \t\r"), "");
  EXPECT_TRUE(IsDigit('0') && IsDigit('9'));
  // The characters '/' and ':' sit just below and just above the digits, so they test both ends of
  // the range.
  EXPECT_FALSE(IsDigit('/') || IsDigit(':') || IsDigit('\xB2'));
  EXPECT_TRUE(EndsWithIgnoringCase("/data/ARGUS", "argus"));
  // An empty suffix matches any text, and a suffix longer than the text never matches.
  EXPECT_TRUE(EndsWithIgnoringCase("chronus", ""));
  EXPECT_FALSE(EndsWithIgnoringCase("us", "argus"));
  EXPECT_FALSE(EndsWithIgnoringCase("chronus", "argus"));
}

TEST(Text, NumberListsWithRanges) {
  struct Case {
    const char* text;
    std::vector<long> numbers;
  } cases[] = {
      {"", {}},
      {"1-4", {1, 2, 3, 4}},
      {" 3, 1 ,2 ", {3, 1, 2}},
      {"7-5,9", {7, 6, 5, 9}},
      {"5-5", {5}},
  };
  // Ranges expand inclusively in either direction, so "7-5" gives 7, 6, 5; spaces around items are
  // ignored, and empty text gives an empty list.
  for (const Case& c : cases) EXPECT_EQ(ParseNumberList(c.text), c.numbers) << c.text;
  for (const char* bad : {"1Back", "1-", "-3", "1-2-3", "x", "1.5"})
    EXPECT_THROW(ParseNumberList(bad), ConvertError) << bad;
  // A range this large throws RangeError instead of building the list.
  EXPECT_THROW(ParseNumberList("1-99999999"), RangeError);
  try {
    ParseNumberList("2 1-x");
    FAIL() << "read 1-x";
  } catch (const ConvertError& e) {
    // The message names both the bad token and the whole range it came from.
    EXPECT_STREQ(e.what(), "'x' is not a valid number in the range 1-x");
  }
}

// CollectingDialogs answers every question in the negative (false or nullopt), drops plain
// information and keeps only warning and error texts, in the order they came.
TEST(UnattendedDialogs, AnswerNoCancelAndKeepOnlyWarningsAndErrors) {
  CollectingDialogs d;
  Dialogs& asked = d;
  asked.inform("Run 7 loaded");
  asked.warn("No dead times for run 7");
  asked.error("Unable to load run 8");
  EXPECT_FALSE(asked.askYesNo("Use the default grouping?"));
  EXPECT_EQ(asked.chooseFile("Open", "/data", "*.bin", false), std::nullopt);
  EXPECT_EQ(asked.chooseFolder("Folder", "/data"), std::nullopt);
  EXPECT_EQ(asked.askText("Runs", "Run numbers", "1-9"), std::nullopt);
  EXPECT_EQ(d.messages,
            (std::vector<std::string>{"No dead times for run 7", "Unable to load run 8"}));
}

}  // namespace
}  // namespace pelta
