// boot/bootsect on virtual sticks: what it writes, that QEMU then boots the stick through a legacy
// BIOS and through UEFI, and that every refusal leaves the disk as it was.
#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <iterator>
#include <optional>
#include <stdexcept>

#include "platform/core/ustring.h"
#include "platform/win/disk_claim.h"
#include "platform/win/handles.h"
#include "platform/win/processes.h"
#include "stick.h"

namespace {

using namespace bootsect_test;
using ztest::Contains;
using ztest::ReadWholeBytes;

constexpr int kBootSeconds = 90;      // far beyond what a boot takes under software emulation
constexpr int kNoBootSeconds = 20;    // a BIOS boot that works takes a second or two

const std::string kBootFolder = std::string(ZORVANE_PROGRAM_DIR) + "/boot/";

// Counts over all four entries, so a second run that added another ESP entry instead of keeping
// the first would show as 2.
int EspEntries(const SectorBytes& mbr) {
  int n = 0;
  for (int i = 0; i < 4; ++i) n += ReadEntry(mbr, i).type == 0xEF;
  return n;
}

// The payload and the NTFS volume's health, to compare before and after.
struct VolumeState {
  // SHA-256 digests of the three files, not their contents.
  std::string bootmgr, efiManager, payload;
  bool operator==(const VolumeState&) const = default;
};

// Needs a stick built with boot managers and not mounted: NtfsFileHash throws if ntfscat cannot
// read one of the files.
VolumeState StateOf(const Stick& stick) {
  const std::string& dev = stick.Volume().Device();
  return {NtfsFileHash(dev, "/bootmgr"), NtfsFileHash(dev, "/efi/boot/bootx64.efi"),
          NtfsFileHash(dev, "/sources/install.wim")};
}

void ExpectNtfsClean(const Stick& stick) {
  std::string out;
  // With -n ntfsfix only reports and writes nothing, so the check leaves the image as it is.
  EXPECT_EQ(ztest::Run("ntfsfix -n " + stick.Volume().Device(), &out), 0) << out;
}

// Everything the tool writes where it should, and nothing of the first sector beyond the boot code,
// the active flags and the ESP entry.
void ExpectBootRecord(const SectorBytes& before, const SectorBytes& after, const std::string& disk, bool esp) {
  // The first 440 bytes are boot code and come from boot.img, except the 12 bytes from 0x5C to
  // 0x67.
  const auto boot = ReadWholeBytes(kBootFolder + "boot.img");
  for (size_t i = 0; i < 440; ++i) {
    if (i >= 0x5C && i < 0x68) continue;  // the fields the tool sets
    // An ASSERT here leaves this helper at the first wrong byte instead of reporting hundreds; the
    // calling test still goes on.
    ASSERT_EQ(after[i], boot[i]) << "boot code byte " << i;
  }
  // Windows knows a disk by this signature, so new boot code must not replace it.
  for (size_t i = 440; i < 446; ++i) EXPECT_EQ(after[i], before[i]) << "disk signature byte " << i;
  EXPECT_EQ(after[510], 0x55);
  EXPECT_EQ(after[511], 0xAA);
  const Entry volume = ReadEntry(after, 0), old = ReadEntry(before, 0);
  EXPECT_EQ(volume.status, 0x80);
  EXPECT_EQ(volume.type, old.type);
  EXPECT_EQ(volume.start, old.start);
  EXPECT_EQ(volume.count, old.count);
  // Entry 1 covers bytes 446 to 461. Its first byte is the active flag, which the tool sets, so
  // the comparison starts one byte later.
  for (size_t i = 447; i < 462; ++i) EXPECT_EQ(after[i], before[i]) << "volume entry byte " << i;
  const Entry second = ReadEntry(after, 1);
  if (esp) {
    EXPECT_EQ(second.status, 0);
    EXPECT_EQ(second.type, 0xEF);
    // Sectors 128 to 2047: 128 + 1920 = 2048, the sector at 1 MiB where the volume starts, so the
    // ESP fills the gap right up to it.
    EXPECT_EQ(second.start, 128u);
    EXPECT_EQ(second.count, 1920u);
    // Vectors compare by length too, so esp.img has to be exactly 1920 sectors, or 983040 bytes.
    EXPECT_EQ(ReadSectors(disk, 128, 1920), ReadWholeBytes(kBootFolder + "esp.img"));
  } else {
    // Without an ESP the second entry, bytes 462 to 477, must stay as it was.
    for (size_t i = 462; i < 478; ++i) EXPECT_EQ(after[i], before[i]) << "second entry byte " << i;
  }
  // Entries 3 and 4, bytes 478 to 509, are not the tool's to change in either case.
  for (size_t i = 478; i < 510; ++i) EXPECT_EQ(after[i], before[i]) << "entry byte " << i;
  EXPECT_EQ(EspEntries(after), esp ? 1 : 0);
  // The core image from sector 1; its first sector carries the block list of the rest.
  const auto core = ReadWholeBytes(kBootFolder + "core.img");
  // Rounds up to whole sectors: a core of 1000 bytes takes 2. The bytes after the core's end in
  // its last sector are read but not compared.
  const auto written = ReadSectors(disk, 1, (core.size() + 511) / 512);
  EXPECT_TRUE(std::equal(core.begin() + 512, core.end(), written.begin() + 512));
}

// Runs the tool twice on one stick and boots it both ways after each run. The second run must give
// the same first sector, and the files on the volume must come through both runs unchanged.
TEST(BootsectBoot, StickBootsOnBiosAndUefiAndStillAfterRepair) {
  Stick stick(4 * GiB);
  // Taken before the first run; both later checks compare with this state, so a change made by
  // either run would show.
  const SectorBytes before = ReadSector(stick.Disk(), 0);
  const VolumeState files = StateOf(stick);

  const ToolResult first = RunBootsect("/nt60 E:");
  ASSERT_EQ(first.status, 0) << first.output;
  EXPECT_EQ(first.lines.front(), "Drive E: is " + stick.Volume().Device() + ", partition 1 of disk " + stick.Disk() + ".");
  EXPECT_TRUE(Contains(first.output, "to sectors 1-")) << first.output;
  EXPECT_TRUE(Contains(first.output, "Added partition table entry 2: EFI System Partition (type 0xEF), sectors 128-2047."))
      << first.output;
  EXPECT_TRUE(Contains(first.output, "\nFlushed " + stick.Disk() + ".\n")) << first.output;
  EXPECT_EQ(first.LastLine(),
            "E: now starts on legacy BIOS PCs and on UEFI PCs with Secure Boot turned off. Secure Boot must be turned off "
            "to start it on UEFI PCs: its UEFI loader is not signed. Create with the format box ticked makes a stick "
            "that starts on UEFI PCs with Secure Boot on.");
  // Holds the log to newlines and printable ASCII: a carriage return or a byte of a UTF-8 sequence
  // fails here.
  for (char c : first.output) EXPECT_TRUE(c == '\n' || (c >= 0x20 && c < 0x7F)) << "control character " << int(c);
  const SectorBytes after = ReadSector(stick.Disk(), 0);
  ExpectBootRecord(before, after, stick.Disk(), true);

  EXPECT_TRUE(Contains(BootAndCapture(stick.Volume().Image(), Firmware::Bios, kBootSeconds), kBiosMarker));
  EXPECT_TRUE(Contains(BootAndCapture(stick.Volume().Image(), Firmware::Uefi, kBootSeconds), kEfiMarker));

  // Repair: both paths rewritten in place, still one ESP entry.
  const ToolResult again = RunBootsect("/nt60 e:");
  // The lower-case drive letter of this run must be taken as E: too.
  ASSERT_EQ(again.status, 0) << again.output;
  EXPECT_TRUE(Contains(again.output, "Kept partition table entry 2: EFI System Partition")) << again.output;
  // Byte for byte what the first run left, so running the tool again changes nothing in the
  // partition table or the boot code.
  EXPECT_EQ(ReadSector(stick.Disk(), 0), after);
  ExpectBootRecord(before, ReadSector(stick.Disk(), 0), stick.Disk(), true);
  EXPECT_TRUE(Contains(BootAndCapture(stick.Volume().Image(), Firmware::Bios, kBootSeconds), kBiosMarker));
  EXPECT_TRUE(Contains(BootAndCapture(stick.Volume().Image(), Firmware::Uefi, kBootSeconds), kEfiMarker));

  EXPECT_EQ(StateOf(stick), files);
  ExpectNtfsClean(stick);
}

// A PC whose own disk holds a Windows boot manager too (a BIOS installation's system partition):
// both loaders look on the disk they were started from first.
TEST(BootsectBoot, StickStartsItsOwnBootManagerBesideThePcsDisk) {
  // The PC's disk gets boot managers at the same paths as the stick's, so a loader that searched
  // the wrong disk would still start something, and only the marker tells which.
  Stick stick(4 * GiB);
  ztest::LoopVolume pc(ztest::LoopVolumeOptions{64 * MiB, "ntfs", "SYSTEM", true});
  // Both markers share the prefix PC-DISK, so one search finds either of them in the output.
  PutBootManagers(pc, "PC-DISK-BOOTMGR-BIOS", "PC-DISK-BOOTMGR-EFI");
  ASSERT_EQ(RunBootsect("/nt60 E:").status, 0);
  const std::string bios = BootAndCapture(stick.Volume().Image(), Firmware::Bios, kBootSeconds, pc.Image());
  EXPECT_TRUE(Contains(bios, kBiosMarker)) << bios;
  // Checked besides the stick's marker, since the output could hold both if one boot manager ran
  // after the other.
  EXPECT_FALSE(Contains(bios, "PC-DISK")) << bios;
  const std::string uefi = BootAndCapture(stick.Volume().Image(), Firmware::Uefi, kBootSeconds, pc.Image());
  EXPECT_TRUE(Contains(uefi, kEfiMarker)) << uefi;
  EXPECT_FALSE(Contains(uefi, "PC-DISK")) << uefi;
}

TEST(BootsectBoot, WipedBootCodeDoesNotBootUntilTheToolRunsAgain) {
  Stick stick(4 * GiB);
  // The shell gets 'E:\' in single quotes, which keep the backslash; a drive written with its root
  // folder must work as well.
  ASSERT_EQ(RunBootsect("/nt60 'E:\\'").status, 0);
  SectorBytes mbr = ReadSector(stick.Disk(), 0);
  // Clears the boot code alone. The disk signature, the partition table, the 55 AA mark and the
  // core image stay, so a failed boot is down to these 440 bytes.
  std::fill(mbr.begin(), mbr.begin() + 440, 0);
  WriteSector(stick.Disk(), 0, mbr);
  // Nothing ends this guest through the debug-exit port, so the run can last until the time bound;
  // hence the shorter one.
  const std::string wiped = BootAndCapture(stick.Volume().Image(), Firmware::Bios, kNoBootSeconds);
  EXPECT_FALSE(Contains(wiped, kBiosMarker)) << wiped;

  const ToolResult repair = RunBootsect("/nt60 E:");
  ASSERT_EQ(repair.status, 0) << repair.output;
  EXPECT_TRUE(Contains(BootAndCapture(stick.Volume().Image(), Firmware::Bios, kBootSeconds), kBiosMarker));
}

TEST(BootsectBoot, FirstPartitionAtSector256GetsTheBiosPathOnly) {
  // The start is given in bytes: 256 * 512 = 131072. Sectors 1 to 255 hold the core image, but an
  // ESP from sector 128 to 2047 would run into the volume.
  Stick stick(4 * GiB, 256 * 512);
  const SectorBytes before = ReadSector(stick.Disk(), 0);
  const VolumeState files = StateOf(stick);
  const ToolResult r = RunBootsect("/nt60 E:");
  ASSERT_EQ(r.status, 0) << r.output;
  EXPECT_TRUE(Contains(r.output, "\nNo UEFI boot path: the first partition starts at sector 256, and the EFI System "
                                 "Partition needs sectors 128-2047 free.\n"))
      << r.output;
  EXPECT_EQ(r.LastLine(),
            "E: now starts on legacy BIOS PCs, not on UEFI PCs. Create with the format box ticked makes a stick that "
            "starts on UEFI PCs with Secure Boot on.");
  // The log must not speak of an ESP image being written when there is no room for one.
  EXPECT_FALSE(Contains(r.output, "EFI System Partition (FAT12")) << r.output;
  const SectorBytes after = ReadSector(stick.Disk(), 0);
  ExpectBootRecord(before, after, stick.Disk(), false);
  int entries = 0;
  // A type of 0 marks an unused entry, so this counts the used ones: the volume's alone.
  for (int i = 0; i < 4; ++i) entries += ReadEntry(after, i).type != 0;
  EXPECT_EQ(entries, 1);
  // Nothing between the core and the partition.
  const auto core = ReadWholeBytes(kBootFolder + "core.img");
  // The first sector after the core. A core of 40000 bytes takes 79 sectors, so coreEnd is 80 and
  // the 176 sectors from 80 to 255 must be zero. The core has to end before sector 256, or the
  // unsigned count below would wrap.
  const uint64_t coreEnd = 1 + (core.size() + 511) / 512;
  const auto between = ReadSectors(stick.Disk(), coreEnd, 256 - coreEnd);
  EXPECT_TRUE(std::all_of(between.begin(), between.end(), [](uint8_t b) { return b == 0; }));

  EXPECT_TRUE(Contains(BootAndCapture(stick.Volume().Image(), Firmware::Bios, kBootSeconds), kBiosMarker));
  EXPECT_EQ(StateOf(stick), files);
  ExpectNtfsClean(stick);
}

// ---- refusals: a line naming the drive and the reason, a failure status, nothing written ----

struct Refusal {
  // Becomes part of the test's name, so it must be unique and hold only letters, digits and
  // underscores. The name "ReadOnlyDevice" also makes the test set the device read-only.
  std::string name;
  // Empty where the stick as built, or the arguments alone, make the case. It runs before the
  // first hash is taken.
  std::function<void(Stick&)> prepare;  // makes the case from a good stick
  std::string args;
  std::string reason;  // a part of the last line
  // In bytes, as Stick takes it, not in sectors.
  uint64_t partitionStart = MiB;
  bool bootFiles = true;  // the volume holds the test boot managers
};

// GoogleTest calls this to print the parameter; without it a failure would show the struct as raw
// bytes.
void PrintTo(const Refusal& r, std::ostream* os) { *os << r.name; }

class BootsectRefusal : public ::testing::TestWithParam<Refusal> {};

// Restores a loop device made read-only for a test, for whoever takes the device next.
class ReadOnlyDevice {
 public:
  explicit ReadOnlyDevice(std::string disk) : disk_(std::move(disk)) {
    // Throws if the flag cannot be set, as the case would otherwise run on a writable disk. The
    // destructor then does not run, and there is nothing to undo.
    if (ztest::Run("blockdev --setro " + disk_) != 0) throw std::runtime_error("blockdev --setro failed");
  }
  // The flag belongs to the loop device and not to the image, so it would outlast this test. The
  // status is ignored because a destructor must not throw.
  ~ReadOnlyDevice() { ztest::Run("blockdev --setrw " + disk_); }

 private:
  std::string disk_;
};

TEST_P(BootsectRefusal, SaysWhyAndWritesNothing) {
  const Refusal& c = GetParam();
  Stick stick(64 * MiB, c.partitionStart, c.bootFiles);
  // Declared after the stick, so it is destroyed first, while the stick still holds the loop
  // device.
  std::unique_ptr<ReadOnlyDevice> readOnly;
  if (c.name == "ReadOnlyDevice") readOnly = std::make_unique<ReadOnlyDevice>(stick.Disk());
  // A prepare step writes to the disk, so it could not be joined with the read-only case, where
  // the flag is already set by now.
  if (c.prepare) c.prepare(stick);
  // Hashed after the preparation, so the damage made for the case counts as the state to keep. The
  // whole image is covered: boot code, gap, volume and the space after it.
  const std::string before = FileHash(stick.Volume().Image());
  const ToolResult r = RunBootsect(c.args);
  // Any failure status will do here; the reason in the last line tells the cases apart.
  EXPECT_NE(r.status, 0) << r.output;
  EXPECT_TRUE(Contains(r.LastLine(), c.reason)) << r.output;
  EXPECT_EQ(FileHash(stick.Volume().Image()), before);
}

// Reads, changes and writes back the whole sector, so a case alters only the bytes it is about.
void PatchFirstSector(Stick& stick, const std::function<void(SectorBytes&)>& change) {
  SectorBytes mbr = ReadSector(stick.Disk(), 0);
  change(mbr);
  WriteSector(stick.Disk(), 0, mbr);
}

// Each case becomes a test named after it, as in SaysWhyAndWritesNothing/Gpt. GapTooSmall starts
// its partition at 63 * 512 bytes, which leaves sectors 1 to 62, or 31 KiB. BadBootFlag changes
// byte 446, the first byte of entry 1.
INSTANTIATE_TEST_SUITE_P(
    Cases, BootsectRefusal,
    ::testing::Values(
        Refusal{"LetterWithoutVolume", nullptr, "/nt60 F:",
                "F: was not made bootable: there is no volume with this letter. Nothing was written."},
        Refusal{"NoArguments", nullptr, "", "No arguments were given. Usage: bootsect /nt60 X:"},
        Refusal{"NoDrive", nullptr, "/nt60", "No drive was given. Usage: bootsect /nt60 X:"},
        Refusal{"OtherOption", nullptr, "/nt52 E:", "Unknown option \"/nt52\". Usage: bootsect /nt60 X:"},
        Refusal{"BadDriveName", nullptr, "/nt60 EE:", "\"EE:\" is not a drive name such as E:. Usage:"},
        Refusal{"ExtraArgument", nullptr, "/nt60 E: /force", "Too many arguments. Usage:"},
        Refusal{"Gpt",
                [](Stick& s) {
                  // A protective entry as GPT disks carry it: type 0xEE from sector 1 over the
                  // rest of the disk, here 131072 - 1 = 131071 sectors.
                  PatchFirstSector(s, [](SectorBytes& m) { WriteEntry(m, 0, Entry{0, 0xEE, 1, uint32_t(64 * MiB / 512 - 1)}); });
                },
                "/nt60 E:", "the disk is partitioned with GPT; this tool writes boot code to MBR disks only. Nothing was written."},
        Refusal{"GapTooSmall", nullptr, "/nt60 E:",
                "the gap before the first partition holds 62 sectors (31 KiB); the boot loader needs", 63 * 512},
        Refusal{"EspOfAnotherTool",
                [](Stick& s) {
                  // Starts where the tool's own ESP would but is 1000 sectors long instead of
                  // 1920, so it cannot be kept as one from an earlier run.
                  PatchFirstSector(s, [](SectorBytes& m) { WriteEntry(m, 1, Entry{0, 0xEF, 128, 1000}); });
                },
                "/nt60 E:", "that this tool did not write; it is left as it is. Nothing was written."},
        Refusal{"ReadOnlyDevice", nullptr, "/nt60 E:", "for writing: Read-only file system. Nothing was written."},
        Refusal{"NoWindowsBootFiles", nullptr, "/nt60 E:",
                "E: was not made bootable: E: holds no Windows boot files (neither \\bootmgr nor "
                "\\efi\\boot\\bootx64.efi). Nothing was written.",
                MiB, false},
        Refusal{"BadBootFlag", [](Stick& s) { PatchFirstSector(s, [](SectorBytes& m) { m[446] = 0x8F; }); },
                "/nt60 E:", "partition table entry 1 has the boot flag 0x8F (only 0x00 and 0x80 are valid): the table "
                "is damaged or is none. Nothing was written."},
        Refusal{"ForeignLoaderInTheGap",
                [](Stick& s) {
                  SectorBytes sector{};
                  sector[0] = 0xD4, sector[1] = 0x41, sector[2] = 0xA0, sector[3] = 0xF5, sector[4] = 0x03, sector[6] = 0x03;
                  // With the volume at 1 MiB the gap runs from sector 1 to 2047, so sector 700
                  // lies inside it, well away from the partition table and the volume.
                  WriteSector(s.Disk(), 700, sector);
                },
                "/nt60 E:", "the gap before the first partition holds FlexNet licence data (in sector 700), which the "
                "boot loader would overwrite. Nothing was written."}),
    [](const ::testing::TestParamInfo<Refusal>& info) { return info.param.name; });

TEST(BootsectRefusals, SuperfloppyHasNoRoomForBootCode) {
  // Made without partitioning, so the NTFS volume begins at sector 0 of the device. It holds no
  // boot managers either, yet the message must name the missing partition table.
  ztest::LoopVolume volume(64 * MiB, "ntfs");
  ztest::DosDevices table;
  table.Add('E', volume);
  const std::string before = FileHash(volume.Image());
  const ToolResult r = RunBootsect("/nt60 E:");
  EXPECT_EQ(r.status, 1) << r.output;
  EXPECT_EQ(r.LastLine(), "E: was not made bootable: " + volume.Device() +
                              " is a whole disk without a partition table: there is no room for boot code. Nothing "
                              "was written.");
  EXPECT_EQ(FileHash(volume.Image()), before);
}

// One command per disk: a disk another program claimed is left alone by the tool run by anyone
// else; the claimant's own tool, started with its handles inherited, holds the claim and writes.
TEST(BootsectRefusals, ADiskAnotherProgramClaimedIsLeftAloneButTheClaimantsToolWrites) {
  ztest::LoopVolumeOptions options;
  options.size = 64 * MiB;
  options.fsType = "ntfs";
  options.partitioned = true;
  ztest::LoopVolume volume(options);
  PutBootManagers(volume, kBiosMarker, kEfiMarker);
  ztest::DosDevices table;
  table.Add('E', volume);
  // The claim is held by the test process itself, which stands for the other program until
  // ReleaseDisk.
  ASSERT_EQ(win::ClaimDisk(volume.Disk()), win::DiskClaim::kTaken);
  const std::string before = FileHash(volume.Image());
  const ToolResult r = RunBootsect("/nt60 E:");  // through a shell: it inherits nothing of ours
  EXPECT_EQ(r.status, 1) << r.output;
  EXPECT_EQ(r.LastLine(), "E: was not made bootable: " + volume.Disk() +
                              " is in use by another program, which has claimed it. Nothing was written.");
  EXPECT_EQ(FileHash(volume.Image()), before);

  // The path is quoted because the program folder may hold blanks, and CreateProcessW would
  // otherwise split it there.
  String line = rtl::FromUtf8("\"" + kBootFolder + "bootsect\" /nt60 E:");
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION info{};
  // The TRUE lets the tool inherit this process's handles, and with them the claim. CreateProcessW
  // may write into the command line, so it gets the string's own buffer.
  ASSERT_TRUE(CreateProcessW(nullptr, line.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &startup, &info));
  // Waits up to 60 seconds; a tool still running then fails the test here instead of blocking it.
  EXPECT_EQ(WaitForSingleObject(info.hProcess, 60000), WAIT_OBJECT_0);
  // Starts as a failure, so a call that sets nothing is not taken for success.
  DWORD exitCode = 1;
  EXPECT_TRUE(GetExitCodeProcess(info.hProcess, &exitCode));
  EXPECT_EQ(exitCode, 0u);
  CloseHandle(info.hProcess);
  CloseHandle(info.hThread);
  // The exit code alone would not show that the tool wrote to the disk.
  EXPECT_NE(FileHash(volume.Image()), before) << "the claimant's tool wrote nothing";
  win::ReleaseDisk(volume.Disk());
  // Let go, the disk is anyone's again.
  const ToolResult again = RunBootsect("/nt60 E:");
  // Shows that the refusal came from the claim: the same command through the shell succeeds once
  // it is released.
  EXPECT_EQ(again.status, 0) << again.output;
}

TEST(BootsectRefusals, DiskOfTheRunningSystemIsNeverWritten) {
  std::string root;
  // Prints the source of the root mount with a newline after it, which has to go before the name
  // can serve as a device path.
  ztest::Run("findmnt -n -o SOURCE /", &root);
  while (!root.empty() && root.back() == '\n') root.pop_back();
  // In a container the root is often an overlay or another source that is no device node, and
  // there is no disk to try this on.
  if (root.rfind("/dev/", 0) != 0) GTEST_SKIP() << "the root file system is not on a block device: " << root;
  ztest::DosDevices table;
  table.Add('E', root, "/");
  // Where even reading the system disk is not allowed, the refusal line is what shows the guard held.
  auto firstMiB = [&]() -> std::optional<std::vector<uint8_t>> {
    // A failed read gives an empty optional. If both reads fail, the two compare equal and the
    // messages checked in between carry the test.
    try {
      // 2048 sectors of 512 bytes are 1 MiB.
      return ReadSectors(root, 0, 2048);
    } catch (const std::runtime_error&) {
      return std::nullopt;
    }
  };
  const auto before = firstMiB();
  const ToolResult r = RunBootsect("/nt60 E:");
  EXPECT_EQ(r.status, 1) << r.output;
  EXPECT_EQ(r.LastLine(), "E: was not made bootable: its disk holds the running system (" + root +
                              "); its boot code is not changed. Nothing was written.");
  // The refusal is the only line, so it comes before the tool reports anything about the drive.
  EXPECT_EQ(r.lines.size(), 1u);
  EXPECT_EQ(firstMiB(), before);
}

}  // namespace
