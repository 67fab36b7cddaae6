/*
 * Edits master boot record bytes in memory, reads a disk's table through libblkid, and changes the
 * MBR on a device. The mbr functions work on a 512-byte buffer, and of them just ReadRecord and
 * WriteRecord touch the device; a new table or type is made by reading the record, editing the
 * copy and writing it back whole. WriteMbrTable checks, zeroes, writes, tells the kernel and
 * waits, in that order, so a refusal leaves the disk untouched. SetMbrPartitionType compares the
 * entry on the disk with the kernel's view before it changes a byte.
 */
#include "platform/drives/partition_table.h"

#include <blkid.h>
#include <errno.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <utility>

#include "platform/drives/block_devices.h"
#include "platform/drives/posix.h"
#include "platform/drives/unique_fd.h"

namespace win {
namespace mbr {
namespace {

constexpr size_t kDiskSignatureAt = 440;
constexpr size_t kBootSignatureAt = 510;

// Read byte by byte because the fields are little-endian and not aligned: entry 0's start lies at
// byte 454. The casts come before the shifts so that a high byte of 0x80 or more does not shift
// into the sign of an int.
uint32_t Le32(const uint8_t* p) { return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24; }

void PutLe32(uint8_t* p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = uint8_t(v >> (8 * i));
}

// The three CHS bytes of a sector: head; sector with cylinder bits 8-9; cylinder bits 0-7.
void PutChs(uint8_t* p, uint64_t lba) {
  // Sectors count from 1, cylinders and heads from 0. LBA 2048 gives cylinder 0, head 32 and
  // sector 33, stored as 0x20 0x21 0x00.
  constexpr uint64_t kHeads = 255, kSectorsPerTrack = 63;
  uint64_t cylinder = lba / (kHeads * kSectorsPerTrack);
  uint64_t head = (lba / kSectorsPerTrack) % kHeads;
  uint64_t sector = lba % kSectorsPerTrack + 1;
  if (cylinder > 1023) cylinder = 1023, head = 254, sector = 63;
  p[0] = uint8_t(head);
  // The shift by 2 moves cylinder bits 8-9 to bits 6-7, above the six sector bits: cylinder 1023
  // with sector 63 gives 0xFF.
  p[1] = uint8_t((sector & 0x3F) | ((cylinder >> 2) & 0xC0));
  p[2] = uint8_t(cylinder & 0xFF);
}

size_t EntryAt(int index) { return kTableAt + kEntryBytes * size_t(index); }

}  // namespace

bool HasBootSignature(ConstBytes sector) { return sector[kBootSignatureAt] == 0x55 && sector[kBootSignatureAt + 1] == 0xAA; }

void SetBootSignature(Bytes sector) {
  sector[kBootSignatureAt] = 0x55;
  sector[kBootSignatureAt + 1] = 0xAA;
}

uint32_t DiskSignature(ConstBytes record) { return Le32(record.data() + kDiskSignatureAt); }

void SetDiskSignature(Bytes record, uint32_t signature) { PutLe32(record.data() + kDiskSignatureAt, signature); }

void SetBootCode(Bytes record, std::span<const uint8_t, kBootCodeBytes> code) {
  std::copy(code.begin(), code.end(), record.begin());
}

Entry ReadEntry(ConstBytes record, int index) {
  const uint8_t* p = record.data() + EntryAt(index);
  // The CHS bytes are skipped: start and count come from the 32-bit fields alone, and WriteEntry
  // derives CHS from them again.
  return Entry{p[0], p[4], Le32(p + 8), Le32(p + 12)};
}

void WriteEntry(Bytes record, int index, const Entry& entry) {
  uint8_t* p = record.data() + EntryAt(index);
  p[0] = entry.status;
  PutChs(p + 1, entry.start);
  p[4] = entry.type;
  // The CHS end names the last sector itself, so End() is taken back by one. With a count of 0
  // that would fall before the start, so the start is used.
  PutChs(p + 5, entry.count ? entry.End() - 1 : entry.start);
  PutLe32(p + 8, entry.start);
  PutLe32(p + 12, entry.count);
}

void ClearEntry(Bytes record, int index) { std::fill_n(record.data() + EntryAt(index), kEntryBytes, 0); }

void SetActive(Bytes record, int index) {
  for (int i = 0; i < kEntries; ++i) record[EntryAt(i)] = i == index ? kActive : 0x00;
}

void SetType(Bytes record, int index, uint8_t type) { record[EntryAt(index) + 4] = type; }

bool HasGptProtectiveEntry(ConstBytes record) {
  // All four entries are looked at, since the protective one need not be the first.
  for (int i = 0; i < kEntries; ++i)
    if (ReadEntry(record, i).type == kTypeGptProtective) return true;
  return false;
}

bool ReadRecord(int fd, Record& record) { return posix::ReadAllAt(fd, record.data(), record.size(), 0); }

bool WriteRecord(int fd, const Record& record) {
  return posix::WriteAllAt(fd, record.data(), record.size(), 0) && ::fsync(fd) == 0;
}

}  // namespace mbr

namespace {

constexpr uint64_t kMiB = 1ull << 20;

// Frees the probe on every return path. The partition list and its strings belong to the probe, so
// ReadPartitionTable copies what it keeps before the probe goes.
struct ProbeDeleter {
  void operator()(blkid_probe probe) const { blkid_free_probe(probe); }
};

// libblkid returns null for a value the table does not have, and a std::string must not be built
// from null.
std::string Text(const char* text) { return text ? text : ""; }

}  // namespace

std::optional<PartitionTable> ReadPartitionTable(int fd) {
  std::unique_ptr<blkid_struct_probe, ProbeDeleter> probe(blkid_new_probe());
  if (!probe || blkid_probe_set_device(probe.get(), fd, 0, 0) != 0) {
    errno = EIO;
    return std::nullopt;
  }
  blkid_probe_enable_superblocks(probe.get(), 0);
  blkid_probe_enable_partitions(probe.get(), 1);
  blkid_probe_set_partitions_flags(probe.get(), BLKID_PARTS_ENTRY_DETAILS);
  PartitionTable table;
  blkid_partlist list = blkid_probe_get_partitions(probe.get());
  blkid_parttable found = list ? blkid_partlist_get_table(list) : nullptr;
  // A disk on which no table is found is still a successful read: the result has style kNone and
  // no entries.
  if (!found) return table;
  const char* type = blkid_parttable_get_type(found);
  table.style = type && std::strcmp(type, "gpt") == 0 ? PartitionTable::Style::kGpt : PartitionTable::Style::kMbr;
  // If the record cannot be read, mbrSignature stays 0 and the entries are returned all the same.
  if (table.style == PartitionTable::Style::kGpt) {
    table.gptDiskId = Text(blkid_parttable_get_id(found));
  } else if (mbr::Record record; mbr::ReadRecord(fd, record)) {
    table.mbrSignature = mbr::DiskSignature(record);
  }
  const int count = type ? blkid_partlist_numof_partitions(list) : 0;
  for (int i = 0; i < count; ++i) {
    blkid_partition part = blkid_partlist_get_partition(list, i);
    if (!part) continue;
    // libblkid counts in 512-byte units whatever the sector size.
    table.entries.push_back({blkid_partition_get_partno(part), uint64_t(blkid_partition_get_start(part)) * 512,
                             uint64_t(blkid_partition_get_size(part)) * 512, blkid_partition_get_type(part),
                             Text(blkid_partition_get_type_string(part)), Text(blkid_partition_get_uuid(part)),
                             blkid_partition_get_flags(part)});
  }
  return table;
}

bool WriteEmptyMbrDisk(int fd, uint32_t signature) {
  const auto geometry = GeometryOf(fd);
  if (!geometry) return false;
  // On a device smaller than 1 MiB the edge is the whole device, so neither write runs past an
  // end. The record goes on last because the first zeroing covers sector 0.
  const uint64_t edge = std::min<uint64_t>(kMiB, geometry->bytes);
  if (!posix::ZeroAt(fd, 0, edge) || !posix::ZeroAt(fd, geometry->bytes - edge, edge)) return false;
  mbr::Record record{};
  mbr::SetDiskSignature(record, signature);
  mbr::SetBootSignature(record);
  return mbr::WriteRecord(fd, record);
}

TableWrite WriteMbrTable(int fd, const std::string& diskFolder, uint32_t signature,
                         const std::vector<NewPartition>& partitions) {
  const auto geometry = GeometryOf(fd);
  if (!geometry) return TableWrite::kFailed;
  const uint64_t sector = geometry->sector;
  mbr::Record record;
  if (!mbr::ReadRecord(fd, record)) return TableWrite::kFailed;
  // Clears the entries in the copy only. Those no partition claims end up empty, while the boot
  // code read from the disk is written back unchanged.
  for (int i = 0; i < mbr::kEntries; ++i) mbr::ClearEntry(record, i);

  // Everything is checked before the first write: what MBR cannot describe is refused.
  std::vector<KernelPartition> wanted;
  std::vector<std::pair<uint64_t, uint64_t>> used;  // [start, end) in bytes
  bool taken[mbr::kEntries] = {};
  for (const NewPartition& p : partitions) {
    // One partition an entry: a second would overwrite the first's entry.
    if (p.index < 0 || p.index >= mbr::kEntries || taken[p.index]) return TableWrite::kRefused;
    taken[p.index] = true;
    // A start below one sector is refused because sector 0 holds the record itself.
    if (p.start % sector || p.length % sector || p.start < sector || p.start + p.length > geometry->bytes)
      return TableWrite::kRefused;
    const uint64_t first = p.start / sector, count = p.length / sector;
    // The last sector may be 0xFFFFFFFF, so the end may reach 2^32 exactly: 2 TiB with 512-byte
    // sectors, 16 TiB with 4096-byte ones.
    if (first > 0xFFFFFFFFull || count > 0xFFFFFFFFull || first + count > 0x100000000ull) return TableWrite::kRefused;
    for (const auto& [start, end] : used)
      if (p.start < end && start < p.start + p.length) return TableWrite::kRefused;
    used.emplace_back(p.start, p.start + p.length);
    mbr::WriteEntry(record, p.index,
                    mbr::Entry{p.active ? mbr::kActive : uint8_t(0), p.type, uint32_t(first), uint32_t(count)});
    // The kernel's list counts 512-byte units. A start at 1 MiB on a disk of 4096-byte sectors is
    // 256 in the entry but 2048 here.
    wanted.push_back({p.index + 1, "", p.start / 512, p.length / 512});
  }
  mbr::SetDiskSignature(record, signature);
  mbr::SetBootSignature(record);

  // Blanking comes before the table, so the new partitions do not appear with old contents at
  // their start. A failure here leaves the old table in place, though earlier blank partitions may
  // already be zeroed.
  for (const NewPartition& p : partitions)
    if (p.blank && !posix::ZeroAt(fd, p.start, std::min(kMiB, p.length))) return TableWrite::kFailed;
  if (!mbr::WriteRecord(fd, record)) return TableWrite::kFailed;
  if (!TellKernel(fd, diskFolder, wanted)) return TableWrite::kFailed;
  if (!WaitForPartitions(diskFolder, wanted)) return TableWrite::kNotShown;
  return TableWrite::kWritten;
}

bool SetMbrPartitionType(const std::string& partitionNode, uint8_t type) {
  const auto facts = FactsOfNode(partitionNode);
  // Only numbers 1 to 4 have an entry in this record; Linux numbers logical partitions from 5.
  if (!facts || facts->partition < 1 || facts->partition > mbr::kEntries) return false;
  const UniqueFd fd(::open(facts->diskNode.c_str(), O_RDWR | O_CLOEXEC));
  if (!fd) return false;
  mbr::Record record;
  if (!mbr::ReadRecord(fd.get(), record) || !mbr::HasBootSignature(record)) return false;
  if (mbr::HasGptProtectiveEntry(record)) return false;  // GPT: types live elsewhere
  // The entry must be the partition the kernel shows under that number.
  const int index = facts->partition - 1;
  const mbr::Entry entry = mbr::ReadEntry(record, index);
  const auto kernel = KernelPartitions(facts->diskFolder);
  const auto it = std::find_if(kernel.begin(), kernel.end(), [&](const auto& k) { return k.number == facts->partition; });
  const auto geometry = GeometryOf(fd.get());
  const uint64_t sector = geometry ? geometry->sector : 512;
  // Compared in bytes, since the entry counts disk sectors and the kernel 512-byte units: 256 *
  // 4096 equals 2048 * 512. A mismatch means the type would go to some other partition's entry.
  if (it == kernel.end() || uint64_t(entry.start) * sector != it->start512 * 512) return false;
  // Already the wanted type, so the record is neither rewritten nor flushed.
  if (entry.type == type) return true;
  mbr::SetType(record, index, type);
  return mbr::WriteRecord(fd.get(), record);
}

}  // namespace win
