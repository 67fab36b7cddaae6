// The small routines the units share.
#include <gtest/gtest.h>

#include "qevsubs1/qevsubs1.h"

namespace {

TEST(IntToStr, DecimalWithoutPaddingOrGrouping) {
  // The last row matters most: INT32_MIN has no positive counterpart in 32 bits, so a conversion
  // that simply negates the value first would overflow there.
  struct Case {
    int32_t value;
    const char* text;
  } cases[] = {{0, "0"},           {7, "7"},
               {-1, "-1"},         {3000, "3000"},
               {-2999, "-2999"},   {2147483647, "2147483647"},
               {INT32_MIN, "-2147483648"}};
  for (const auto& c : cases) EXPECT_EQ(qevsubs1::IntToStr(c.value), c.text);
}

}  // namespace
