// The component on real loop-backed volumes (as drive E:) over the scripted library: the volume
// facts it reads, the exclusive open, the check callback and its output scan.
#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <memory>

#include "platform/win/volumes.h"
#include "tests/diskformat/callback_rows.h"
#include "tests/diskformat/component_fixture.h"
#include "tests/support/loop_volume.h"
#include "tests/support/util.h"

namespace diskformat_test {
namespace {

using ztest::MiB;

// Tests here build a real loop volume as E:, script what the library will report, and run one
// check or format through the component. They then compare three things: the recorder's events in
// order, the arguments and answers the scripted library recorded, and the flags the component
// keeps afterwards. Volume must run before Check or Format, since both go to E:. The script writes
// nothing to the device, so a test that needs a new file system afterwards makes it from an event
// handler.
class VolumeTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(fake.Loaded()) << "fmifs.so must lie beside the test program"; }

  // A volume of the given type as drive E:, on a partition as on a USB stick (the fixture holds
  // the whole disk open, which would count as a second opener of an unpartitioned volume).
  ztest::LoopVolume& Volume(const std::string& fsType, const std::string& label = "", uint64_t size = 40 * MiB) {
    // The drive table goes before the volume it was given, the reverse of how they are built.
    // Without these resets a second call in one test would construct the new volume while the old
    // one still existed, because make_unique runs before the assignment releases anything.
    drives.reset();
    volume.reset();
    ztest::LoopVolumeOptions options;
    options.size = size + MiB;
    options.fsType = fsType;
    options.label = label;
    options.partitioned = true;
    volume = std::make_unique<ztest::LoopVolume>(options);
    drives = std::make_unique<ztest::DosDevices>();
    drives->Add('E', *volume);
    return *volume;
  }

  // The root is given in lower case on purpose: events and the library's DriveRoot are expected as
  // "E:\", so callers of this helper also cover the change to upper case. With correctErrors set,
  // the component tests for exclusive use first and raises an exception if the volume is busy.
  bool Check(const std::vector<FakeStep>& steps, bool correctErrors = false) {
    fake.Script(steps);
    return component.CheckDisk(u"e:\\", correctErrors, false, false, false);
  }

  // Root and label go in as lower case, while the library is expected to receive "E:\" and
  // "ZORVANE". The result follows the scripted done report, so a script ending in Done(0) returns
  // false even though the call's arguments were recorded.
  bool Format(const std::vector<FakeStep>& steps, qevfmtdisk::TFileSystem fs = qevfmtdisk::fsNTFS,
              bool quick = false) {
    fake.Script(steps);
    return component.FormatDisk(u"e:\\", qevfmtdisk::mtHardDisk, fs, u"zorvane", quick, 0);
  }

  // Free bytes of E: as the platform reports them.
  static std::string FreeBytes() {
    ULARGE_INTEGER available{}, total{};
    // On failure the text matches no event the component would report, and std::stoll throws on
    // it, so an unreadable volume can't pass as a number.
    if (!GetDiskFreeSpaceExW(u"E:\\", &available, &total, nullptr)) return "<unreadable>";
    return std::to_string(available.QuadPart);
  }

  // Declared before the drive table so that it is destroyed after it, the same order Volume keeps
  // when it replaces them.
  std::unique_ptr<ztest::LoopVolume> volume;
  std::unique_ptr<ztest::DosDevices> drives;
  FakeLibrary fake;
  qevfmtdisk::TQevFmtChkDsk component{nullptr};
  // Bound to the component, so it has to be declared after it and is destroyed before it.
  EventRecorder recorder{component};
};

TEST_F(VolumeTest, ChkdskEveryCommandCodeYieldsItsEvent) {
  Volume("fat16", "CHK", 16 * MiB);
  const auto rows = ChkdskRows();
  // The rows end with a done report of failure and hold no problem line that could turn the result
  // to true.
  EXPECT_FALSE(Check(Steps(rows)));
  EXPECT_EQ(recorder.events, Concat({"E:\\ Volume Label: CHK, File System: FAT"}, Events(rows)));
  // No handler cancels here, so each scripted step must be answered with 1, including those whose
  // command carries no data.
  EXPECT_EQ(fake.Answers(), std::vector<int>(rows.size(), 1));
  const FakeRecord& r = fake.Record();
  EXPECT_EQ(r.ChkdskCalls, 1);
  EXPECT_EQ(Utf8(r.DriveRoot), "E:\\");
  EXPECT_EQ(Utf8(r.FileSystem), "FAT");
  EXPECT_EQ(r.UnusedPointersSet, 0);
}

TEST_F(VolumeTest, ChkdskCancelAndHighCommandCodes) {
  Volume("fat16", "", 16 * MiB);
  recorder.CancelWhen = [](const std::string& e) { return e == "progress 30" || e == "stop?"; };
  // Only the low byte of a command counts: 256 + 15 is reported as 15, and 267 - 256 = 11 is taken
  // as the done command. A cancel answers 0 for its own step alone, so steps 1 and 3 give 0, the
  // replay goes on, and the final Done(1) still makes the result true.
  EXPECT_TRUE(Check({Progress(30), Progress(31), Output("stop?"), Output("go"), Bare(256 + 15), Done(1, 267)}));
  EXPECT_EQ(fake.Answers(), (std::vector<int>{0, 1, 0, 1, 1, 1}));
  EXPECT_EQ(recorder.events, (std::vector<std::string>{"E:\\ Volume Label: , File System: FAT", "progress 30",
                                                        "progress 31", "stop?", "go", "Check Disk Callback: 15",
                                                        "Check Disk: Finished OK"}));
}

TEST_F(VolumeTest, CheckDiskPassesItsFlagsAsBools) {
  Volume("fat16", "", 16 * MiB);
  struct Case {
    bool correct, verbose, dirty, scan;
  };
  for (const Case c : {Case{false, false, false, false}, Case{true, false, true, false}, Case{false, true, false, true},
                       Case{true, true, true, true}}) {
    // Setting a script leaves the call counters alone, which is why the count after the loop is 4
    // and not 1.
    fake.Script({Done(1)});
    EXPECT_TRUE(component.CheckDisk(u"E:\\", c.correct, c.verbose, c.dirty, c.scan));
    const FakeRecord& r = fake.Record();
    // True must reach the library as -1, with all bits set, and not as 1.
    EXPECT_EQ(r.CorrectErrors, c.correct ? -1 : 0);
    EXPECT_EQ(r.Verbose, c.verbose ? -1 : 0);
    EXPECT_EQ(r.CheckOnlyIfDirty, c.dirty ? -1 : 0);
    EXPECT_EQ(r.ScanDrive, c.scan ? -1 : 0);
  }
  EXPECT_EQ(fake.Record().ChkdskCalls, 4);
}

// One scripted check: the lines the library prints and its done flag, then the expected return
// value, FileSysProblem, FreeSpaceAlloc and first error line. An empty firstErrorLine means that
// no line matched.
struct ScanCase {
  std::vector<const char*> output;
  bool done;
  bool result, problem, freeSpace;
  const char* firstErrorLine;
};

TEST_F(VolumeTest, OutputScanFindsProblemsWithCaseRespected) {
  Volume("fat16", "", 16 * MiB);
  // The result is true if the done flag or a problem line says so; free space wrongly marked sets
  // its own flag but doesn't make the result true. The first matching line of either sort is kept,
  // trimmed: after "clean", the free space line is stored, and "Errors found later" then sets the
  // problem flag without replacing it.
  const std::vector<ScanCase> cases = {
      {{"Volume is clean."}, true, true, false, false, ""},
      {{"Volume is clean."}, false, false, false, false, ""},
      {{"  Errors found on the volume.\r\n"}, true, true, true, false, "Errors found on the volume."},
      {{"Errors found"}, false, true, true, false, "Errors found"},  // a problem line makes it True
      {{"ntfsfix found problems"}, false, true, true, false, "ntfsfix found problems"},
      {{"Correcting errors in the FAT"}, true, true, true, false, "Correcting errors in the FAT"},
      {{"Run again with the (fix) option"}, false, true, true, false, "Run again with the (fix) option"},
      {{"512 bytes of free space marked as allocated"}, false, false, false, true,
       "512 bytes of free space marked as allocated"},
      {{"Errors found: free space marked as allocated"}, true, true, true, true,
       "Errors found: free space marked as allocated"},
      {{"clean", "free space marked as allocated here", "Errors found later"}, true, true, true, true,
       "free space marked as allocated here"},
      {{"Correcting errors", "Errors found again"}, true, true, true, false, "Correcting errors"},
      {{"errors found", "ERRORS FOUND", "Found Problems", "(Fix) option", "Free space marked as allocated",
        "correcting errors"},
       false, false, false, false, ""},
  };
  // All rows share one component, so a row also shows that the check before it left nothing
  // behind: the last row expects no flags right after one that set the problem flag.
  for (const auto& c : cases) {
    std::vector<FakeStep> steps;
    for (const char* line : c.output) steps.push_back(Output(line));
    steps.push_back(Done(c.done ? 1 : 0));
    const std::string what = c.output.front();
    EXPECT_EQ(Check(steps), c.result) << what;
    EXPECT_EQ(component.FileSysProblem(), c.problem) << what;
    EXPECT_EQ(component.FreeSpaceAlloc(), c.freeSpace) << what;
    EXPECT_EQ(Utf8(component.FirstErrorLine()), c.firstErrorLine) << what;
  }
}

TEST_F(VolumeTest, FormatKeepsTheCheckFlagsButClearsTheFirstErrorLine) {
  Volume("fat16", "", 16 * MiB);
  // True despite Done(0), because the problem line alone decides it.
  EXPECT_TRUE(Check({Output("Errors found: free space marked as allocated"), Done(0)}));
  // The format callback does not scan: its lines set nothing.
  EXPECT_FALSE(Format({Output("Errors found"), Output("free space marked as allocated"), Done(0)}));
  // Both flags still come from the check above. A caller that reads them after a format sees the
  // last check's findings, while the first error line is already empty.
  EXPECT_TRUE(component.FileSysProblem());
  EXPECT_TRUE(component.FreeSpaceAlloc());
  EXPECT_EQ(component.FirstErrorLine(), u"");
  // The next check starts from nothing.
  EXPECT_TRUE(Check({Done(1)}));
  EXPECT_FALSE(component.FileSysProblem());
  EXPECT_FALSE(component.FreeSpaceAlloc());
}

TEST_F(VolumeTest, FormattedDriveReportsInOrder) {
  auto& v = Volume("fat32", "OLD");
  // The script stands in for the library; the handler does its work on the device.
  recorder.CancelWhen = [&v](const std::string& e) {
    // Runs inside the callback for command 1, before Done(1) is replayed. The new file system is
    // therefore in place when FormatDisk reads the volume again, and the second label line can say
    // ZORVANE instead of OLD.
    if (e == "Format Disk: Structure Created OK") ztest::Run("mkfs.fat -F 32 -n ZORVANE " + v.Device());
    return false;
  };
  EXPECT_TRUE(Format({Progress(0), Progress(50), Progress(100), Bare(1), Done(1)}, qevfmtdisk::fsFAT32));
  EXPECT_EQ(recorder.events, (std::vector<std::string>{
                                 "E:\\ Checking Existing Drive Format",
                                 "E:\\ Volume Label: OLD, File System: FAT32",
                                 "E:\\ Starting to Format Drive",
                                 "progress 0",
                                 "progress 50",
                                 "progress 100",
                                 "Format Disk: Structure Created OK",
                                 "Format Disk: Finished OK",
                                 "E:\\ Checking New Drive Format",
                                 "E:\\ Volume Label: ZORVANE, File System: FAT32",
                                 "E:\\ New Volume Space: " + FreeBytes(),
                             }));
  const FakeRecord& r = fake.Record();
  EXPECT_EQ(Utf8(r.DriveRoot), "E:\\");
  EXPECT_EQ(Utf8(r.Label), "ZORVANE");
  EXPECT_EQ(Utf8(r.FileSystem), "FAT32");
  // The volume was asked for at 40 MiB, so more than 30 MiB free shows that the reported space is
  // a plausible figure and not zero or an error value.
  EXPECT_GT(std::stoll(FreeBytes()), 30ll * static_cast<long long>(MiB));
}

TEST_F(VolumeTest, UnformattedDriveReportsInOrder) {
  // An empty type leaves the volume without a file system, so a single "Unformatted" line replaces
  // the checking and label lines at the start of the report.
  auto& v = Volume("");
  recorder.CancelWhen = [&v](const std::string& e) {
    if (e == "Format Disk: Structure Created OK") ztest::Run("mkntfs -Q -F -q -L ZORVANE " + v.Device());
    return false;
  };
  EXPECT_TRUE(Format({Progress(0), Progress(100), Bare(1), Done(1)}, qevfmtdisk::fsNTFS, true));
  EXPECT_EQ(recorder.events, (std::vector<std::string>{
                                 "E:\\ Appears to be Unformatted or No Drive",
                                 "E:\\ Starting to Format Drive",
                                 "progress 0",
                                 "progress 100",
                                 "Format Disk: Structure Created OK",
                                 "Format Disk: Finished OK",
                                 "E:\\ Checking New Drive Format",
                                 "E:\\ Volume Label: ZORVANE, File System: NTFS",
                                 "E:\\ New Volume Space: " + FreeBytes(),
                             }));
  EXPECT_EQ(fake.Record().QuickFormat, -1) << "a volume without a file system takes the quick format asked for";
}

TEST_F(VolumeTest, AVolumeWithoutFileSystemIsFormattedAsAsked) {
  // A partition just laid out: the caller that asks for a quick format writes the rest itself;
  // one that asks for a full format gets it.
  for (const bool quick : {true, false}) {
    Volume("");
    // Done(0) ends the format as failed, which skips the look at the new volume; only the recorded
    // arguments matter here.
    EXPECT_FALSE(Format({Done(0)}, qevfmtdisk::fsNTFS, quick));
    EXPECT_EQ(fake.Record().QuickFormat, quick ? -1 : FALSE) << "quick " << quick;
  }
}

TEST_F(VolumeTest, QuickFormatOnlyOverTheSameFileSystemName) {
  struct Case {
    const char* volumeType;
    qevfmtdisk::TFileSystem requested;
    bool quick;
    BOOL passed;
  };
  // Quick passes through only if it was asked for and the name read from the volume equals the
  // requested one. FAT32 over FAT32 gives -1, but a request for FAT over FAT32 gives FALSE, since
  // a shared beginning isn't enough.
  const Case cases[] = {
      {"fat32", qevfmtdisk::fsNTFS, true, FALSE},  {"fat32", qevfmtdisk::fsFAT32, true, -1},
      {"fat32", qevfmtdisk::fsFAT32, false, FALSE}, {"fat32", qevfmtdisk::fsFAT, true, FALSE},
      {"ntfs", qevfmtdisk::fsNTFS, true, -1},       {"ntfs", qevfmtdisk::fsEXFAT, true, FALSE},
      {"exfat", qevfmtdisk::fsEXFAT, true, FALSE},  // the volume says "exFAT": names compare exactly
  };
  std::string current;
  for (const auto& c : cases) {
    // The scripted formats write nothing, so rows of the same type can share a volume. Keep such
    // rows together: the seven rows then need just three volumes.
    if (current != c.volumeType) {
      Volume(c.volumeType);
      current = c.volumeType;
    }
    EXPECT_FALSE(Format({Done(0)}, c.requested, c.quick));
    EXPECT_EQ(fake.Record().QuickFormat, c.passed) << c.volumeType << " as " << int(c.requested);
  }
}

TEST_F(VolumeTest, AVolumeInUseIsNotFormatted) {
  auto& v = Volume("fat32", "BUSY");
  const std::string folder = v.Mount();
  // The open file is what keeps the volume in use. Close-on-exec stops programs started by the
  // test from inheriting it and holding the volume longer.
  const int held = ::open((folder + "/held.txt").c_str(), O_CREAT | O_RDWR | O_CLOEXEC, 0644);
  ASSERT_GE(held, 0);
  // The script would report success, so the exception can only come from the component's own test
  // for use. It comes after the existing format was read but before "Starting to Format Drive" and
  // before FormatEx is called.
  EXPECT_EQ(FmtChkMessage([&] { Format({Done(1)}, qevfmtdisk::fsNTFS); }), "Drive In Use: E:\\");
  EXPECT_EQ(recorder.events, (std::vector<std::string>{"E:\\ Checking Existing Drive Format",
                                                        "E:\\ Volume Label: BUSY, File System: FAT32"}));
  EXPECT_EQ(fake.Record().FormatExCalls, 0);
  // The attempt left the volume as it was: still mounted, the file still usable.
  EXPECT_EQ(::write(held, "still here", 10), 10);
  EXPECT_FALSE(ztest::Run("mountpoint -q " + folder));
  ::close(held);
}

TEST_F(VolumeTest, CheckDiskTestsForUseOnlyWhenItIsToCorrectErrors) {
  auto& v = Volume("fat32", "BUSY");
  const std::string folder = v.Mount();
  const int held = ::open((folder + "/held.txt").c_str(), O_CREAT | O_RDWR | O_CLOEXEC, 0644);
  ASSERT_GE(held, 0);
  // A check that corrects nothing goes ahead although the file is open.
  EXPECT_TRUE(Check({Output("checking"), Done(1)}, false));
  EXPECT_EQ(fake.Record().ChkdskCalls, 1);
  // The recorder keeps adding to its list, so the first check's events must go before the next
  // comparison.
  recorder.events.clear();
  EXPECT_EQ(FmtChkMessage([&] { Check({Done(1)}, true); }), "Drive In Use: E:\\");
  EXPECT_EQ(recorder.events, std::vector<std::string>{"E:\\ Volume Label: BUSY, File System: FAT32"});
  // Still 1: the busy volume stopped the second check before it reached the library.
  EXPECT_EQ(fake.Record().ChkdskCalls, 1);
  ::close(held);
  // Once the volume is idle, the exclusive open succeeds.
  EXPECT_TRUE(Check({Done(1)}, true));
  EXPECT_EQ(fake.Record().ChkdskCalls, 2);
}

}  // namespace
}  // namespace diskformat_test
