// Partition tables. The master boot record's bytes are encoded and decoded here and nowhere else;
// a disk's table is read with libblkid (MBR or GPT); a new table is written, checked first, and
// shown to the kernel. Partitions are placed in bytes; MBR fields count the disk's own sectors,
// which are 512 or 4096 bytes.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace win {
namespace mbr {

// The record is the first 512 bytes of sector 0, whatever the disk's sector size: boot code, the
// disk signature, four entries of 16 bytes and the boot signature 0x55 0xAA.
constexpr size_t kRecordBytes = 512;
constexpr size_t kBootCodeBytes = 440;
constexpr size_t kTableAt = 446;
constexpr size_t kEntryBytes = 16;
constexpr int kEntries = 4;
constexpr uint8_t kActive = 0x80;
constexpr uint8_t kTypeGptProtective = 0xEE;
constexpr uint8_t kTypeEfiSystem = 0xEF;

using Record = std::array<uint8_t, kRecordBytes>;
using Bytes = std::span<uint8_t, kRecordBytes>;
using ConstBytes = std::span<const uint8_t, kRecordBytes>;

struct Entry {
  uint8_t status = 0;
  uint8_t type = 0;
  uint32_t start = 0;  // first sector
  uint32_t count = 0;  // sectors

  bool Empty() const { return type == 0 && count == 0; }
  uint64_t End() const { return uint64_t(start) + count; }  // one past the last sector
};

// 0x55 0xAA in bytes 510-511: the mark of a boot sector (a master boot record, a FAT or NTFS
// boot sector alike).
bool HasBootSignature(ConstBytes sector);
void SetBootSignature(Bytes sector);
uint32_t DiskSignature(ConstBytes record);
void SetDiskSignature(Bytes record, uint32_t signature);
// Bytes 0-439 from the code; the rest stays as it is.
void SetBootCode(Bytes record, std::span<const uint8_t, kBootCodeBytes> code);

Entry ReadEntry(ConstBytes record, int index);
// All 16 bytes of the entry, with CHS addresses on 255 heads and 63 sectors a track, saturated to
// cylinder 1023, head 254, sector 63 (0xFE 0xFF 0xFF) beyond what CHS can say.
void WriteEntry(Bytes record, int index, const Entry& entry);
// All 16 bytes zero: no partition.
void ClearEntry(Bytes record, int index);
// Only the status bytes: 0x80 in that entry, 0x00 in the other three.
void SetActive(Bytes record, int index);
// Only the type byte of the entry.
void SetType(Bytes record, int index, uint8_t type);
// An entry of type 0xEE: the disk is GPT and this record only protects it.
bool HasGptProtectiveEntry(ConstBytes record);

// The record of the disk open on fd, read from and written to its first bytes (the rest of a
// larger sector stays); written means flushed to the device. False with errno.
bool ReadRecord(int fd, Record& record);
bool WriteRecord(int fd, const Record& record);

}  // namespace mbr

// A disk's partition table as libblkid reads it.
struct TableEntry {
  int number = 0;
  uint64_t start = 0, length = 0;  // bytes
  int type = 0;                     // MBR's type byte
  std::string typeGuid;             // GPT's type, as text; empty on MBR
  std::string uuid;                 // GPT's partition id, as text
  uint64_t flags = 0;               // MBR: 0x80 when active; GPT: the attributes
};
struct PartitionTable {
  enum class Style { kNone, kMbr, kGpt } style = Style::kNone;
  uint32_t mbrSignature = 0;
  std::string gptDiskId;
  std::vector<TableEntry> entries;
};
// No value, with errno set, when the device cannot be probed. Any table but GPT is read as MBR.
std::optional<PartitionTable> ReadPartitionTable(int fd);

// A new MBR disk on the device open on fd: the first and the last MiB zeroed (no loader, no ISO 9660
// descriptor, no GPT, primary or backup, no stale signature), sector 0 with the signature and no
// entries. False with errno.
bool WriteEmptyMbrDisk(int fd, uint32_t signature);

// A partition of a new table, in bytes.
struct NewPartition {
  int index = 0;  // its entry, 0-3; the partition's number is index + 1
  uint64_t start = 0, length = 0;
  uint8_t type = 0;
  bool active = false;
  bool blank = false;  // its first MiB zeroed: no stale file system for a probe to find
};
enum class TableWrite {
  kWritten,   // on the disk, and the kernel shows exactly these partitions
  kRefused,   // what the table cannot describe; nothing was written
  kFailed,    // errno says why
  kNotShown,  // written, but the kernel did not show the partitions in time
};
// Writes the partitions into the MBR of the whole disk open on fd (sysfs folder diskFolder), its
// boot code kept. Every partition is checked before the first write: an entry of its own, sector-
// aligned, on the disk, no overlap, within 32-bit sector numbers. Then each blank one is zeroed, the table written, and
// the kernel told (BLKRRPART, else partition by partition with BLKPG) and waited for.
TableWrite WriteMbrTable(int fd, const std::string& diskFolder, uint32_t signature,
                         const std::vector<NewPartition>& partitions);

// Sets the MBR type byte of the partition a node is (1 to 4 of an MBR disk), when it differs.
// True when it holds that type afterwards; false for anything that is no such partition.
bool SetMbrPartitionType(const std::string& partitionNode, uint8_t type);

}  // namespace win
