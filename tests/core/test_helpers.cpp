#include <gtest/gtest.h>

#include "core/bounded_array.h"
#include "core/errors.h"
#include "core/format.h"

using namespace pelta;

TEST(Format, FollowsCFormatsAtAnyLength) {
  EXPECT_EQ(Format("%8.2f|%-.5g|%2.2d", 3.14159, 0.000123456, 7), "    3.14|0.00012346|07");
  std::string longText(1000, 'x');
  EXPECT_EQ(Format("<%s>", longText.c_str()), "<" + longText + ">");
}

TEST(Errors, DescribeNamesTheClass) {
  EXPECT_EQ(DescribeError(RangeError("bad index")),
            "Range error raised, with message : bad index");
  EXPECT_EQ(DescribeError(InOutError("short file")),
            "InOut error raised, with message : short file");
}

TEST(BoundedArray, IndicesAreInclusiveAndChecked) {
  BoundedArray<int, 1, 3> a;
  a[1] = 1;
  a[3] = 3;
  EXPECT_EQ(a[3], 3);
  EXPECT_THROW(a[0], RangeError);
  EXPECT_THROW(a[4], RangeError);
  BoundedArray<int, 0, 0> one;
  EXPECT_NO_THROW(one[0]);
}
