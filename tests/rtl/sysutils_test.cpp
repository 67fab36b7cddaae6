/*
 * Checks file lookup, path expansion, text formatting and number-to-text routines against literal
 * expected results. The file system cases share a fixture that gives each test a scratch folder of
 * its own, and they make their folders and links with plain POSIX calls, apart from the routines
 * being tested. The other cases are mostly tables of inputs and outputs and share no state.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>

#include "platform/rtl/sysutils.h"
#include "tests/support/scoped.h"

using rtl::FromUtf8;
using rtl::ToUtf8;

namespace {

// Tests in a scratch folder of their own.
class TempFolder : public ::testing::Test {
 protected:
  String Path(const std::string& name) const { return FromUtf8(temp_.File(name)); }
  ztest::TempDir temp_{"zrtl"};
  // Must stay below temp_: members are initialised in declaration order, and this one reads temp_.
  const std::string dir_ = temp_.Path();
};

TEST_F(TempFolder, FileExistsCountsFilesAndLiveLinksOnly) {
  std::ofstream(dir_ + "/image.iso") << "x";
  mkdir((dir_ + "/folder.iso").c_str(), 0755);
  ASSERT_EQ(symlink((dir_ + "/image.iso").c_str(), (dir_ + "/live.iso").c_str()), 0);
  // Nothing creates gone.iso; symlink() does not check its target, so this succeeds and leaves a
  // dangling link.
  ASSERT_EQ(symlink((dir_ + "/gone.iso").c_str(), (dir_ + "/dead.iso").c_str()), 0);
  ASSERT_EQ(symlink((dir_ + "/folder.iso").c_str(), (dir_ + "/dirlink.iso").c_str()), 0);

  EXPECT_TRUE(rtl::FileExists(Path("image.iso")));
  EXPECT_TRUE(rtl::FileExists(Path("live.iso")));
  EXPECT_FALSE(rtl::FileExists(Path("folder.iso")));
  EXPECT_FALSE(rtl::FileExists(Path("dead.iso")));
  // A link is judged by what it leads to, so one to a folder counts no more than the folder
  // itself.
  EXPECT_FALSE(rtl::FileExists(Path("dirlink.iso")));
  EXPECT_FALSE(rtl::FileExists(Path("missing.iso")));
  EXPECT_FALSE(rtl::FileExists(u""));
}

TEST_F(TempFolder, ExpandFileNameResolvesRelativeNamesAgainstTheCurrentFolder) {
  char old[4096];
  ASSERT_NE(getcwd(old, sizeof old), nullptr);
  // The current folder belongs to the whole process, so the old one is kept and restored at the
  // end.
  ASSERT_EQ(chdir(dir_.c_str()), 0);
  // The scratch path may itself run through a link, so the expected text is built from the
  // resolved form.
  char real[4096];
  ASSERT_NE(realpath(".", real), nullptr);
  // No folder named a exists here: "a/.." cancels out in the text alone.
  EXPECT_EQ(rtl::ExpandFileName(u"a/../b.iso"), FromUtf8(std::string(real) + "/b.iso"));
  EXPECT_EQ(rtl::ExpandFileName(u"/x/./y/../z.iso"), u"/x/z.iso");
  EXPECT_EQ(rtl::ExpandFileName(u"E:\\sources\\boot.wim"), u"E:\\sources\\boot.wim");
  ASSERT_EQ(chdir(old), 0);
}

TEST(TextRoutines, FormatFillsEachPlaceInTurnAndUpperCaseTouchesAsciiOnly) {
  EXPECT_EQ(rtl::Format(u"Error loading library %s", {u"7z.dll"}), u"Error loading library 7z.dll");
  EXPECT_EQ(rtl::Format(u"%s is not a %s", {u"a"}), u"a is not a %s");
  EXPECT_EQ(rtl::UpperCase(u"e:\\zorvane é"), u"E:\\ZORVANE é");
}

TEST(DecimalText, EveryWidthWritesTheSameTextForTheSameValue) {
  // The one routine that writes numbers: every width the system counts in, without padding or grouping.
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
    // A narrower overload gets a value only if it fits: 4294967295 cast to int32_t would become -1
    // and no longer match the text.
    if (c.value >= INT32_MIN && c.value <= INT32_MAX) {
      EXPECT_EQ(rtl::IntToStr(static_cast<int32_t>(c.value)), text);
    }
    if (c.value >= 0) {
      EXPECT_EQ(rtl::IntToStr(static_cast<uint64_t>(c.value)), text);
    }
    if (c.value >= 0 && c.value <= UINT32_MAX) {
      EXPECT_EQ(rtl::IntToStr(static_cast<uint32_t>(c.value)), text);
    }
  }
  // Too large for the table's int64_t field, so it is checked separately.
  EXPECT_EQ(rtl::IntToStr(UINT64_MAX), u"18446744073709551615");
}

TEST(SysUtils, OneDecimalRoundsToTheNearestTenth) {
  const std::pair<double, const char16_t*> cases[] = {
      {0.0, u"0.0"}, {30.8, u"30.8"}, {30.84, u"30.8"}, {30.86, u"30.9"}, {-1.5, u"-1.5"}, {12345.0, u"12345.0"},
      {0.04, u"0.0"},
  };
  for (const auto& [value, text] : cases) EXPECT_EQ(rtl::OneDecimal(value), text) << value;
  // Sizes as people read them take it for GB.
  EXPECT_EQ(rtl::SizeText(600ull << 20), u"600 MB");
  // The product is about 33071248179.2 bytes; the cast drops the fraction, far too little to
  // change the tenth shown.
  EXPECT_EQ(rtl::SizeText(uint64_t(30.8 * (1ull << 30))), u"30.8 GB");
}

}  // namespace
