/*
 * Checks the conversions between UTF-16, UTF-8 and wide text, malformed input included, and the
 * decimal form of 32-bit integers.
 */
#include <gtest/gtest.h>

#include "platform/core/ustring.h"
#include "qevsubs1/qevsubs1.h"

namespace {

TEST(Utf16Text, RoundTripsThroughUtf8AndWide) {
  const String samples[] = {u"", u"plain", u"Zorvane启动制作工具 ", u"\U0001F4BE disk", u"é\tñ\n"};
  for (const auto& s : samples) {
    EXPECT_EQ(rtl::FromUtf8(rtl::ToUtf8(s)), s);
    EXPECT_EQ(rtl::FromWide(rtl::ToWide(s)), s);
  }
  EXPECT_EQ(rtl::ToUtf8(u"启"), "\xE5\x90\xAF");
  // UTF-16 holds this character as the pair D83D DCBE; wchar_t has 32 bits on Linux, so the pair
  // must merge into 0x1F4BE.
  EXPECT_EQ(rtl::ToWide(u"\U0001F4BE"), std::wstring(1, wchar_t(0x1F4BE)));  // one 32-bit unit
}

TEST(Utf16Text, BrokenInputBecomesReplacementCharacters) {
  // Some literals are split because a hex escape takes in all hex digits that follow: in "\xFFb"
  // the b would become part of the number.
  struct Case {
    std::string utf8;
    String expected;
  } cases[] = {
      {"a\xFF" "b", u"a\uFFFDb"},       // a byte that starts nothing
      {"\xE5\x90", u"\uFFFD"},          // a character cut short at the end
      {"\xE5" "x", u"\uFFFDx"},         // cut short before another character
      {"\xC0\xAF", u"\uFFFD"},          // overlong form of '/'
  };
  for (const auto& c : cases) EXPECT_EQ(rtl::FromUtf8(c.utf8), c.expected) << c.utf8;
  // EF BF BD is U+FFFD in UTF-8, and the x behind the surrogate must survive.
  EXPECT_EQ(rtl::ToUtf8(String(1, char16_t(0xD800)) + u"x"), "\xEF\xBF\xBDx");  // lone surrogate
}

TEST(IntToStr, DecimalWithoutPaddingOrGrouping) {
  // The lowest value has no positive counterpart: 2147483648 is one above the maximum, so negating
  // it in 32 bits would overflow.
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
