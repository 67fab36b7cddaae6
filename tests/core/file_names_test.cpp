// The program's own file and the file-name helpers that need no drive table; the exceptions every
// room raises.
#include <gtest/gtest.h>

#include <filesystem>

#include "platform/core/exceptions.h"
#include "platform/core/file_names.h"

namespace {

TEST(FileNames, FolderPartKeepsItsSeparator) {
  EXPECT_EQ(rtl::ExtractFilePath(u"/opt/zorvane/zorvane"), u"/opt/zorvane/");
  EXPECT_EQ(rtl::ExtractFilePath(u"C:\\Tools\\Zorvane.exe"), u"C:\\Tools\\");
  EXPECT_EQ(rtl::ExtractFilePath(u"E:x"), u"E:");
  EXPECT_EQ(rtl::ExtractFilePath(u"plain"), u"");
}

TEST(FileNames, ProgramFolderIsThisTestsFolder) {
  const String folder = rtl::ProgramFolder();
  ASSERT_FALSE(folder.empty());
  EXPECT_EQ(folder.back(), u'/');
  EXPECT_TRUE(std::filesystem::is_regular_file(rtl::ToUtf8(rtl::ParamStr0())));
  EXPECT_EQ(rtl::ExtractFilePath(rtl::ParamStr0()), folder);
}

TEST(Exceptions, CarryTheirMessage) {
  try {
    throw rtl::Exception(u"Error loading library 7z.dll");
  } catch (const std::exception& e) {
    EXPECT_STREQ(e.what(), "Error loading library 7z.dll");
  }
  EXPECT_EQ(rtl::ERangeError().Message(), u"Range check error");
}

}  // namespace
