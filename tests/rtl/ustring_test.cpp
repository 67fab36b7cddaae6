/*
 * Checks conversion between UTF-16, UTF-8 and wide text, then number-to-text, mostly through
 * tables of literal cases. Well-formed text must survive a round trip unchanged, while malformed
 * input must yield replacement characters. The number cases pass a value to each integer overload
 * that can hold it and hold a second module's routine to the same text.
 */
#include <gtest/gtest.h>

#include "platform/core/ustring.h"
#include "platform/rtl/sysutils.h"
#include "qevsubs1/qevsubs1.h"

namespace {

TEST(Utf16Text, RoundTripsThroughUtf8AndWide) {
  const String samples[] = {u"", u"plain", u"Zorvane启动制作工具 ", u"\U0001F4BE disk", u"é\tñ\n"};
  for (const auto& s : samples) {
    EXPECT_EQ(rtl::FromUtf8(rtl::ToUtf8(s)), s);
    EXPECT_EQ(rtl::FromWide(rtl::ToWide(s)), s);
  }
  // Fixed bytes pin the encoding itself; a round trip would also pass if both directions shared
  // the same mistake.
  EXPECT_EQ(rtl::ToUtf8(u"启"), "\xE5\x90\xAF");
  EXPECT_EQ(rtl::ToWide(u"\U0001F4BE"), std::wstring(1, wchar_t(0x1F4BE)));  // one 32-bit unit
}

TEST(Utf16Text, BrokenInputBecomesReplacementCharacters) {
  // Some literals below are split because a hex escape takes in every hex digit after it: the b
  // would join \xFF.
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
  EXPECT_EQ(rtl::ToUtf8(String(1, char16_t(0xD800)) + u"x"), "\xEF\xBF\xBDx");  // lone surrogate
}

TEST(IntToStr, DecimalWithoutPaddingOrGrouping) {
  // Every width the system counts in writes the same text for the same value.
  struct Case {
    int64_t value;
    const char* text;
  } cases[] = {{0, "0"},
               {7, "7"},
               {-1, "-1"},
               {3000, "3000"},
               {-2999, "-2999"},
               {INT32_MAX, "2147483647"},
               {INT32_MIN, "-2147483648"},
               {UINT32_MAX, "4294967295"},
               {int64_t{1} << 32, "4294967296"},
               {INT64_MAX, "9223372036854775807"},
               {INT64_MIN, "-9223372036854775808"}};
  for (const auto& c : cases) {
    const String text = rtl::FromUtf8(c.text);
    EXPECT_EQ(rtl::IntToStr(c.value), text);
    if (c.value >= INT32_MIN && c.value <= INT32_MAX) {
      EXPECT_EQ(rtl::IntToStr(static_cast<int32_t>(c.value)), text);
      EXPECT_EQ(qevsubs1::IntToStr(static_cast<int32_t>(c.value)), c.text);
    }
    if (c.value >= 0) {
      EXPECT_EQ(rtl::IntToStr(static_cast<uint64_t>(c.value)), text);
    }
    // 4294967296 stops here, as the cast would wrap it to 0.
    if (c.value >= 0 && c.value <= UINT32_MAX) {
      EXPECT_EQ(rtl::IntToStr(static_cast<uint32_t>(c.value)), text);
    }
  }
  EXPECT_EQ(rtl::IntToStr(UINT64_MAX), u"18446744073709551615");
}

}  // namespace
