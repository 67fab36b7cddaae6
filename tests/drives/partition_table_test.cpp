// The partition table's bytes: the master boot record's encoding in memory, and the writer on
// loop devices of 512- and 4096-byte sectors, read back from the image behind the device.
#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <array>
#include <ostream>
#include <string>
#include <vector>

#include "platform/drives/block_devices.h"
#include "platform/drives/partition_table.h"
#include "tests/support/loop_volume.h"
#include "tests/support/util.h"

namespace {

namespace mbr = win::mbr;
using ztest::MiB;

constexpr uint64_t kDiskSectors = 8ull << 21;  // 8 GiB
constexpr uint32_t kRest = uint32_t(kDiskSectors - 2048);

// A record with boot code, a disk signature and the boot signature, its entries as given.
mbr::Record Record(const std::vector<std::pair<int, mbr::Entry>>& entries) {
  mbr::Record bytes{};
  for (size_t i = 0; i < mbr::kBootCodeBytes; ++i) bytes[i] = uint8_t(i * 7);
  bytes[440] = 0x5D, bytes[441] = 0x0E, bytes[442] = 0x0B, bytes[443] = 0x5A;
  bytes[510] = 0x55, bytes[511] = 0xAA;
  for (const auto& [index, entry] : entries) mbr::WriteEntry(bytes, index, entry);
  return bytes;
}

mbr::Entry Ntfs(uint32_t start, uint32_t count) { return mbr::Entry{0, 0x07, start, count}; }
// The ESP the boot tool puts in the gap before a volume at 1 MiB.
mbr::Entry GapEsp() { return mbr::Entry{0, mbr::kTypeEfiSystem, 128, 1920}; }

TEST(MasterBootRecord, EditsOnlyTheBytesAsked) {
  mbr::Record record = Record({{0, Ntfs(2048, kRest)}});
  const mbr::Record before = record;
  mbr::WriteEntry(record, 1, GapEsp());
  mbr::SetActive(record, 0);
  const mbr::Record& after = record;
  // The ESP entry: CHS 0/2/3 to 0/32/32 in the 255-head, 63-sector geometry.
  const std::vector<uint8_t> esp = {0x00, 0x02, 0x03, 0x00, 0xEF, 0x20, 0x20, 0x00, 0x80, 0, 0, 0, 0x80, 0x07, 0, 0};
  EXPECT_EQ(std::vector<uint8_t>(after.begin() + 462, after.begin() + 478), esp);
  EXPECT_EQ(after[446], 0x80);
  for (size_t i = 0; i < 512; ++i) {
    if (i == 446 || (i >= 462 && i < 478)) continue;
    EXPECT_EQ(after[i], before[i]) << "byte " << i;
  }
  // A partition starting past cylinder 1023 has the saturated CHS address.
  mbr::WriteEntry(record, 2, Ntfs(20000000, 5000));
  EXPECT_EQ(after[478 + 1], 0xFE);
  EXPECT_EQ(after[478 + 2], 0xFF);
  EXPECT_EQ(after[478 + 3], 0xFF);
  mbr::SetActive(record, 2);
  EXPECT_EQ(after[446], 0x00);
  EXPECT_EQ(after[462], 0x00);
  EXPECT_EQ(after[478], 0x80);
  EXPECT_EQ(after[494], 0x00);
  std::array<uint8_t, mbr::kBootCodeBytes> code;
  code.fill(0xC3);
  mbr::SetBootCode(record, code);
  EXPECT_EQ(std::vector<uint8_t>(after.begin(), after.begin() + mbr::kBootCodeBytes),
            std::vector<uint8_t>(code.begin(), code.end()));
  EXPECT_EQ(after[440], 0x5D);  // the disk signature stays
}

// The entries the tools write, byte for byte: status, CHS of the first sector (head; sector and
// cylinder bits 8-9; cylinder bits 0-7), type, CHS of the last sector, start and count, in the
// 255-head, 63-sector geometry, saturated to 1023/254/63 beyond what CHS can say.
TEST(MasterBootRecord, EntriesCarryTheirChsAddresses) {
  struct ChsCase {
    const char* name;
    mbr::Entry entry;
    std::array<uint8_t, 16> bytes;
  };
  const std::vector<ChsCase> cases = {
      {"gap ESP, sectors 128-2047", {0, 0xEF, 128, 1920},
       {0x00, 0x02, 0x03, 0x00, 0xEF, 0x20, 0x20, 0x00, 0x80, 0x00, 0x00, 0x00, 0x80, 0x07, 0x00, 0x00}},
      {"active volume from 1 MiB, 1000 sectors", {0x80, 0x07, 2048, 1000},
       {0x80, 0x20, 0x21, 0x00, 0x07, 0x30, 0x18, 0x00, 0x00, 0x08, 0x00, 0x00, 0xE8, 0x03, 0x00, 0x00}},
      {"from cylinder 512", {0, 0x0C, 512 * 16065, 16065},
       {0x00, 0x00, 0x81, 0x00, 0x0C, 0xFE, 0xBF, 0x00, 0x00, 0x82, 0x7D, 0x00, 0xC1, 0x3E, 0x00, 0x00}},
      {"ending on the last CHS sector", {0, 0xEF, 1023 * 16065, 16065},
       {0x00, 0x00, 0xC1, 0xFF, 0xEF, 0xFE, 0xFF, 0xFF, 0x3F, 0xC5, 0xFA, 0x00, 0xC1, 0x3E, 0x00, 0x00}},
      {"beyond CHS", {0, 0xEF, 1024 * 16065, 131072},
       {0x00, 0xFE, 0xFF, 0xFF, 0xEF, 0xFE, 0xFF, 0xFF, 0x00, 0x04, 0xFB, 0x00, 0x00, 0x00, 0x02, 0x00}},
  };
  for (const ChsCase& c : cases) {
    for (int index = 0; index < mbr::kEntries; ++index) {
      mbr::Record record = Record({});
      const mbr::Record before = record;
      mbr::WriteEntry(record, index, c.entry);
      const size_t at = mbr::kTableAt + 16 * size_t(index);
      EXPECT_EQ(std::vector<uint8_t>(record.begin() + at, record.begin() + at + 16),
                std::vector<uint8_t>(c.bytes.begin(), c.bytes.end()))
          << c.name << ", entry " << index + 1;
      for (size_t i = 0; i < 512; ++i)
        if (i < at || i >= at + 16) {
          ASSERT_EQ(record[i], before[i]) << c.name << ": byte " << i;
        }
      const mbr::Entry back = mbr::ReadEntry(record, index);
      EXPECT_EQ(back.status, c.entry.status);
      EXPECT_EQ(back.type, c.entry.type);
      EXPECT_EQ(back.start, c.entry.start);
      EXPECT_EQ(back.count, c.entry.count);
      mbr::ClearEntry(record, index);  // the boot tool's removal of its old gap ESP
      EXPECT_EQ(record, before) << c.name;
    }
  }
}

// The fields outside the entries: the disk signature little-endian at 440, 0x55 0xAA at 510, the
// type byte alone, and the protective entry of a GPT disk in any slot.
TEST(MasterBootRecord, SignaturesTypeAndGptProtection) {
  mbr::Record record{};
  EXPECT_FALSE(mbr::HasBootSignature(record));
  mbr::SetBootSignature(record);
  EXPECT_EQ(record[510], 0x55);
  EXPECT_EQ(record[511], 0xAA);
  EXPECT_TRUE(mbr::HasBootSignature(record));
  mbr::SetDiskSignature(record, 0x1234ABCD);
  EXPECT_EQ(std::vector<uint8_t>(record.begin() + 440, record.begin() + 444), (std::vector<uint8_t>{0xCD, 0xAB, 0x34, 0x12}));
  EXPECT_EQ(mbr::DiskSignature(record), 0x1234ABCDu);

  mbr::WriteEntry(record, 1, Ntfs(2048, 1000));
  const mbr::Record before = record;
  mbr::SetType(record, 1, 0x0C);
  EXPECT_EQ(record[462 + 4], 0x0C);
  for (size_t i = 0; i < 512; ++i)
    if (i != 462 + 4) {
      EXPECT_EQ(record[i], before[i]) << "byte " << i;
    }
  EXPECT_FALSE(mbr::HasGptProtectiveEntry(record));
  for (int index = 0; index < mbr::kEntries; ++index) {
    mbr::Record gpt = record;
    mbr::SetType(gpt, index, mbr::kTypeGptProtective);
    EXPECT_TRUE(mbr::HasGptProtectiveEntry(gpt)) << "entry " << index + 1;
  }
}

// ---- the writer on real devices ----

// The bytes of the image behind a loop device: what reached the stick, not the device's cache.
std::string ImageBytes(const ztest::LoopVolume& disk, uint64_t at, size_t bytes) {
  std::string data(bytes, '\0');
  const int fd = ::open(disk.Image().c_str(), O_RDONLY | O_CLOEXEC);
  EXPECT_GE(fd, 0);
  EXPECT_EQ(::pread(fd, data.data(), bytes, off_t(at)), ssize_t(bytes));
  ::close(fd);
  return data;
}

void Fill(const ztest::LoopVolume& disk, uint64_t at, size_t bytes, char value) {
  const std::string data(bytes, value);
  const int fd = ::open(disk.Disk().c_str(), O_WRONLY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(::pwrite(fd, data.data(), bytes, off_t(at)), ssize_t(bytes));
  ASSERT_EQ(::fsync(fd), 0);
  ::close(fd);
}

win::TableWrite Write(const ztest::LoopVolume& disk, uint32_t signature, const std::vector<win::NewPartition>& partitions) {
  const auto facts = win::FactsOfNode(disk.Disk());
  EXPECT_TRUE(facts) << disk.Disk();
  const int fd = ::open(disk.Disk().c_str(), O_RDWR | O_CLOEXEC);
  EXPECT_GE(fd, 0);
  if (!facts || fd < 0) return win::TableWrite::kFailed;
  const win::TableWrite result = win::WriteMbrTable(fd, facts->diskFolder, signature, partitions);
  ::close(fd);
  return result;
}

// What the table cannot describe is refused before anything is written: neither the record nor
// the first bytes of a partition to be blanked change.
TEST(MbrTableWriter, RefusesWhatTheTableCannotDescribeAndWritesNothing) {
  // Past 2 TiB, for the entries 32-bit sector numbers cannot reach; sparse.
  const uint64_t bytes = (1ull << 41) + 4 * MiB;
  ztest::LoopVolume disk(bytes);
  struct Row {
    const char* name;
    std::vector<win::NewPartition> partitions;
  };
  auto part = [](int index, uint64_t start, uint64_t length) {
    return win::NewPartition{index, start, length, 0x07, false, true};
  };
  const Row rows[] = {
      {"an entry before the first", {part(-1, MiB, MiB)}},
      {"a fifth entry", {part(0, MiB, MiB), part(1, 2 * MiB, MiB), part(2, 3 * MiB, MiB), part(3, 4 * MiB, MiB),
                         part(4, 5 * MiB, MiB)}},
      {"two partitions in one entry", {part(0, MiB, MiB), part(0, 2 * MiB, MiB)}},
      {"a start inside a sector", {part(0, MiB + 100, MiB)}},
      {"a length of part of a sector", {part(0, MiB, MiB + 100)}},
      {"a partition over the record itself", {part(0, 0, MiB)}},
      {"a partition past the disk's end", {part(0, MiB, bytes)}},
      {"a partition ending at the disk's end plus a sector", {part(0, bytes - MiB, MiB + 512)}},
      {"overlapping partitions", {part(0, MiB, 8 * MiB), part(1, 8 * MiB, 8 * MiB)}},
      {"one inside the other", {part(0, MiB, 64 * MiB), part(2, 2 * MiB, MiB)}},
      {"a count past 32 bits", {part(0, MiB, (1ull << 32) * 512)}},
      {"a start past 32 bits", {part(0, (1ull << 32) * 512, MiB)}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    Fill(disk, 0, 512, '\x44');
    for (const auto& p : row.partitions)
      if (p.start >= 512 && p.start + 4096 <= bytes) Fill(disk, p.start, 4096, '\x55');
    EXPECT_EQ(Write(disk, 0x1234ABCD, row.partitions), win::TableWrite::kRefused);
    EXPECT_TRUE(ImageBytes(disk, 0, 512) == std::string(512, '\x44')) << "the record was written";
    for (const auto& p : row.partitions)
      if (p.start >= 512 && p.start + 4096 <= bytes) {
        EXPECT_TRUE(ImageBytes(disk, p.start, 4096) == std::string(4096, '\x55')) << "blanked at " << p.start;
      }
  }
}

// One field of an entry as read back.
struct EntryBytes {
  uint8_t status;
  std::array<uint8_t, 3> firstChs;
  uint8_t type;
  std::array<uint8_t, 3> lastChs;
  uint32_t start, count;  // in the disk's sectors
};

struct DiskRow {
  const char* name;
  uint32_t sector;
  EntryBytes first, third;
};

void PrintTo(const DiskRow& row, std::ostream* os) { *os << row.name << "-byte sectors"; }

class MbrTableOnDisk : public ::testing::TestWithParam<DiskRow> {};

// A 64 MiB disk: an active NTFS entry from 1 MiB to 48 MiB in entry 1, an EFI one from there to
// the end in entry 3, entries 2 and 4 empty; the boot code that was there stays.
TEST_P(MbrTableOnDisk, TheFieldsReachTheDisk) {
  const DiskRow& row = GetParam();
  ztest::LoopVolumeOptions options;
  options.size = 64 * MiB;
  options.sectorSize = row.sector;
  ztest::LoopVolume disk(options);
  Fill(disk, 0, 512, '\x33');
  Fill(disk, MiB, 4096, '\x66');
  Fill(disk, 48 * MiB, 4096, '\x77');
  const std::vector<win::NewPartition> partitions = {
      {0, MiB, 47 * MiB, 0x07, true, false},
      {2, 48 * MiB, 16 * MiB, mbr::kTypeEfiSystem, false, true},
  };
  ASSERT_EQ(Write(disk, 0x1234ABCD, partitions), win::TableWrite::kWritten);

  const std::string record = ImageBytes(disk, 0, 512);
  EXPECT_TRUE(record.substr(0, 440) == std::string(440, '\x33')) << "the boot code is kept";
  EXPECT_EQ(ztest::Le32(record, 440), 0x1234ABCDu);
  EXPECT_EQ(uint8_t(record[510]), 0x55);
  EXPECT_EQ(uint8_t(record[511]), 0xAA);
  auto expectEntry = [&](int index, const EntryBytes& want) {
    SCOPED_TRACE("entry " + std::to_string(index + 1));
    const size_t at = 446 + 16 * size_t(index);
    EXPECT_EQ(uint8_t(record[at]), want.status);
    EXPECT_EQ(std::vector<uint8_t>(record.begin() + at + 1, record.begin() + at + 4),
              std::vector<uint8_t>(want.firstChs.begin(), want.firstChs.end()));
    EXPECT_EQ(uint8_t(record[at + 4]), want.type);
    EXPECT_EQ(std::vector<uint8_t>(record.begin() + at + 5, record.begin() + at + 8),
              std::vector<uint8_t>(want.lastChs.begin(), want.lastChs.end()));
    EXPECT_EQ(ztest::Le32(record, at + 8), want.start);
    EXPECT_EQ(ztest::Le32(record, at + 12), want.count);
  };
  expectEntry(0, row.first);
  expectEntry(2, row.third);
  EXPECT_EQ(record.substr(462, 16), std::string(16, '\0'));
  EXPECT_EQ(record.substr(494, 16), std::string(16, '\0'));
  // Only the partition asked blank was zeroed.
  EXPECT_TRUE(ImageBytes(disk, MiB, 4096) == std::string(4096, '\x66')) << "partition 1 was blanked";
  EXPECT_TRUE(ImageBytes(disk, 48 * MiB, MiB) == std::string(MiB, '\0')) << "partition 3 was not blanked";
  // The kernel shows partitions 1 and 3, in 512-byte units.
  const std::string sys = "/sys/block/" + disk.DiskName() + "/" + disk.DiskName();
  EXPECT_EQ(ztest::FirstLine(sys + "p1/start"), std::to_string(MiB / 512));
  EXPECT_EQ(ztest::FirstLine(sys + "p1/size"), std::to_string(47 * MiB / 512));
  EXPECT_EQ(ztest::FirstLine(sys + "p3/start"), std::to_string(48 * MiB / 512));
  EXPECT_EQ(ztest::FirstLine(sys + "p3/size"), std::to_string(16 * MiB / 512));
  EXPECT_NE(::access((disk.Disk() + "p2").c_str(), F_OK), 0);
}

// CHS on 255 heads and 63 sectors a track, of LBA 2048, 98303, 98304, 131071 (512-byte sectors)
// and 256, 12287, 12288, 16383 (4096-byte ones).
INSTANTIATE_TEST_SUITE_P(
    Sectors, MbrTableOnDisk,
    ::testing::Values(DiskRow{"512", 512,
                              {0x80, {0x20, 0x21, 0x00}, 0x07, {0x1E, 0x18, 0x06}, 2048, 96256},
                              {0x00, {0x1E, 0x19, 0x06}, 0xEF, {0x28, 0x20, 0x08}, 98304, 32768}},
                      DiskRow{"4096", 4096,
                              {0x80, {0x04, 0x05, 0x00}, 0x07, {0xC3, 0x03, 0x00}, 256, 12032},
                              {0x00, {0xC3, 0x04, 0x00}, 0xEF, {0x05, 0x04, 0x01}, 12288, 4096}}),
    [](const auto& info) { return std::string("Of") + info.param.name + "Bytes"; });

}  // namespace
