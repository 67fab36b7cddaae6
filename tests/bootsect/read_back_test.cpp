// boot/bootsect reads back what it wrote, from the device: on a stick that misreads bytes it stores
// right (the tests' FUSE stick under a loop device), a boot partition file or a boot sector that
// comes back otherwise fails the run, named, and no PCs are claimed.
#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include "stick.h"
#include "tests/support/fake_stick.h"

namespace {

using namespace bootsect_test;
using ztest::Contains;

constexpr uint64_t kStickSize = 256 * MiB;
constexpr uint64_t kBootSize = 64 * MiB;
constexpr const char* kUseAnother =
    ": the stick does not return what was written to it, as failing and counterfeit sticks do; use another stick.";

// A stick laid out as Create lays it out, holding the sample tree, that misreads the marker.
struct MisreadingStick {
  explicit MisreadingStick(const std::string& marker)
      : stick('E', ztest::FakeStickOptions{.claims = kStickSize, .corruptMarker = marker},
              ztest::LoopVolumeOptions{.size = kStickSize, .fsType = "ntfs", .label = "ZORVANE", .partitioned = true,
                                       .bootPartitionSize = kBootSize},
              dos, sysfs),
        tree(PutSampleTree(stick.Volume())) {}

  ztest::DosDevices dos;
  ztest::FakeSysfs sysfs;
  ztest::FakeStick stick;
  std::unique_ptr<SampleTree> tree;
};

TEST(BootsectReadBack, ABootPartitionFileTheStickMisreadsFailsTheRunAndIsNamed) {
  const std::string marker = "ZORVANE-BOOT-READ-BACK-MARKER";
  MisreadingStick s(marker);
  // Written through a mount that stays, as Create leaves E:: the tool reads E:'s files there, from
  // what the system cached of them, and copies them right; only the boot partition misreads.
  const std::string root = s.stick.Volume().Mount();
  std::string file(8192, 'b');
  file.replace(100, marker.size(), marker);
  std::ofstream(root + "/efi/boot/marker.bin", std::ios::binary) << file;

  const ToolResult r = RunBootsect("/nt60 E:");
  EXPECT_EQ(r.status, 1) << r.output;
  const std::string& p2 = s.stick.Volume().BootPartition();
  EXPECT_EQ(r.LastLine(), "E: may not boot: reading back the boot partition failed: \\efi\\boot\\marker.bin on the "
                          "boot partition " + p2 + " differs from \\efi\\boot\\marker.bin on the volume at byte " +
                              std::to_string(100 + marker.size() - 1) + kUseAnother)
      << r.output;
  EXPECT_FALSE(Contains(r.output, "now starts on")) << r.output;
  s.stick.Volume().Unmount();
}

// A string of the GRUB core image, within one sector of it where the tool puts it (from sector 1).
std::string StringOfTheCoreImage() {
  const std::string core = ztest::ReadWhole(std::string(ZORVANE_PROGRAM_DIR) + "/boot/core.img");
  constexpr size_t kLength = 12;
  for (size_t at = 1024; at + kLength < core.size(); ++at) {
    if ((512 + at) % 512 + kLength > 512) continue;
    const std::string candidate = core.substr(at, kLength);
    if (candidate.find('\0') == std::string::npos && candidate[0] != '-' && core.find(candidate) == at)
      return candidate;
  }
  return std::string();
}

TEST(BootsectReadBack, ABootSectorTheStickMisreadsFailsTheRunAndIsNamed) {
  const std::string marker = StringOfTheCoreImage();
  ASSERT_FALSE(marker.empty());
  MisreadingStick s(marker);
  const ToolResult r = RunBootsect("/nt60 E:");
  EXPECT_EQ(r.status, 1) << r.output;
  const std::string core = ztest::ReadWhole(std::string(ZORVANE_PROGRAM_DIR) + "/boot/core.img");
  const uint64_t sector = (512 + core.find(marker) + marker.size() - 1) / 512;
  EXPECT_EQ(r.LastLine(), "E: may not boot: reading back the boot sectors failed: sector " + std::to_string(sector) +
                              " of " + s.stick.Volume().Disk() +
                              " (the GRUB core image) differs from what was written" + kUseAnother)
      << r.output;
  // The boot partition's files came back as written before.
  EXPECT_FALSE(Contains(r.output, "now starts on")) << r.output;
}

}  // namespace
