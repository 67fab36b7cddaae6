// FormatEx on real loop-device volumes, through the library as the program loads it.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <sys/stat.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <fstream>

#include "platform/core/ustring.h"
#include "platform/drives/drive_table.h"
#include "platform/win/files.h"
#include "tests/fmifs/harness.h"
#include "tests/fmifs/volume_helpers.h"
#include "tests/support/loop_volume.h"
#include "tests/support/util.h"

namespace fmifs_test {
namespace {

using ztest::MiB;

// Formats loop-device volumes through FormatEx and compares the recorded callback events with what
// is then on the device. A test puts a volume behind E: with Use, creates a Recorder, calls
// Format, and reads the events back from the Recorder. Refused formats must leave the old file
// system in place, finished ones must leave a mounted volume, and stopped ones must leave the
// device unmounted and free for others. Checks that need other rights or mounts run in a forked
// child, which reports through its exit code.
class FormatTest : public ::testing::Test {
 protected:
  // A volume as drive E:, already formatted with fsType and mounted where the drive table mounts
  // it, as the program leaves it after reading the volume's facts.
  void Use(const ztest::LoopVolumeOptions& options, bool mount = true) {
    volume_ = std::make_unique<ztest::LoopVolume>(options);
    dos_.Add('E', *volume_);
    // Tests that first write to the raw device pass false and mount afterwards themselves, so
    // their bytes are in place before the file system is in use.
    if (mount) {
      ASSERT_TRUE(win::drives::MountFolder('E')) << win::drives::LastMountError();
    }
  }
  void Use(uint64_t size, const std::string& fsType, bool mount = true) {
    Use(ztest::LoopVolumeOptions{size, fsType, "OLD", false}, mount);
  }
  const std::string& Device() const { return volume_->Device(); }
  // Counts every mount of the device, not just the one the drive table made.
  bool Mounted() const { return !win::drives::MountPoints(Device()).empty(); }

  ztest::DosDevices dos_;
  std::unique_ptr<ztest::LoopVolume> volume_;
};

// The mounted volume takes a file through its drive letter, and gives it back.
void ExpectTakesAFile() {
  const String name = u"E:\\written after format.txt";
  const std::string text = "Zorvane was here";
  // Opened with no sharing, so the handle has to be closed before the file is read back.
  HANDLE file = CreateFileW(name.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(file, INVALID_HANDLE_VALUE) << "error " << GetLastError();
  DWORD written = 0;
  EXPECT_TRUE(WriteFile(file, text.data(), static_cast<DWORD>(text.size()), &written, nullptr));
  EXPECT_TRUE(CloseHandle(file));
  // The file was written through the drive letter and is read through the mount folder, which
  // shows that both lead to the same volume.
  const auto folder = win::drives::MountFolder('E');
  ASSERT_TRUE(folder);
  std::ifstream in(*folder + "/written after format.txt");
  std::string back;
  // Reads a whole line because the text contains spaces; >> would stop after the first word.
  std::getline(in, back);
  EXPECT_EQ(back, text);
}

// Strictly rising: a percentage reported twice fails as well as one that falls.
void ExpectRising(const std::vector<int>& percents) {
  ASSERT_FALSE(percents.empty());
  EXPECT_EQ(percents.front(), 0);
  EXPECT_EQ(percents.back(), 100);
  for (size_t i = 1; i < percents.size(); ++i) EXPECT_GT(percents[i], percents[i - 1]) << "at " << i;
}

TEST_F(FormatTest, FullNtfsFormatZeroesTheVolumeThenBuildsItAndMountsItAgain) {
  Use(96 * MiB, "fat32", false);
  // Old data where NTFS puts nothing: only the zeroing removes it.
  const uint64_t probe = 72 * MiB;
  WriteBytes(Device(), probe, std::string(4096, '\xAB'));
  // Mounted again on purpose, so the format has to take the volume out of use itself before it can
  // write.
  ASSERT_TRUE(win::drives::MountFolder('E'));

  Recorder rec;
  Format(u"E:\\", u"NTFS", u"ZORVANE", false);

  EXPECT_EQ(rec.Done(), 1) << rec.Dump();
  const auto commands = rec.Commands();
  // Guards the index below: with fewer than two commands, size() - 2 would wrap around, as it is
  // unsigned.
  ASSERT_GE(commands.size(), 2u);
  EXPECT_EQ(commands[commands.size() - 2], FMIFS_DONE_WITH_STRUCTURE);
  EXPECT_EQ(commands.back(), FMIFS_DONE);
  ExpectRising(rec.Percents());
  EXPECT_GE(rec.Percents().size(), 10u) << "the zeroing reports as it goes";
  // 100 only once the file system stands: after every line of the formatter, the zeroing
  // below it.
  const auto& events = rec.Events();
  // Gives the index of the first matching event, or events.size() when none matches.
  const auto at = [&](auto pred) { return std::find_if(events.begin(), events.end(), pred) - events.begin(); };
  const auto full = at([](const Event& e) { return e.command == FMIFS_PROGRESS && e.percent == 100; });
  const auto structure = at([](const Event& e) { return e.command == FMIFS_DONE_WITH_STRUCTURE; });
  // Both start at -1, meaning nothing found. In a run such as 0, 50, 90, line, line, 100,
  // structure, done, zeroed ends at 2 and lastLine at 4, while full is 5 and structure 6.
  ptrdiff_t lastLine = -1, zeroed = -1;
  for (size_t i = 0; i < events.size(); ++i) {
    // Output after the structure report is left out, so that lastLine is the last line of the
    // formatter.
    if (events[i].command == FMIFS_OUTPUT && static_cast<ptrdiff_t>(i) < structure) lastLine = static_cast<ptrdiff_t>(i);
    // The zeroing owns the bar up to 90, so the last report at or below that marks its end.
    if (events[i].command == FMIFS_PROGRESS && events[i].percent <= 90) zeroed = static_cast<ptrdiff_t>(i);
  }
  EXPECT_GT(lastLine, zeroed) << "the formatter speaks after the zeroing\n" << rec.Dump();
  EXPECT_GT(full, lastLine) << rec.Dump();
  // Nothing may come between the report of 100 and the one that the structure is done.
  EXPECT_EQ(full + 1, structure) << rec.Dump();
  EXPECT_TRUE(rec.HasLineWith("Creating NTFS volume structures")) << rec.Dump();
  EXPECT_EQ(BlkidValue(Device(), "TYPE"), "ntfs");
  EXPECT_EQ(BlkidValue(Device(), "LABEL"), "ZORVANE");
  EXPECT_EQ(ReadBytes(Device(), probe, 4096), std::string(4096, '\0'));
  EXPECT_TRUE(Mounted());
  ExpectTakesAFile();
}

// One row of the quick formats: the name handed to FormatEx, the cluster size in bytes, with 0
// leaving the choice to the tool, and what blkid must then say.
struct QuickCase {
  const char16_t* fsName;
  uint32_t cluster;
  const char* blkidType;
  const char* blkidVersion;  // "" when blkid reports none worth checking
};

class QuickFormats : public FormatTest, public ::testing::WithParamInterface<QuickCase> {};

TEST_P(QuickFormats, BuildTheFileSystemAtOnceWithLabelAndClusterSize) {
  const auto& c = GetParam();
  // Starts as NTFS with the label OLD. In the NTFS row the type stays the same, so there the label
  // STICK and the cluster size show that the volume was built anew.
  Use(64 * MiB, "ntfs", false);
  // Three quarters into the volume; the same pattern must still be there at the end.
  const uint64_t probe = 48 * MiB;
  WriteBytes(Device(), probe, std::string(4096, '\xAB'));
  ASSERT_TRUE(win::drives::MountFolder('E'));

  Recorder rec;
  Format(u"E:\\", c.fsName, u"STICK", true, c.cluster);

  EXPECT_EQ(rec.Done(), 1) << rec.Dump();
  EXPECT_EQ(rec.Commands().back(), FMIFS_DONE);
  // With no zeroing there are no steps in between, just the start and the end.
  EXPECT_EQ(rec.Percents(), (std::vector<int>{0, 100}));
  EXPECT_EQ(BlkidValue(Device(), "TYPE"), c.blkidType);
  if (*c.blkidVersion) {
    EXPECT_EQ(BlkidValue(Device(), "VERSION"), c.blkidVersion);
  }
  EXPECT_EQ(BlkidValue(Device(), "LABEL"), "STICK");
  // With 0 the tool picked the size, so there is no fixed value to compare with.
  if (c.cluster) {
    EXPECT_EQ(ClusterSizeOf(Device()), c.cluster);
  }
  EXPECT_EQ(ReadBytes(Device(), probe, 4096), std::string(4096, '\xAB')) << "a quick format zeroes nothing";
  EXPECT_TRUE(Mounted());
  ExpectTakesAFile();
}

// The sizes suit a volume of 64 MiB. FAT with 2048 bytes gives about 32768 clusters, within the
// range of FAT16; FAT32 with 512 bytes gives about 131000, above its minimum of 65525.
INSTANTIATE_TEST_SUITE_P(Table, QuickFormats,
                         ::testing::Values(QuickCase{u"NTFS", 8192, "ntfs", ""},
                                           QuickCase{u"FAT32", 0, "vfat", "FAT32"},
                                           QuickCase{u"FAT32", 512, "vfat", "FAT32"},
                                           QuickCase{u"FAT", 2048, "vfat", "FAT16"},
                                           QuickCase{u"EXFAT", 65536, "exfat", ""}));

TEST_F(FormatTest, NtfsOnAPartitionRecordsItsStartAndAGeometrySoItCanBoot) {
  Use(ztest::LoopVolumeOptions{64 * MiB, "", "", true}, false);
  Recorder rec;
  Format(u"e:\\", u"NTFS", u"ZORVANE", true);
  ASSERT_EQ(rec.Done(), 1) << rec.Dump();
  const std::string boot = ReadBytes(Device(), 0, 512);
  // With sectors of 512 bytes, 2048 of them put the partition 1 MiB into the disk. A boot loader
  // adds this number to find the volume on the whole disk.
  EXPECT_EQ(Le(boot, 0x1C, 4), 2048u) << "hidden sectors: the partition's first sector";
  EXPECT_EQ(Le(boot, 0x1A, 2), 255u) << "heads";
  EXPECT_EQ(Le(boot, 0x18, 2), 63u) << "sectors per track";
  // mkntfs prints this warning when it lacks the partition start or the geometry.
  EXPECT_FALSE(rec.HasLineWith("Windows will not be able to boot"));
}

TEST_F(FormatTest, AFileOpenOnTheVolumeMeansInUseAndLeavesItUntouched) {
  Use(64 * MiB, "ntfs");
  const std::string path = *win::drives::MountFolder('E') + "/open.txt";
  // A file open for writing keeps the volume from being unmounted, and so from being formatted.
  const int fd = ::open(path.c_str(), O_CREAT | O_RDWR | O_CLOEXEC, 0644);
  ASSERT_GE(fd, 0);

  Recorder rec;
  Format(u"E:\\", u"FAT32", u"ZORVANE", false);
  EXPECT_EQ(rec.Commands(), Refusal(FMIFS_VOLUME_IN_USE)) << rec.Dump();
  EXPECT_EQ(rec.Done(), 0);
  EXPECT_EQ(::write(fd, "x", 1), 1) << "the open file still works";
  ::close(fd);
  EXPECT_TRUE(Mounted());
  EXPECT_EQ(BlkidValue(Device(), "TYPE"), "ntfs");
}

TEST_F(FormatTest, AnotherMountOfTheVolumeMeansInUse) {
  Use(64 * MiB, "ext4");
  ztest::TempDir elsewhere("zorvane-second-mount");
  // The second mount has no open file, so the refusal must come from the mount itself.
  ASSERT_EQ(::mount(Device().c_str(), elsewhere.Path().c_str(), "ext4", 0, nullptr), 0);
  Recorder rec;
  Format(u"E:\\", u"NTFS", u"ZORVANE", true);
  EXPECT_EQ(rec.Commands(), Refusal(FMIFS_VOLUME_IN_USE)) << rec.Dump();
  EXPECT_EQ(rec.Done(), 0);
  EXPECT_EQ(win::drives::MountPoints(Device()).size(), 2u) << "neither mount was touched";
  EXPECT_EQ(BlkidValue(Device(), "TYPE"), "ext4");
  ::umount(elsewhere.Path().c_str());
}

TEST_F(FormatTest, AnotherProgramHoldingTheDeviceMeansInUseAndTheMountComesBack) {
  Use(64 * MiB, "ext4");
  // No file is open on the mount here, so just the holder of the device stands in the way.
  DeviceHolder holder(Device());
  Recorder rec;
  Format(u"E:\\", u"NTFS", u"ZORVANE", false);
  EXPECT_EQ(rec.Commands(), Refusal(FMIFS_VOLUME_IN_USE)) << rec.Dump();
  EXPECT_EQ(rec.Done(), 0);
  EXPECT_EQ(BlkidValue(Device(), "TYPE"), "ext4");
  EXPECT_TRUE(Mounted());
}

TEST_F(FormatTest, AnUnknownFileSystemIsNotSupported) {
  Use(64 * MiB, "fat32");
  Recorder rec;
  Format(u"E:\\", u"HPFS", u"ZORVANE", false);
  EXPECT_EQ(rec.Commands(), Refusal(FMIFS_FS_NOT_SUPPORTED)) << rec.Dump();
  EXPECT_EQ(rec.Done(), 0);
  EXPECT_EQ(BlkidValue(Device(), "TYPE"), "vfat");
  EXPECT_TRUE(Mounted());
}

struct ClusterRefusal {
  const char16_t* fsName;
  uint32_t cluster;
};

class ClusterRefusals : public FormatTest, public ::testing::WithParamInterface<ClusterRefusal> {};

TEST_P(ClusterRefusals, AClusterSizeTheFileSystemCannotTakeIsRefusedBeforeAnythingIsWritten) {
  Use(64 * MiB, "exfat");
  Recorder rec;
  // This asks for a full format, which would zero the volume before building anything. Finding
  // exFAT intact afterwards shows that the size was judged first.
  Format(u"E:\\", GetParam().fsName, u"ZORVANE", false, GetParam().cluster);
  EXPECT_EQ(rec.Commands(), Refusal(FMIFS_CLUSTER_SIZE_TOO_SMALL)) << rec.Dump();
  EXPECT_EQ(rec.Done(), 0);
  EXPECT_EQ(BlkidValue(Device(), "TYPE"), "exfat");
  EXPECT_TRUE(Mounted());
}

// One reason per row: 256 is smaller than a 512-byte sector, 32768 would leave FAT32 about 2048
// clusters where it needs 65525, and 3000 is no power of two. All three are reported with the same
// command.
INSTANTIATE_TEST_SUITE_P(Table, ClusterRefusals,
                         ::testing::Values(ClusterRefusal{u"NTFS", 256}, ClusterRefusal{u"FAT32", 32768},
                                           ClusterRefusal{u"EXFAT", 3000}));

// Runs body in a child process and answers its exit code; the child's recorder is its own.
int InChild(const std::function<int()>& body) {
  Fmifs();  // loaded before the fork, as the program has it loaded
  const pid_t pid = fork();
  // _exit runs no destructors and no test framework code, so the child does not tear down the
  // volume and drive table that the parent goes on using.
  if (pid == 0) _exit(body());
  int status = 0;
  waitpid(pid, &status, 0);
  // Death by a signal becomes 100 plus its number, for example 111 for signal 11, which keeps it
  // apart from the small codes the bodies return.
  return WIFEXITED(status) ? WEXITSTATUS(status) : 100 + WTERMSIG(status);
}

// 0 when the format was refused with exactly this command and a failed done report.
int RefusedWith(DWORD command) {
  Recorder rec;
  Format(u"E:\\", u"NTFS", u"ZORVANE", false);
  const auto commands = rec.Commands();
  if (commands != std::vector<DWORD>{command, FMIFS_DONE}) {
    // An expectation that fails in the child would not reach the parent's result, so the details
    // go to stderr and the verdict into the exit code.
    std::fprintf(stderr, "refused otherwise:\n%s", rec.Dump().c_str());
    return 1;
  }
  return rec.Done() == 0 ? 0 : 2;
}

TEST_F(FormatTest, ACallerWithoutTheRightsIsTold) {
  Use(64 * MiB, "fat32");
  ASSERT_EQ(::chmod(dos_.Path().c_str(), 0755), 0);  // the drive table itself is readable by all
  const int result = InChild([] {
    // The group goes first: once the user id is given up, the process may no longer change its
    // group. The 10 tells a failed setup from a wrong answer of the format.
    if (setresgid(65534, 65534, 65534) != 0 || setresuid(65534, 65534, 65534) != 0) return 10;
    return RefusedWith(FMIFS_INSUFFICIENT_RIGHTS);
  });
  EXPECT_EQ(result, 0);
  EXPECT_EQ(BlkidValue(Device(), "TYPE"), "vfat");
  EXPECT_TRUE(Mounted());
}

TEST_F(FormatTest, TheVolumeHoldingTheRunningSystemIsRefused) {
  Use(64 * MiB, "ext4", false);
  const std::string device = Device();
  // In a mount namespace of its own, the child has our volume as its /boot: part of its system.
  const int result = InChild([&] {
    // The mount on /boot lives in this namespace and disappears with the child, so the parent has
    // nothing to unmount.
    if (unshare(CLONE_NEWNS) != 0) return 10;
    // Without this, a shared root could pass the mount on /boot back to the parent's namespace.
    if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) return 11;
    if (::mount(device.c_str(), "/boot", "ext4", 0, nullptr) != 0) return 12;
    // Checks the setup itself, so that a refusal below cannot be put down to a /boot that went
    // unnoticed. The codes 10 to 13 tell which step failed.
    if (!win::drives::HoldsRunningSystem('E')) return 13;
    return RefusedWith(FMIFS_VOLUME_IN_USE);
  });
  EXPECT_EQ(result, 0);
  EXPECT_EQ(BlkidValue(Device(), "TYPE"), "ext4");
}

TEST_F(FormatTest, AStopDuringTheZeroingEndsItAtOnceAndLeavesTheVolumeFree) {
  Use(128 * MiB, "ntfs");
  // The recorder asks for a stop when this function answers true, here at the first report of 20
  // percent or more.
  Recorder rec([](const Event& e) { return e.command == FMIFS_PROGRESS && e.percent >= 20; });
  Format(u"E:\\", u"NTFS", u"ZORVANE", false);
  EXPECT_EQ(rec.Done(), 0) << rec.Dump();
  EXPECT_EQ(rec.CallsAfterStop(), 0) << rec.Dump();
  // Stopped within the zeroing, which takes the bar to 90 (a busy machine may report it in
  // large steps).
  EXPECT_LE(rec.Percents().back(), 90);
  // Unlike a refusal, which leaves the volume mounted, a stop leaves it unmounted.
  EXPECT_FALSE(Mounted());
  ExpectExclusiveOpenWorks();
}

TEST_F(FormatTest, AStopDuringTheFormatterKillsItAndLeavesTheVolumeFree) {
  Use(64 * MiB, "fat32");
  // A quick format has no zeroing, so this stops it at the first line of output.
  Recorder rec([](const Event& e) { return e.command == FMIFS_OUTPUT; });
  Format(u"E:\\", u"NTFS", u"ZORVANE", true);
  EXPECT_EQ(rec.Done(), 0) << rec.Dump();
  EXPECT_EQ(rec.CallsAfterStop(), 0) << rec.Dump();
  // The line that triggered the stop is the last one handed over, even if the tool had already
  // printed more.
  EXPECT_EQ(rec.Lines().size(), 1u);
  EXPECT_FALSE(Mounted());
  ExpectExclusiveOpenWorks();
  // A formatter that survived the stop would still have the device open.
  EXPECT_TRUE(NobodyElseHolds(Device())) << "the formatter still runs";
}

TEST_F(FormatTest, ARootThatNamesNoVolumeFails) {
  // An empty root, a digit for a letter, a letter alone, a path below the root, and a letter
  // without a volume. The test adds no volume, so nothing stands behind any of them.
  for (const char16_t* root : {u"", u"1:\\", u"E", u"E:\\folder", u"Q:\\"}) {
    // A new recorder for each root, so the counts below belong to one call.
    Recorder rec;
    Format(root, u"NTFS", u"ZORVANE", true);
    EXPECT_EQ(rec.Done(), 0);
    EXPECT_EQ(rec.Commands().size(), 2u) << rec.Dump();
    EXPECT_EQ(rec.Lines().size(), 1u) << "one line that says why";
  }
}

}  // namespace
}  // namespace fmifs_test
