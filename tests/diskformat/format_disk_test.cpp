// FormatDisk's own part: what it hands the library, what it reports, and when it gives up, on a
// drive letter that names nothing (its size reads as -1).
#include <gtest/gtest.h>

#include "tests/diskformat/component_fixture.h"

namespace diskformat_test {
namespace {

using qevfmtdisk::TFileSystem;
using qevfmtdisk::TMediaType;

using FormatDiskTest = NoDriveTest;

TEST_F(FormatDiskTest, MediaTypeAndFileSystemBecomeFlagAndName) {
  struct Case {
    TMediaType media;
    TFileSystem fs;
    DWORD flag;
    const char* name;
  };
  // The media type alone picks the flag, 12 or 8, and the file system alone picks the name. The
  // two do not influence each other.
  const Case cases[] = {
      {qevfmtdisk::mtHardDisk, qevfmtdisk::fsNTFS, 12, "NTFS"},   {qevfmtdisk::mtHardDisk, qevfmtdisk::fsFAT, 12, "FAT"},
      {qevfmtdisk::mtHardDisk, qevfmtdisk::fsFAT32, 12, "FAT32"}, {qevfmtdisk::mtHardDisk, qevfmtdisk::fsEXFAT, 12, "EXFAT"},
      {qevfmtdisk::mtFloppy, qevfmtdisk::fsNTFS, 8, "NTFS"},      {qevfmtdisk::mtFloppy, qevfmtdisk::fsEXFAT, 8, "EXFAT"},
  };
  for (const auto& c : cases) {
    fake.Script({Done(0)});
    EXPECT_FALSE(component.FormatDisk(u"Q:\\", c.media, c.fs, u"ZORVANE", false, 0));
    const FakeRecord& r = fake.Record();
    EXPECT_EQ(r.MediaFlag, c.flag) << c.name;
    EXPECT_EQ(Utf8(r.FileSystem), c.name);
    EXPECT_EQ(Utf8(r.DriveRoot), "Q:\\");
    EXPECT_EQ(Utf8(r.Label), "ZORVANE");
  }
  // Script does not reset the call counter, so it adds up over the six cases.
  EXPECT_EQ(fake.Record().FormatExCalls, 6);
}

TEST_F(FormatDiskTest, OutOfRangeEnumerationsEndTheCallWithTheirLine) {
  struct Case {
    uint8_t media;
    uint8_t fs;
    const char* line;
  };
  // 2 and 4 are the first values past the last media type and the last file system, and 200 and
  // 255 lie far beyond. The casts are needed because no enumerator has these values. The line
  // gives the value as a decimal number.
  const Case cases[] = {
      {2, 0, "Unknown Media Type: 2"},
      {255, 0, "Unknown Media Type: 255"},
      {0, 4, "Unknown File System: 4"},
      {1, 200, "Unknown File System: 200"},
      {9, 9, "Unknown Media Type: 9"},  // the media type is looked at first
  };
  for (const auto& c : cases) {
    recorder.events.clear();
    EXPECT_FALSE(component.FormatDisk(u"Q:\\", static_cast<TMediaType>(c.media), static_cast<TFileSystem>(c.fs),
                                      u"ZORVANE", false, 0));
    // The line stands alone, without the prefix lines, so the call ended before FormatDisk
    // reported anything about the drive.
    EXPECT_EQ(recorder.events, std::vector<std::string>{c.line});
  }
  EXPECT_EQ(fake.Record().FormatExCalls, 0);
  // Checked before the drive is: even an invalid root raises nothing.
  EXPECT_FALSE(component.FormatDisk(u"", static_cast<TMediaType>(3), qevfmtdisk::fsNTFS, u"", false, 0));
}

TEST_F(FormatDiskTest, OnlyTheListedClusterSizesArePassedOn) {
  // The powers of two from 512 to 65536 pass unchanged and other sizes become 0. 131072 and 256
  // are powers of two outside that range, and 3000 lies inside it but is no power of two. Negative
  // sizes matter because a plain conversion to DWORD would turn -512 into 4294966784.
  const std::pair<int32_t, DWORD> cases[] = {
      {512, 512},   {1024, 1024}, {2048, 2048},   {4096, 4096}, {8192, 8192},   {16384, 16384},
      {32768, 32768}, {65536, 65536}, {0, 0},     {131072, 0},  {3000, 0},      {-512, 0},
      {256, 0},     {1, 0},       {INT32_MIN, 0}, {-1, 0},
  };
  for (const auto& [given, passed] : cases) {
    fake.Script({Done(0)});
    EXPECT_FALSE(component.FormatDisk(u"Q:\\", qevfmtdisk::mtHardDisk, qevfmtdisk::fsNTFS, u"L", false, given));
    EXPECT_EQ(fake.Record().ClusterSize, passed) << given;
  }
}

TEST_F(FormatDiskTest, RootAndLabelAreUpperCasedAsciiOnly) {
  fake.Script({Done(0)});
  // Only a to z change. The a-umlaut and the sharp s stay as they are, where full Unicode
  // upper-casing would turn the sharp s into SS and lengthen the label.
  EXPECT_FALSE(component.FormatDisk(u"q:\\", qevfmtdisk::mtHardDisk, qevfmtdisk::fsFAT32, u"zorvane-\u00e4\u00df 1x",
                                    false, 0));
  EXPECT_EQ(Utf8(fake.Record().DriveRoot), "Q:\\");
  EXPECT_EQ(Utf8(fake.Record().Label), "ZORVANE-\u00e4\u00df 1X");
  // The same prefix as for an upper-case root, so the reported lines use the converted root too.
  EXPECT_EQ(recorder.events, Concat(kNoDrivePrefix, {"Format Disk: Unable to Finish"}));
}

TEST_F(FormatDiskTest, ADriveWithoutReadableSizeIsNeverFormattedQuickly) {
  // Both requests must reach the library as FALSE. A quick format depends on the file system
  // already on the volume, and here none can be read.
  for (bool quick : {true, false}) {
    recorder.events.clear();
    fake.Script({Done(0)});
    EXPECT_FALSE(component.FormatDisk(u"Q:\\", qevfmtdisk::mtHardDisk, qevfmtdisk::fsNTFS, u"ZORVANE", quick, 0));
    EXPECT_EQ(fake.Record().QuickFormat, FALSE);
    // No volume line and no in-use test before the format.
    EXPECT_EQ(recorder.events, Concat(kNoDrivePrefix, {"Format Disk: Unable to Finish"}));
  }
}

TEST_F(FormatDiskTest, AFailedFormatEndsWithoutTheAfterCheck) {
  // Full progress and a created structure do not count as success. The done report decides, and a
  // 0 there ends the call after its line, with no line about checking the new format.
  EXPECT_FALSE(Format({Progress(0), Progress(100), Bare(1), Done(0)}));
  EXPECT_EQ(recorder.events, Concat(kNoDrivePrefix, {"progress 0", "progress 100", "Format Disk: Structure Created OK",
                                                     "Format Disk: Unable to Finish"}));
}

TEST_F(FormatDiskTest, ALibraryThatNeverReportsDoneFailed) {
  // The success flag has to start as False in each call, otherwise a script without a done report,
  // or an empty one, could pass as a finished format.
  EXPECT_FALSE(Format({Progress(100), Bare(1)}));
  EXPECT_FALSE(Format({}));
  EXPECT_EQ(fake.Record().FormatExCalls, 2);
}

TEST_F(FormatDiskTest, CancelOnFormatDisksOwnLinesChangesNothing) {
  // A prefix test: rfind from position 0 can match just at the start. It picks the lines
  // FormatDisk reports itself, which begin with the drive root, and leaves the callback's lines
  // alone. A Cancel there neither keeps the library from being called nor turns an answer to 0.
  recorder.CancelWhen = [](const std::string& e) { return e.rfind("Q:\\", 0) == 0; };
  EXPECT_EQ(FmtChkMessage([&] { Format({Progress(100), Done(1)}); }), "Drive Not Found: Q:\\");
  EXPECT_EQ(fake.Record().FormatExCalls, 1);
  EXPECT_EQ(fake.Answers(), (std::vector<int>{1, 1}));
}

TEST_F(FormatDiskTest, InvalidDriveSpecifications) {
  // Rejected are an empty root, one that is too short and one whose second character is not a
  // colon. The message quotes the root after upper-casing, so q is reported as Q.
  const std::pair<const char16_t*, const char*> cases[] = {
      {u"", "Invalid Drive Specification: "},
      {u"q", "Invalid Drive Specification: Q"},
      {u"Q;\\", "Invalid Drive Specification: Q;\\"},
      {u"qq:\\", "Invalid Drive Specification: QQ:\\"},
  };
  for (const auto& [root, message] : cases) {
    // The exception has to come before the first event and before the library is called, as the
    // counts below confirm, so this Done(1) is not played.
    EXPECT_EQ(FmtChkMessage([&] { Format({Done(1)}, root); }), message);
    EXPECT_EQ(FmtChkMessage([&] { component.CheckDisk(root, false, false, false, false); }), message);
  }
  EXPECT_TRUE(recorder.events.empty());
  EXPECT_EQ(fake.Record().FormatExCalls, 0);
  EXPECT_EQ(fake.Record().ChkdskCalls, 0);
}

TEST_F(FormatDiskTest, DriveNotFound) {
  // CheckDisk reads the volume first; with errors to correct too, the read comes before the open.
  for (bool correct : {false, true}) {
    // The root is well formed here, so it passes the specification test and the failure comes from
    // reading the volume.
    EXPECT_EQ(FmtChkMessage([&] { component.CheckDisk(u"q:\\", correct, true, false, false); }),
              "Drive Not Found: Q:\\");
  }
  EXPECT_EQ(fake.Record().ChkdskCalls, 0);
  EXPECT_TRUE(recorder.events.empty());
  // After a format that succeeded the exception still reaches the caller, after its line.
  EXPECT_EQ(FmtChkMessage([&] { Format({Bare(1), Done(1)}); }), "Drive Not Found: Q:\\");
  EXPECT_EQ(recorder.events, Concat(kNoDrivePrefix, {"Format Disk: Structure Created OK", "Format Disk: Finished OK",
                                                     "Q:\\ Checking New Drive Format"}));
}

TEST_F(FormatDiskTest, LibraryIsLoadedOnceForAllComponents) {
  EXPECT_TRUE(component.LoadFmifs());
  // This component has no handlers, while the recorder is bound to the fixture's component. An
  // event that reached the wrong component would therefore show up in the recorder.
  qevfmtdisk::TQevFmtChkDsk other(nullptr);
  EXPECT_TRUE(other.LoadFmifs());
  fake.Script({Done(0)});
  EXPECT_FALSE(other.FormatDisk(u"Q:\\", qevfmtdisk::mtHardDisk, qevfmtdisk::fsNTFS, u"X", false, 0));
  EXPECT_EQ(fake.Record().FormatExCalls, 1);
  // Each component reports to its own handlers only.
  EXPECT_TRUE(recorder.events.empty());
}

TEST(FormatDiskComponent, StartsEmptyAndBelongsToItsOwner) {
  rtl::TComponent owner(nullptr);
  // A raw new without a delete is right here: the owner, a local object, takes the component with
  // it at the end of the test.
  auto* component = new qevfmtdisk::TQevFmtChkDsk(&owner);
  EXPECT_FALSE(component->FileSysProblem());
  EXPECT_FALSE(component->FreeSpaceAlloc());
  EXPECT_TRUE(component->FirstErrorLine().empty());
  EXPECT_FALSE(component->onProgressEvent());
  EXPECT_FALSE(component->onInfoEvent());
  component->SetOnInfoEvent([](const String&, bool&) {});
  EXPECT_TRUE(component->onInfoEvent());
  EXPECT_EQ(owner.ComponentCount(), 1);
  EXPECT_EQ(owner.Components(0), component);
  // The owner frees it; LeakSanitizer would see it otherwise.
}

}  // namespace
}  // namespace diskformat_test
