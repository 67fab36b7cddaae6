// The one text type: UTF-16 to UTF-8 and wide text and back.
#include <gtest/gtest.h>

#include "platform/core/ustring.h"

namespace {

TEST(Utf16Text, RoundTripsThroughUtf8AndWide) {
  const String samples[] = {u"", u"plain", u"Zorvane启动制作工具 ", u"\U0001F4BE disk", u"é\tñ\n"};
  for (const auto& s : samples) {
    EXPECT_EQ(rtl::FromUtf8(rtl::ToUtf8(s)), s);
    EXPECT_EQ(rtl::FromWide(rtl::ToWide(s)), s);
  }
  EXPECT_EQ(rtl::ToUtf8(u"启"), "\xE5\x90\xAF");
  EXPECT_EQ(rtl::ToWide(u"\U0001F4BE"), std::wstring(1, wchar_t(0x1F4BE)));  // one 32-bit unit
}

TEST(Utf16Text, BrokenInputBecomesReplacementCharacters) {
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

}  // namespace
