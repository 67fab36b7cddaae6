// Binding the library: the NT platform, a missing library, missing exports, no second try.
// This program's own folder holds no fmifs.so; ZORVANE_SYSTEM_LIBRARY_DIRS says where one lies.
// The unit keeps its state for the life of the process, so each case runs in a fresh one.
#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <string>

#include "tests/diskformat/component_fixture.h"

namespace diskformat_test {
namespace {

// Runs the case in a child process: it passes when the case returns with no failure. The case's
// own objects are gone before the child exits.
void InFreshProcess(const std::function<void()>& body) {
  EXPECT_EXIT(
      {
        body();
        std::exit(::testing::Test::HasFailure() ? 1 : 0);
      },
      ::testing::ExitedWithCode(0), "");
}

void UseLibraryIn(const char* folder) { setenv("ZORVANE_SYSTEM_LIBRARY_DIRS", folder, 1); }

constexpr const char* kFullLibrary = ZORVANE_FAKE_FMIFS_DIR;
constexpr const char* kNoChkdsk = ZORVANE_FAKE_FMIFS_VARIANTS "/no_chkdsk";
constexpr const char* kNoFormatEx = ZORVANE_FAKE_FMIFS_VARIANTS "/no_formatex";
constexpr const char* kNoLibrary = ZORVANE_FAKE_FMIFS_VARIANTS "/none";

class LoadTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { GTEST_FLAG_SET(death_test_style, "threadsafe"); }
  void SetUp() override { unsetenv("ZORVANE_PLATFORM_ID"); }
};

TEST_F(LoadTest, LoadsFromTheSystemFolders) {
  InFreshProcess([] {
    UseLibraryIn(kFullLibrary);
    ztest::DosDevices table;
    qevfmtdisk::TQevFmtChkDsk component(nullptr);
    EXPECT_TRUE(component.LoadFmifs());
    FakeLibrary fake;
    fake.Script({Done(0)});
    EXPECT_FALSE(component.FormatDisk(u"Q:\\", qevfmtdisk::mtHardDisk, qevfmtdisk::fsNTFS, u"X", false, 0));
    EXPECT_EQ(fake.Record().FormatExCalls, 1);
  });
}

TEST_F(LoadTest, NotTheNtPlatformAsksAgainAtEveryCall) {
  InFreshProcess([] {
    UseLibraryIn(kFullLibrary);
    ztest::DosDevices table;
    qevfmtdisk::TQevFmtChkDsk component(nullptr);
    EventRecorder recorder(component);
    setenv("ZORVANE_PLATFORM_ID", "1", 1);
    EXPECT_FALSE(component.LoadFmifs());
    EXPECT_FALSE(component.FormatDisk(u"Q:\\", qevfmtdisk::mtHardDisk, qevfmtdisk::fsNTFS, u"X", false, 0));
    EXPECT_FALSE(component.CheckDisk(u"", true, true, true, true));  // not even the root is looked at
    EXPECT_TRUE(recorder.events.empty());
    // Nothing was tried, so the NT platform later gets the library.
    unsetenv("ZORVANE_PLATFORM_ID");
    EXPECT_TRUE(component.LoadFmifs());
  });
}

TEST_F(LoadTest, AMissingLibraryIsNotLookedForAgain) {
  InFreshProcess([] {
    UseLibraryIn(kNoLibrary);
    ztest::DosDevices table;
    qevfmtdisk::TQevFmtChkDsk component(nullptr);
    EventRecorder recorder(component);
    EXPECT_FALSE(component.LoadFmifs());
    // The library appears now, but the one try has been made.
    UseLibraryIn(kFullLibrary);
    EXPECT_FALSE(component.LoadFmifs());
    EXPECT_FALSE(component.FormatDisk(u"Q:\\", qevfmtdisk::mtHardDisk, qevfmtdisk::fsNTFS, u"X", false, 0));
    EXPECT_FALSE(component.CheckDisk(u"Q:\\", false, false, false, false));
    EXPECT_TRUE(recorder.events.empty());
    FakeLibrary fake;
    ASSERT_TRUE(fake.Loaded());
    EXPECT_EQ(fake.Record().FormatExCalls, 0);
  });
}

TEST_F(LoadTest, WithoutChkdskTheLibraryIsNotUsable) {
  InFreshProcess([] {
    UseLibraryIn(kNoChkdsk);
    ztest::DosDevices table;
    qevfmtdisk::TQevFmtChkDsk component(nullptr);
    EventRecorder recorder(component);
    EXPECT_FALSE(component.LoadFmifs());
    EXPECT_FALSE(component.LoadFmifs());
    // FormatEx is there, but the library counts as unusable.
    EXPECT_FALSE(component.FormatDisk(u"Q:\\", qevfmtdisk::mtHardDisk, qevfmtdisk::fsNTFS, u"X", false, 0));
    EXPECT_TRUE(recorder.events.empty());
    FakeLibrary fake;
    ASSERT_TRUE(fake.Loaded());
    EXPECT_EQ(fake.Record().FormatExCalls, 0);
  });
}

TEST_F(LoadTest, WithoutFormatExFormatDiskGivesUpUntouched) {
  InFreshProcess([] {
    UseLibraryIn(kNoFormatEx);
    ztest::DosDevices table;
    qevfmtdisk::TQevFmtChkDsk component(nullptr);
    EventRecorder recorder(component);
    EXPECT_TRUE(component.LoadFmifs());
    // Not even a bad root is looked at.
    EXPECT_FALSE(component.FormatDisk(u"", qevfmtdisk::mtHardDisk, qevfmtdisk::fsNTFS, u"X", false, 0));
    EXPECT_FALSE(component.FormatDisk(u"Q:\\", static_cast<qevfmtdisk::TMediaType>(7), qevfmtdisk::fsNTFS, u"X",
                                      false, 0));
    EXPECT_TRUE(recorder.events.empty());
    // CheckDisk still goes on to the drive.
    EXPECT_EQ(FmtChkMessage([&] { component.CheckDisk(u"Q:\\", false, false, false, false); }),
              "Drive Not Found: Q:\\");
  });
}

}  // namespace
}  // namespace diskformat_test
