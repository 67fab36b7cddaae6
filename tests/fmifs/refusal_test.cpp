// FormatEx refuses what it cannot do before it locks the volume or writes a byte of it: a label
// the file system cannot hold, a media flag it does not know, a letter that is no block device.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <memory>

#include "platform/drives/drive_table.h"
#include "tests/fmifs/harness.h"
#include "tests/fmifs/volume_helpers.h"
#include "tests/support/loop_volume.h"
#include "tests/support/util.h"

namespace fmifs_test {
namespace {

namespace fs = std::filesystem;

using ztest::MiB;

struct LabelCase {
  const char* name;
  const char* fsType;       // of the fixture
  const char16_t* fsName;   // asked of FormatEx
  bool quick;
  std::u16string longest;   // the longest label the file system holds
  std::string longestBack;  // as blkid reads it back
};

void PrintTo(const LabelCase& c, std::ostream* os) { *os << c.name; }

class LabelLimits : public ::testing::TestWithParam<LabelCase> {
 protected:
  ztest::DosDevices dos_;
};

// One character more than the longest label is refused with the bad-label command before the
// old file system loses a byte; the longest one is taken.
TEST_P(LabelLimits, OneCharacterTooManyIsRefusedAndLeavesTheVolumeAsItWas) {
  const LabelCase& c = GetParam();
  ztest::LoopVolume volume(64 * MiB, c.fsType, "OLD");
  {
    const std::string folder = volume.Mount();
    std::ofstream(folder + "/marker.txt") << "still here";
  }
  volume.Unmount();
  dos_.Add('E', volume);
  const std::string before = ztest::ReadWhole(volume.Device());
  ASSERT_EQ(before.size(), 64 * MiB);

  {
    Recorder refused;
    Format(u"E:\\", c.fsName, c.longest + u"X", c.quick);
    EXPECT_EQ(refused.Commands(), Refusal(FMIFS_BAD_LABEL)) << refused.Dump();
    EXPECT_EQ(refused.Done(), 0);
  }
  EXPECT_TRUE(ztest::ReadWhole(volume.Device()) == before) << "the refused format changed the volume";
  {
    std::ifstream marker(volume.Mount() + "/marker.txt");
    std::string text;
    std::getline(marker, text);
    EXPECT_EQ(text, "still here");
  }
  volume.Unmount();

  Recorder taken;
  Format(u"E:\\", c.fsName, c.longest, c.quick);
  EXPECT_EQ(taken.Done(), 1) << taken.Dump();
  EXPECT_EQ(BlkidValue(volume.Device(), "LABEL"), c.longestBack);
}

INSTANTIATE_TEST_SUITE_P(
    Table, LabelLimits,
    ::testing::Values(
        // NTFS and exFAT count UTF-16 units, FAT counts bytes of ASCII (all it takes).
        LabelCase{"NtfsQuick", "exfat", u"NTFS", true, u"Zorvane NTFS label: 32 chars ok!",
                  "Zorvane NTFS label: 32 chars ok!"},
        LabelCase{"NtfsFull", "fat32", u"NTFS", false, u"ZORVANE-NTFS-ÉTIQUETTE-32-CHARS!",
                  "ZORVANE-NTFS-ÉTIQUETTE-32-CHARS!"},
        LabelCase{"Fat32Quick", "ntfs", u"FAT32", true, u"ZORVANE F32", "ZORVANE F32"},
        LabelCase{"Fat32Full", "fat32", u"FAT32", false, u"ZORVANE_F32", "ZORVANE_F32"},
        LabelCase{"ExfatQuick", "exfat", u"EXFAT", true, u"ZORVANE XFT", "ZORVANE XFT"},
        LabelCase{"ExfatFull", "ntfs", u"EXFAT", false, u"ÉTIQUETTE-X", "ÉTIQUETTE-X"}),
    [](const ::testing::TestParamInfo<LabelCase>& info) { return std::string(info.param.name); });

class Refusals : public ::testing::Test {
 protected:
  ztest::DosDevices dos_;
  ztest::TempDir dir_{"zorvane-refusal"};
};

TEST_F(Refusals, AnNtfsLabelOfTwoHundredCharactersLeavesTheOldFileSystem) {
  ztest::LoopVolume volume(64 * MiB, "ntfs", "OLD");
  dos_.Add('E', volume);
  ASSERT_TRUE(win::drives::MountFolder('E'));
  Recorder rec;
  Format(u"E:\\", u"NTFS", std::u16string(200, u'L'), true);
  EXPECT_EQ(rec.Commands(), Refusal(FMIFS_BAD_LABEL)) << rec.Dump();
  EXPECT_EQ(BlkidValue(volume.Device(), "LABEL"), "OLD");
  EXPECT_FALSE(win::drives::MountPoints(volume.Device()).empty()) << "the volume was not even locked";
}

TEST_F(Refusals, AMediaFlagTheLibraryDoesNotKnowIsRefused) {
  ztest::LoopVolume volume(64 * MiB, "fat32", "OLD");
  dos_.Add('E', volume);
  for (DWORD flag : {0u, 11u, 0x10Cu}) {
    Recorder rec;
    Fmifs().FormatEx()(u"E:\\", flag, u"FAT32", u"NEW", -1, 0, &Recorder::Callback);
    EXPECT_EQ(rec.Commands(), Refusal(FMIFS_INCOMPATIBLE_MEDIA)) << flag << "\n" << rec.Dump();
    EXPECT_EQ(rec.Done(), 0);
  }
  EXPECT_EQ(BlkidValue(volume.Device(), "LABEL"), "OLD");
  Recorder floppy;
  Fmifs().FormatEx()(u"E:\\", FMIFS_MEDIA_FLOPPY, u"FAT32", u"NEW", -1, 0, &Recorder::Callback);
  EXPECT_EQ(floppy.Done(), 1) << floppy.Dump();
  EXPECT_EQ(BlkidValue(volume.Device(), "LABEL"), "NEW");
}

// A drive table whose device link leads to a file (directly or through another link), or to a
// device that is no block device: nothing there is a volume, and nothing is written to it.
TEST_F(Refusals, ALetterThatLeadsToAnythingButABlockDeviceIsRefused) {
  const std::string file = dir_.Path() + "/volume.img";
  {
    std::ofstream out(file, std::ios::binary);
    for (int i = 0; i < 4096; ++i) out << "precious data ";
  }
  const std::string before = ztest::ReadWhole(file);
  const std::string chain = dir_.Path() + "/via-link";
  fs::create_symlink(file, chain);
  dos_.Add('E', file, "");
  dos_.Add('F', chain, "");
  dos_.Add('G', "/dev/zero", "");
  for (const char16_t* root : {u"E:\\", u"F:\\", u"G:\\"}) {
    for (const bool quick : {true, false}) {
      Recorder rec;
      Format(root, u"FAT32", u"NEW", quick);
      EXPECT_EQ(rec.Commands(), Refusal(FMIFS_OUTPUT)) << rec.Dump();
      EXPECT_TRUE(rec.HasLineWith("is not a block device")) << rec.Dump();
      EXPECT_EQ(rec.Done(), 0);
    }
    Recorder check;
    Check(root, u"FAT32", true);
    EXPECT_TRUE(check.HasLineWith("is not a block device")) << check.Dump();
    EXPECT_EQ(check.Done(), 0);
  }
  EXPECT_TRUE(ztest::ReadWhole(file) == before) << "the file was written";
}

}  // namespace
}  // namespace fmifs_test
