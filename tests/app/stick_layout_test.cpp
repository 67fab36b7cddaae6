// The stick's layout as arithmetic: a disk in, the partitions out; and the boot set of an image.
#include <gtest/gtest.h>

#include "app/stick_layout.h"
#include "platform/core/ustring.h"
#include "tests/support/util.h"

namespace {

using ztest::MiB;
// The ull suffix makes the shift 64 bits wide; an int shifted by 40 would be undefined.
constexpr uint64_t TiB = 1ull << 40;

TEST(BootSet, EveryFileOutsideSourcesPlusBootWim) {
  const std::vector<TImageItem> items = {
      {u"bootmgr", 400000, false},
      {u"efi\\boot\\bootx64.efi", 1 * MiB, false},
      {u"efi", 0, true},
      {u"sources", 4096, true},
      {u"sources\\boot.wim", 500 * MiB, false},
      {u"Sources/Boot.WIM", 7, false},  // another spelling of the same place
      {u"sources\\install.wim", 4000 * MiB, false},
      {u"sources\\lang\\x.txt", 99, false},
      {u"sourcesx\\a.txt", 5, false},  // not below sources
  };
  // Counted are bootmgr, bootx64.efi, both spellings of boot.wim and the file in sourcesx. The
  // 4096 bytes given for the directory sources are left out, as are install.wim and lang\x.txt.
  EXPECT_EQ(BootSetBytes(items), 400000 + 1 * MiB + 500 * MiB + 7 + 5);
  EXPECT_EQ(BootSetBytes({}), 0u);
}

struct Row {
  const char* what;
  uint64_t disk;
  uint32_t sector;
  uint64_t bootSet;
  uint64_t bootMiB;    // 0: refused
  uint64_t endMiB;     // where the boot partition ends
  const char* refusal;  // a part of the refusal
};

// The end is the disk size cut to whole MiB: 3100000000 / 1048576 is 2956.4, hence 2956. Room on
// top of the boot set is the larger of 10 % and 32 MiB, rounded up: 600 MiB gives 660, while 100
// MiB and one byte gives just over 132, hence 133.
const Row kRows[] = {
    {"3.1 GB, 512-byte sectors, small boot set", 3100000000ull, 512, 1200000, 64, 2956, nullptr},
    {"4 GB (decimal) ends on a whole MiB", 4000000000ull, 512, 1, 64, 3814, nullptr},
    {"4 GiB, 4096-byte sectors: FAT32 needs 260 MiB", 4096 * MiB, 4096, 1 * MiB, 260, 4096, nullptr},
    {"32 GiB, a real boot set: 10 % room", 32768 * MiB, 512, 600 * MiB, 660, 32768, nullptr},
    {"room is at least 32 MiB", 32768 * MiB, 512, 100 * MiB + 1, 133, 32768, nullptr},
    {"2 TiB of 512-byte sectors: all MBR can describe", 2 * TiB, 512, 1 * MiB, 64, 2 * TiB / MiB, nullptr},
    {"2 TiB of 4096-byte sectors", 2 * TiB, 4096, 1 * MiB, 260, 2 * TiB / MiB, nullptr},
    {"3 TiB of 4096-byte sectors", 3 * TiB, 4096, 1 * MiB, 260, 3 * TiB / MiB, nullptr},
    {"one MiB past 2 TiB of 512-byte sectors", 2 * TiB + MiB, 512, 1 * MiB, 0, 0, "larger than an MBR partition table can describe"},
    {"2048-byte sectors", 4096 * MiB, 2048, 1 * MiB, 0, 0, "2048-byte sectors"},
    {"no room beside the boot partition", 200 * MiB, 4096, 1 * MiB, 0, 0, "has no room"},
};

TEST(StickLayout, DisksInPartitionsOut) {
  for (const Row& row : kRows) {
    SCOPED_TRACE(row.what);
    const TStickLayout plan = PlanStickLayout(row.disk, row.sector, row.bootSet, u"E:");
    // Each refusal must name the drive and say that nothing was written; the sizes of a refused
    // plan are not looked at.
    if (row.refusal) {
      EXPECT_NE(rtl::ToUtf8(plan.Refusal).find(row.refusal), std::string::npos) << rtl::ToUtf8(plan.Refusal);
      EXPECT_NE(rtl::ToUtf8(plan.Refusal).find("USB Drive E:"), std::string::npos);
      EXPECT_NE(rtl::ToUtf8(plan.Refusal).find("nothing was written"), std::string::npos);
      continue;
    }
    ASSERT_TRUE(plan.Refusal.empty()) << rtl::ToUtf8(plan.Refusal);
    // Together these leave no gap: in the first row data runs from 1 to 2892 MiB and boot from
    // there to 2956.
    EXPECT_EQ(plan.DataStart, 1 * MiB);
    EXPECT_EQ(plan.BootLength, row.bootMiB * MiB);
    EXPECT_EQ(plan.BootStart + plan.BootLength, row.endMiB * MiB);
    EXPECT_EQ(plan.DataStart + plan.DataLength, plan.BootStart);
    // Whole MiB, on the disk, and within what MBR's 32-bit sector numbers reach.
    EXPECT_EQ(plan.BootStart % MiB, 0u);
    EXPECT_LE(plan.BootStart + plan.BootLength, row.disk);
    // The bound is inclusive because this is the end, not the last sector: 2 TiB of 512-byte
    // sectors ends at exactly 2^32.
    EXPECT_LE((plan.BootStart + plan.BootLength) / row.sector, 1ull << 32);
  }
}

}  // namespace
