// Create lays out the stick it erases, end to end through the real window: 4 GiB sticks in the
// states real sticks are in, found by the program's own discovery (loop devices behind a sysfs
// tree that says USB, no drive table), each offered once, asked about once, laid out, formatted,
// filled and made bootable; QEMU's BIOS starts each. A stick that shares its disk with the owner's
// other volume keeps its layout and that volume; No, or a bad image, leaves a stick untouched.
#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <QComboBox>
#include <QMessageBox>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>

#include "app/zorvane_Src.h"
#include "platform/drives/drive_table.h"
#include "platform/vcl/qt_text.h"
#include "tests/e2e/stick.h"
#include "tests/e2e/window_user.h"
#include "tests/support/qemu_boot.h"

namespace {

using namespace e2e::window;
using ztest::Le32;
using e2e::kStick;
using e2e::UsbStick;

// The states, as the tools that leave them would write them.
const char* const kSold = "printf 'start=2048, type=c\\n' | sfdisk -q --no-reread --no-tell-kernel $D; "
                          "partx -a $D; mkfs.fat -F 32 -n SOLD ${D}p1 >/dev/null";
const char* const kSector63 = "printf 'start=63, type=c\\n' | sfdisk -q --no-reread --no-tell-kernel $D; "
                              "partx -a $D; mkfs.fat -F 32 -n OLDTOOL ${D}p1 >/dev/null";
const char* const kGptExfat = "printf 'label: gpt\\nstart=2048, type=EBD0A0A2-B9E5-4433-87C0-68B6B72699C7\\n' | "
                              "sfdisk -q --no-reread --no-tell-kernel $D; partx -a $D; mkfs.exfat -L DESKTOP ${D}p1 >/dev/null";
const char* const kWholeFat = "mkfs.fat -F 32 -I -n WHOLE $D >/dev/null";
// ISO 9660 from sector 0; MBR entry 1 from sector 0 over the image, entry 2 an EFI image behind it.
const char* const kLiveMbr =
    "mkdir -p $W/live/boot; head -c 300000 /dev/urandom >$W/live/boot/vmlinuz; "
    "genisoimage -quiet -R -J -V LIVE -o $W/live.iso $W/live; mkfs.fat -C $W/efi.img 2048 >/dev/null; "
    "dd if=$W/live.iso of=$D bs=1M conv=notrunc status=none; "
    "iso=$(( $(stat -c %s $W/live.iso) / 512 )); efi=$(( (iso + 2047) / 2048 * 2048 )); "
    "dd if=$W/efi.img of=$D bs=512 seek=$efi conv=notrunc status=none; "
    "python3 -c \"import struct,sys; d=open(sys.argv[1],'r+b'); "
    "e1=struct.pack('<B3sB3sII',0x80,b'\\0\\1\\0',0x17,b'\\xfe\\xff\\xff',0,int(sys.argv[2])); "
    "e2=struct.pack('<B3sB3sII',0,b'\\xfe\\xff\\xff',0xef,b'\\xfe\\xff\\xff',int(sys.argv[3]),4096); "
    "d.seek(446); d.write(e1+e2+bytes(32)+b'\\x55\\xaa')\" $D $iso $efi";
// The same image with the GPT hybrid entries grub-mkrescue gives it.
const char* const kLiveGpt = "mkdir -p $W/live; echo live >$W/live/hello.txt; "
                             "grub-mkrescue -o $W/live.iso $W/live >/dev/null 2>&1; "
                             "dd if=$W/live.iso of=$D bs=1M conv=notrunc status=none";
// What a Create stopped during its format leaves: laid out anew, both partitions blank.
const char* const kHalfMade = "printf 'start=2048, size=8255488, type=7, bootable\\nstart=8257536, type=ef\\n' | "
                              "sfdisk -q --no-reread --no-tell-kernel $D";
// A table no tool should leave, which a stick may still carry: an extended partition whose chain
// of logical partitions comes back to itself, and a partition that runs past the disk's end.
const char* const kLoopingChain =
    "python3 -c \"import struct,sys; d=open(sys.argv[1],'r+b'); "
    "ext=struct.pack('<B3sB3sII',0,b'\\xfe\\xff\\xff',0x05,b'\\xfe\\xff\\xff',2048,8386560); "
    "d.seek(446); d.write(ext+bytes(48)+b'\\x55\\xaa'); "
    "back=struct.pack('<B3sB3sII',0,b'\\xfe\\xff\\xff',0x05,b'\\xfe\\xff\\xff',0,8386560); "
    "d.seek(2048*512+446); d.write(bytes(16)+back+bytes(32)+b'\\x55\\xaa')\" $D";
const char* const kPastTheEnd =
    "python3 -c \"import struct,sys; d=open(sys.argv[1],'r+b'); "
    "e=struct.pack('<B3sB3sII',0x80,b'\\xfe\\xff\\xff',0x07,b'\\xfe\\xff\\xff',2048,2*8388608); "
    "d.seek(446); d.write(e+bytes(48)+b'\\x55\\xaa')\" $D";
// FAT32 for the stick's use, then the owner's ext4 with a file of theirs.
const char* const kTwoVolumes = "printf 'start=2048, size=6815744, type=c\\nstart=6817792, type=83\\n' | "
                                "sfdisk -q --no-reread --no-tell-kernel $D; partx -a $D; "
                                "mkfs.fat -F 32 -n DATA ${D}p1 >/dev/null; mkdir -p $W/owner; "
                                "head -c 2000000 /dev/urandom >$W/owner/photos.bin; "
                                "mkfs.ext4 -q -F -L OWNER -d $W/owner ${D}p2";

struct Row {
  const char* name;
  const char* state;
  bool othersKept;      // the owner's other volume: the layout stays
  bool blank = false;  // the drive holds nothing that measures: only the stick's own size counts
};

void PrintTo(const Row& row, std::ostream* os) { *os << row.name; }

class LayoutCommands : public e2e::window::DiscoveredSticks, public ::testing::WithParamInterface<Row> {};

TEST_P(LayoutCommands, CreateLaysOutTheStickAndItStarts) {
  const Row& row = GetParam();
  SampleImage image;
  ztest::FakeSysfs sysfs;
  sysfs.FollowPartitions();
  UsbStick stick(row.state, sysfs);
  const std::string before = stick.Sector0();
  const std::string ownerBefore = row.othersKept ? stick.Md5(stick.Disk() + "p2") : "";

  const char letter = OfferedOnce(stick.Disk(), row.othersKept ? 2 : 1);
  ASSERT_NE(letter, '?');
  if (row.blank) {
    EXPECT_EQ(TotalMB, 0) << "the old volume measures nothing; Create must judge the stick";
  } else {
    EXPECT_GE(TotalMB, 3000) << "the size check sees the stick: " << vcl::ToQ(Form1->Label3->Caption()).toStdString();
  }
  // What the capacity check finds the stick claims: its disk, or only the drive's volume beside the owner's.
  uint64_t checked = kStick;
  if (row.othersKept) {
    std::string size;
    ztest::Run("blockdev --getsize64 " + win::drives::DeviceNode(letter).value_or("?"), &size);
    checked = std::stoull(size);
  }
  BoxWatch boxes;
  CreateWith(image);

  const QString drive = QString(QChar(letter)) + ':';
  const QStringList log = Log();
  ASSERT_EQ(boxes.Questions().size(), 1u) << log.join('\n').toStdString();
  const QString question = boxes.Questions()[0].text;
  for (const QString& part : {QStringLiteral("USB Drive ") + drive, QStringLiteral("Zorvane"), QStringLiteral("Test Disk"),
                              QStringLiteral("erased")})
    EXPECT_TRUE(question.contains(part)) << question.toStdString();
  if (!row.othersKept) {
    EXPECT_TRUE(question.contains(QStringLiteral("4096 MB"))) << question.toStdString();
  }
  ASSERT_EQ(boxes.Seen().size(), 1u) << log.join('\n').toStdString();
  EXPECT_EQ(boxes.Seen()[0].text, kDone) << log.join('\n').toStdString();

  const std::string after = stick.Sector0();
  const uint64_t end = kStick / 512;
  if (row.othersKept) {
    EXPECT_TRUE(e2e::LinesMatch(log, e2e::CheckedLines(drive, checked) +
                                          QStringList{QStringLiteral("Starting Format USB Drive ") + drive,
                                      QStringLiteral("USB Drive %1 shares its disk with 1 other volume(s): the disk's layout "
                                                     "is kept, only %1 is formatted.").arg(drive),
                                      kAnyLines, image.VerifiedLine(drive)}))
        << log.join('\n').toStdString();
    // Both entries where they were; the owner's volume as it was.
    EXPECT_TRUE(after.substr(446 + 8, 8) == before.substr(446 + 8, 8));
    EXPECT_TRUE(after.substr(462, 16) == before.substr(462, 16));
    EXPECT_EQ(Le32(after, 440), Le32(before, 440));
    EXPECT_EQ(stick.Md5(stick.Disk() + "p2"), ownerBefore);
  } else {
    EXPECT_TRUE(e2e::LinesMatch(log, e2e::CheckedLines(drive, checked) +
                                          QStringList{QStringLiteral("Starting Format USB Drive ") + drive,
                                      QStringLiteral("Partitioning USB Drive %1 (a new MBR, %1 4031 MB from 1 MiB, a boot "
                                                     "partition of 64 MB at the end)").arg(drive),
                                      kAnyLines, QStringLiteral("USB Drive %1 is now partition 1 of its disk").arg(drive),
                                      kAnyLines, kCopy1, kCopy2, kCopy3, kAnyLines, kBootable, kAnyLines,
                                      image.VerifiedLine(drive)}))
        << log.join('\n').toStdString();
    // A new disk signature; partition 1 active NTFS from sector 2048 to the boot partition; the
    // boot partition, 0xEF, 64 MiB at the end.
    EXPECT_NE(Le32(after, 440), 0u);
    EXPECT_NE(Le32(after, 440), Le32(before, 440));
    EXPECT_EQ(uint8_t(after[446]), 0x80);
    EXPECT_EQ(Le32(after, 446 + 8), 2048u);
    EXPECT_EQ(Le32(after, 462 + 8), end - 64 * 2048);
    EXPECT_EQ(Le32(after, 446 + 8) + Le32(after, 446 + 12), Le32(after, 462 + 8));
    EXPECT_EQ(uint8_t(after[462 + 4]), 0xEF);
    EXPECT_EQ(Le32(after, 462 + 8) + Le32(after, 462 + 12), end);
    EXPECT_EQ(win::drives::DeviceNode(letter).value_or(""), stick.Disk() + "p1");
  }
  // Partition 1 holds NTFS, and its entry says so.
  EXPECT_EQ(uint8_t(after[446 + 4]), 0x07);
  std::string type;
  ztest::Run("blkid -p -o value -s TYPE " + stick.Disk() + "p1", &type);
  EXPECT_EQ(type, "ntfs\n");
  const auto folder = win::drives::MountFolder(letter);
  ASSERT_TRUE(folder);
  ExpectImageFiles(image, *folder);
  if (row.othersKept) {
    std::string owner;
    ASSERT_EQ(ztest::Run("debugfs -R 'cat /photos.bin' " + stick.Disk() + "p2 2>/dev/null | cmp - " + stick.Work() +
                         "/owner/photos.bin", &owner), 0) << owner;
  }
  CloseWindow();
  ASSERT_EQ(ztest::Run("sync"), 0);
  const ztest::BootResult boot = ztest::BootInQemu(stick.Image(), ztest::Firmware::Bios, 120);
  EXPECT_TRUE(boot.marker) << "QEMU did not reach the test boot manager: " << boot.serial;
}

INSTANTIATE_TEST_SUITE_P(Sticks, LayoutCommands,
                         ::testing::Values(Row{"AsSold", kSold, false}, Row{"FromSector63", kSector63, false},
                                           Row{"GptExfat", kGptExfat, false}, Row{"WholeDeviceFat32", kWholeFat, false},
                                           Row{"LiveImageMbr", kLiveMbr, false}, Row{"LiveImageGpt", kLiveGpt, false},
                                           Row{"TwoVolumes", kTwoVolumes, true}, Row{"HalfMade", kHalfMade, false, true},
                                           Row{"LoopingChain", kLoopingChain, false, true},
                                           Row{"PastTheEnd", kPastTheEnd, false, true}),
                         [](const auto& info) { return std::string(info.param.name); });

// Nothing reaches the stick before the user said yes to erasing it, and a bad image stops Create
// before the question.
class Untouched : public e2e::window::DiscoveredSticks {};

TEST_F(Untouched, AnsweringNoOrABadImageLeavesTheStickAsItWas) {
  SampleImage image;
  ztest::FakeSysfs sysfs;
  sysfs.FollowPartitions();
  UsbStick stick(kSold, sysfs);
  const std::string bad = stick.Work() + "/bad.iso";
  std::ofstream(bad) << std::string(100000, 'x');
  const char letter = OfferedOnce(stick.Disk());
  ASSERT_NE(letter, '?');
  SetTicked(true);
  // As the stick stands once chosen (its summary mounted it): everything written out.
  ASSERT_EQ(ztest::Run("sync"), 0);
  const std::string before = stick.Fingerprint();
  const uint64_t writes = stick.Writes();
  const QString drive = QString(QChar(letter)) + ':';

  TypeImage(image.Iso());
  {
    BoxWatch boxes;
    boxes.AnswerQuestions(false);
    Click(Form1->Button2);
    EXPECT_EQ(boxes.Questions().size(), 1u);
    EXPECT_TRUE(boxes.Seen().empty());
  }
  EXPECT_EQ(Log(), QStringList{QStringLiteral("Cancelled: nothing was written to USB Drive ") + drive});

  TypeImage(bad);
  {
    BoxWatch boxes;
    Click(Form1->Button2);
    EXPECT_TRUE(boxes.Questions().empty()) << "no question for an image that cannot be read";
    ASSERT_EQ(boxes.Seen().size(), 1u);
    EXPECT_EQ(boxes.Seen()[0].icon, QMessageBox::Critical);
  }
  EXPECT_EQ(Log().size(), 1);
  ASSERT_EQ(ztest::Run("sync"), 0);
  EXPECT_EQ(stick.Writes(), writes);
  EXPECT_EQ(stick.Fingerprint(), before);
}

// A disk MBR cannot describe whole (past 2^32 sectors of 512 bytes) is refused before anything is
// written, in one line that says why.
TEST_F(Untouched, ADiskPastWhatMbrDescribesIsRefusedAndKept) {
  SampleImage image;
  ztest::FakeSysfs sysfs;
  sysfs.FollowPartitions();
  UsbStick stick("printf 'label: gpt\\nstart=2048, type=EBD0A0A2-B9E5-4433-87C0-68B6B72699C7\\n' | "
                 "sfdisk -q --no-reread --no-tell-kernel $D; partx -a $D; mkfs.exfat -L BIG ${D}p1 >/dev/null",
                 sysfs, (2ull << 40) + 64 * MiB);
  const char letter = OfferedOnce(stick.Disk());
  ASSERT_NE(letter, '?');
  TypeImage(image.Iso());
  SetTicked(true);
  ASSERT_EQ(ztest::Run("sync"), 0);
  const std::string head = stick.Sector0();
  const uint64_t writes = stick.Writes();
  BoxWatch boxes;
  Click(Form1->Button2);

  // Refused before the erase question: nothing is asked that cannot be done.
  const QString drive = QString(QChar(letter)) + ':';
  const QString refusal = QStringLiteral("The disk of USB Drive %1 (2097216 MB) is larger than an MBR partition "
                                         "table can describe (2097152 MB with 512-byte sectors); nothing was "
                                         "written.").arg(drive);
  EXPECT_TRUE(boxes.Questions().empty());
  ASSERT_EQ(boxes.Seen().size(), 1u) << "Create stops, and says why";
  EXPECT_EQ(boxes.Seen()[0].text, refusal);
  EXPECT_EQ(boxes.Seen()[0].icon, QMessageBox::Warning);
  EXPECT_EQ(Log(), QStringList{refusal}) << Log().join('\n').toStdString();
  ASSERT_EQ(ztest::Run("sync"), 0);
  EXPECT_EQ(stick.Writes(), writes);
  EXPECT_TRUE(stick.Sector0() == head);
}

// The stick made through the window starts on a PC with Secure Boot enforced, through the image's
// own signed boot manager in the boot partition; the firmware refuses an unsigned one in its
// place, which shows Secure Boot was on. Repair fills a wiped boot partition again.
class SecureBoot : public e2e::window::DiscoveredSticks {
 protected:
  // The boot partition's files through mtools, which need no mount.
  static std::string Mtools(const std::string& command) { return "MTOOLS_SKIP_CHECK=1 " + command; }
};

TEST_F(SecureBoot, TheStickStartsWithSecureBootOnAndRepairRefillsAWipedBootPartition) {
  SampleImage image;
  ztest::FakeSysfs sysfs;
  sysfs.FollowPartitions();
  UsbStick stick(kSold, sysfs);
  const std::string bootPartition = stick.Disk() + "p2";
  const char letter = OfferedOnce(stick.Disk());
  ASSERT_NE(letter, '?');
  {
    BoxWatch boxes;
    CreateWith(image);
    ASSERT_EQ(boxes.Seen().size(), 1u) << Log().join('\n').toStdString();
    ASSERT_EQ(boxes.Seen()[0].text, kDone) << Log().join('\n').toStdString();
  }

  // The boot set, byte for byte, and not the rest of \sources.
  ztest::TempDir copies("zorvane-bootset");
  for (const auto& [path, bytes] : image.Files()) {
    const bool inBootSet = path.rfind("sources/", 0) != 0 || path == "sources/boot.wim";
    const std::string copy = copies.Path() + "/file";
    const int status = ztest::Run(Mtools("mcopy -n -i " + bootPartition + " '::/" + path + "' " + copy));
    if (inBootSet) {
      ASSERT_EQ(status, 0) << path << " is not in the boot partition";
      EXPECT_TRUE(ztest::ReadWhole(copy) == bytes) << path << " differs in the boot partition";
    } else {
      EXPECT_NE(status, 0) << path << " does not belong in the boot partition";
    }
    std::filesystem::remove(copy);
  }

  ASSERT_EQ(ztest::Run("sync"), 0);
  ztest::BootResult signedBoot = ztest::BootInQemu(stick.Image(), ztest::Firmware::SecureBoot, 120);
  EXPECT_TRUE(signedBoot.marker) << "Secure Boot did not start the signed boot manager:\n" << signedBoot.serial;

  // An unsigned boot manager in its place: refused with Secure Boot on, started with it off.
  const std::string unsignedManager = copies.Path() + "/bootx64.efi";
  ASSERT_EQ(ztest::RunSampleLib("zorvane_test_efi_manager '" + unsignedManager + "' unsigned"), 0);
  ASSERT_EQ(ztest::Run(Mtools("mcopy -o -i " + bootPartition + " " + unsignedManager + " ::/efi/boot/bootx64.efi")), 0);
  ASSERT_EQ(ztest::Run("sync"), 0);
  const ztest::BootResult refused = ztest::BootInQemu(stick.Image(), ztest::Firmware::SecureBoot, 60);
  EXPECT_FALSE(refused.marker) << "Secure Boot started an unsigned boot manager: it was not on";
  EXPECT_TRUE(ztest::BootInQemu(stick.Image(), ztest::Firmware::Uefi, 120).marker)
      << "the unsigned boot manager does not start even without Secure Boot: the refusal shows nothing";

  // Wiped, the boot partition starts nothing; Repair makes both firmwares start the stick again.
  ASSERT_EQ(ztest::Run("dd if=/dev/zero of=" + bootPartition + " bs=1M count=4 conv=fsync status=none"), 0);
  ASSERT_EQ(ztest::Run("sync"), 0);
  EXPECT_FALSE(ztest::BootInQemu(stick.Image(), ztest::Firmware::SecureBoot, 60).marker);
  {
    BoxWatch boxes;
    const qsizetype logged = Log().size();
    Click(Form1->Button4);
    const QStringList repair = Log().mid(logged);
    EXPECT_TRUE(boxes.Seen().empty()) << repair.join('\n').toStdString();
    ASSERT_FALSE(repair.isEmpty());
    EXPECT_EQ(repair.back(), QStringLiteral("Completed!")) << repair.join('\n').toStdString();
  }
  CloseWindow();
  ASSERT_EQ(ztest::Run("sync"), 0);
  signedBoot = ztest::BootInQemu(stick.Image(), ztest::Firmware::SecureBoot, 120);
  EXPECT_TRUE(signedBoot.marker) << "after Repair:\n" << signedBoot.serial;
  EXPECT_TRUE(ztest::BootInQemu(stick.Image(), ztest::Firmware::Bios, 120).marker) << "after Repair";
}

// A stick of 4096-byte logical sectors: Create lays it out in them, with the boot partition FAT32
// needs on such sectors, and it starts on UEFI with Secure Boot on; the boot tool says that legacy
// BIOS PCs do not start it.
TEST_F(SecureBoot, AStickOf4096ByteSectorsIsLaidOutInThemAndStartsWithSecureBootOn) {
  SampleImage image;
  ztest::FakeSysfs sysfs;
  sysfs.FollowPartitions();
  UsbStick stick(kSold, sysfs, kStick, 4096);
  const char letter = OfferedOnce(stick.Disk());
  ASSERT_NE(letter, '?');
  BoxWatch boxes;
  CreateWith(image);

  const QString drive = QString(QChar(letter)) + ':';
  const QStringList log = Log();
  ASSERT_EQ(boxes.Seen().size(), 1u) << log.join('\n').toStdString();
  EXPECT_EQ(boxes.Seen()[0].text, kDone) << log.join('\n').toStdString();
  EXPECT_TRUE(e2e::LinesMatch(
      log, e2e::CheckedLines(drive, kStick, 4096) +
               QStringList{QStringLiteral("Starting Format USB Drive ") + drive,
                           QStringLiteral("Partitioning USB Drive %1 (a new MBR, %1 3835 MB from 1 MiB, a boot partition "
                                          "of 260 MB at the end)").arg(drive),
                           kAnyLines, kBootable, kAnyLines,
                           QStringLiteral("No legacy BIOS boot path: its disk has 4096-byte sectors, from which GRUB's "
                                          "boot code for legacy BIOS PCs cannot load."),
                           QStringLiteral("%1 now starts on UEFI PCs with Secure Boot on or off, not on legacy BIOS "
                                          "PCs.").arg(drive),
                           kAnyLines, image.VerifiedLine(drive)}))
      << log.join('\n').toStdString();

  // The entries count 4096-byte sectors: the volume from sector 256 (1 MiB), the boot partition
  // the last 260 MiB.
  const std::string after = stick.Sector0();
  const uint64_t end = kStick / 4096;
  EXPECT_EQ(uint8_t(after[446]), 0x80);
  EXPECT_EQ(uint8_t(after[446 + 4]), 0x07);
  EXPECT_EQ(Le32(after, 446 + 8), 256u);
  EXPECT_EQ(Le32(after, 446 + 8) + Le32(after, 446 + 12), Le32(after, 462 + 8));
  EXPECT_EQ(uint8_t(after[462 + 4]), 0xEF);
  EXPECT_EQ(Le32(after, 462 + 8), end - 260 * 256);
  EXPECT_EQ(Le32(after, 462 + 12), 260u * 256);
  const auto folder = win::drives::MountFolder(letter);
  ASSERT_TRUE(folder);
  ExpectImageFiles(image, *folder);
  CloseWindow();
  ASSERT_EQ(ztest::Run("sync"), 0);
  const ztest::BootResult signedBoot = ztest::BootInQemu(stick.Image(), ztest::Firmware::SecureBoot, 120, 4096);
  EXPECT_TRUE(signedBoot.marker) << "Secure Boot did not start the stick of 4096-byte sectors:\n" << signedBoot.serial;
}

}  // namespace
