#include "platform/drives/ntfs_volume.h"

#include <errno.h>

#include <algorithm>
#include <cstring>

#include "platform/drives/partition_table.h"
#include "platform/drives/posix.h"

namespace win {
namespace {

constexpr uint32_t kFixupStride = 512;  // a record's update sequence guards every 512 bytes
constexpr uint32_t kTypeData = 0x80, kTypeEnd = 0xFFFFFFFF;
constexpr uint64_t kBitmapRecord = 6, kMftRecord = 0;

uint64_t Le(const uint8_t* p, int bytes) {
  uint64_t v = 0;
  for (int i = bytes - 1; i >= 0; --i) v = (v << 8) | p[i];
  return v;
}

int64_t SignedLe(const uint8_t* p, int bytes) {
  uint64_t v = Le(p, bytes);
  if (bytes < 8 && (p[bytes - 1] & 0x80)) v |= ~0ull << (8 * bytes);
  return static_cast<int64_t>(v);
}

bool PowerOfTwo(uint64_t v) { return v && !(v & (v - 1)); }

template <typename T>
std::optional<T> Fail(int err) {
  errno = err;
  return std::nullopt;
}

// A record of the file table at a byte of the volume, read and with its update sequence undone;
// empty when it is torn or no record at all.
std::vector<uint8_t> ReadRecordAt(int fd, const NtfsLayout& layout, uint64_t at) {
  std::vector<uint8_t> record(layout.recordBytes);
  if (!posix::ReadAllAt(fd, record.data(), record.size(), at)) return {};
  errno = EUCLEAN;
  if (std::memcmp(record.data(), "FILE", 4) != 0) return {};
  const uint64_t usaOffset = Le(&record[4], 2), usaCount = Le(&record[6], 2);
  if (usaCount < 2 || (usaCount - 1) * kFixupStride != record.size() || usaOffset + usaCount * 2 > record.size())
    return {};
  for (uint64_t i = 1; i < usaCount; ++i) {
    uint8_t* guarded = &record[i * kFixupStride - 2];
    if (std::memcmp(guarded, &record[usaOffset], 2) != 0) return {};
    std::memcpy(guarded, &record[usaOffset + 2 * i], 2);
  }
  return record;
}

// One of the file table's first records, which lie in its first cluster run.
std::vector<uint8_t> ReadRecord(int fd, const NtfsLayout& layout, uint64_t number) {
  return ReadRecordAt(fd, layout, layout.mftLcn * layout.clusterBytes + number * layout.recordBytes);
}

struct Span {
  size_t offset, length;
};

// The first unnamed attribute of a type in a record; with a lowest VCN, the extent of non-resident
// data that starts there.
std::optional<Span> UnnamedAttribute(const std::vector<uint8_t>& record, uint32_t type,
                                     std::optional<uint64_t> lowestVcn = std::nullopt) {
  const uint64_t used = std::min<uint64_t>(Le(&record[0x18], 4), record.size());
  for (uint64_t at = Le(&record[0x14], 2); at + 16 <= used;) {
    const uint64_t found = Le(&record[at], 4), length = Le(&record[at + 4], 4);
    if (found == kTypeEnd || length < 16 || at + length > used) break;
    if (found == type && record[at + 9] == 0 &&
        (!lowestVcn || (record[at + 8] && length >= 0x40 && Le(&record[at + 0x10], 8) == *lowestVcn)))
      return Span{at, length};
    at += length;
  }
  return Fail<Span>(EUCLEAN);
}

// The unnamed $DATA attribute of a record: the first, when the data lies in several extents.
std::optional<Span> UnnamedData(const std::vector<uint8_t>& record) { return UnnamedAttribute(record, kTypeData); }

using Run = NtfsRun;

std::optional<std::vector<Run>> DecodeRuns(const uint8_t* p, const uint8_t* end) {
  std::vector<Run> runs;
  int64_t lcn = 0;
  while (p < end && *p != 0) {
    const int lengthBytes = *p & 0x0F, offsetBytes = *p >> 4;
    ++p;
    if (lengthBytes == 0 || lengthBytes > 8 || offsetBytes > 8 || end - p < lengthBytes + offsetBytes)
      return Fail<std::vector<Run>>(EUCLEAN);
    const uint64_t clusters = Le(p, lengthBytes);
    p += lengthBytes;
    if (offsetBytes == 0) {
      runs.push_back({-1, clusters});
    } else {
      lcn += SignedLe(p, offsetBytes);
      p += offsetBytes;
      runs.push_back({lcn, clusters});
    }
  }
  return runs;
}

// ntfs-3g's cluster allocator: an eighth of the volume from the file table's first cluster,
// from the volume's start when the table sits where mkntfs puts it, halved until it fits.
void SetMftZone(NtfsLayout& layout) {
  const uint64_t cluster = layout.clusterBytes;
  uint64_t size = layout.clusters >> 3;
  uint64_t start = layout.mftLcn;
  uint64_t expected = (8192 + 2 * cluster - 1) / cluster;
  if (expected * cluster < 16 * 1024) expected = (16 * 1024 + cluster - 1) / cluster;
  if (start <= expected) start = 0;
  uint64_t end = layout.mftLcn + size;
  while (end >= layout.clusters && size > 0) {
    size >>= 1;
    end = layout.mftLcn + size;
  }
  layout.mftZoneStart = start;
  layout.mftZoneEnd = end;
}

}  // namespace

std::optional<NtfsLayout> ReadNtfsLayout(int fd) {
  uint8_t boot[512];
  if (!posix::ReadAllAt(fd, boot, sizeof boot, 0)) return std::nullopt;
  if (std::memcmp(boot + 3, "NTFS    ", 8) != 0 || !mbr::HasBootSignature(boot))
    return Fail<NtfsLayout>(EMEDIUMTYPE);
  NtfsLayout layout;
  layout.sectorBytes = static_cast<uint32_t>(Le(boot + 0x0B, 2));
  const uint8_t perCluster = boot[0x0D];  // above 0x80: a negative power of two (clusters over 64 KiB)
  const uint64_t sectorsPerCluster = perCluster <= 0x80 ? perCluster : 1ull << (256 - perCluster);
  const int8_t perRecord = static_cast<int8_t>(boot[0x40]);
  layout.sectors = Le(boot + 0x28, 8);
  layout.mftLcn = Le(boot + 0x30, 8);
  layout.mftMirrorLcn = Le(boot + 0x38, 8);
  layout.serial = Le(boot + 0x48, 8);
  if (!PowerOfTwo(layout.sectorBytes) || layout.sectorBytes < 256 || layout.sectorBytes > 4096 ||
      !PowerOfTwo(sectorsPerCluster) || sectorsPerCluster * layout.sectorBytes > (2u << 20) || perRecord == 0)
    return Fail<NtfsLayout>(EMEDIUMTYPE);
  layout.clusterBytes = static_cast<uint32_t>(sectorsPerCluster * layout.sectorBytes);
  const uint64_t recordBytes = perRecord > 0 ? uint64_t(perRecord) * layout.clusterBytes : 1ull << -perRecord;
  if (!PowerOfTwo(recordBytes) || recordBytes < kFixupStride || recordBytes > (64u << 10))
    return Fail<NtfsLayout>(EMEDIUMTYPE);
  layout.recordBytes = static_cast<uint32_t>(recordBytes);
  layout.clusters = layout.sectors / sectorsPerCluster;
  if (layout.mftLcn >= layout.clusters || layout.mftMirrorLcn >= layout.clusters) return Fail<NtfsLayout>(EMEDIUMTYPE);
  SetMftZone(layout);

  const std::vector<uint8_t> mft = ReadRecord(fd, layout, kMftRecord);
  if (mft.empty()) return std::nullopt;
  const auto data = UnnamedData(mft);
  if (!data || !mft[data->offset + 8] || data->length < 0x40) return Fail<NtfsLayout>(EUCLEAN);
  layout.mftValidBytes = Le(&mft[data->offset + 0x38], 8);
  return layout;
}

std::optional<std::vector<uint8_t>> ReadNtfsBitmap(int fd, const NtfsLayout& layout) {
  using Bitmap = std::vector<uint8_t>;
  const std::vector<uint8_t> record = ReadRecord(fd, layout, kBitmapRecord);
  if (record.empty()) return std::nullopt;
  const auto data = UnnamedData(record);
  if (!data) return std::nullopt;
  const uint8_t* attribute = &record[data->offset];
  Bitmap bitmap((layout.clusters + 7) / 8);
  if (!attribute[8]) {  // resident: the bitmap of a tiny volume lies in the record itself
    const uint64_t length = Le(attribute + 0x10, 4), offset = Le(attribute + 0x14, 2);
    if (offset + length > data->length || length < bitmap.size()) return Fail<Bitmap>(EUCLEAN);
    std::memcpy(bitmap.data(), attribute + offset, bitmap.size());
    return bitmap;
  }
  if (data->length < 0x40 || Le(attribute + 0x10, 8) != 0) return Fail<Bitmap>(EUCLEAN);
  if (Le(attribute + 0x38, 8) < bitmap.size()) return Fail<Bitmap>(EUCLEAN);  // its valid bytes cover the volume
  const uint64_t runsAt = Le(attribute + 0x20, 2);
  if (runsAt >= data->length) return Fail<Bitmap>(EUCLEAN);
  const auto runs = DecodeRuns(attribute + runsAt, attribute + data->length);
  if (!runs) return std::nullopt;
  uint64_t filled = 0;
  for (const Run& run : *runs) {
    if (filled == bitmap.size()) break;
    const uint64_t bytes = std::min<uint64_t>(run.clusters * layout.clusterBytes, bitmap.size() - filled);
    if (run.lcn < 0) {
      filled += bytes;  // sparse: zeros, as the vector holds already
      continue;
    }
    if (uint64_t(run.lcn) + run.clusters > layout.clusters) return Fail<Bitmap>(EUCLEAN);
    if (!posix::ReadAllAt(fd, bitmap.data() + filled, bytes, uint64_t(run.lcn) * layout.clusterBytes))
      return std::nullopt;
    filled += bytes;
  }
  if (filled < bitmap.size()) return Fail<Bitmap>(EUCLEAN);
  return bitmap;
}

namespace {

constexpr uint32_t kTypeAttributeList = 0x20;

// The file table's runs, as its own first record holds them.
std::optional<std::vector<Run>> FileTableRuns(int fd, const NtfsLayout& layout) {
  const std::vector<uint8_t> mft = ReadRecord(fd, layout, kMftRecord);
  if (mft.empty()) return std::nullopt;
  const auto table = UnnamedData(mft);
  if (!table || !mft[table->offset + 8] || table->length < 0x40) return Fail<std::vector<Run>>(EUCLEAN);
  const uint8_t* attribute = &mft[table->offset];
  return DecodeRuns(attribute + Le(attribute + 0x20, 2), attribute + table->length);
}

// Record `number` of the file table, wherever the table's runs put it; empty with errno set.
std::vector<uint8_t> ReadFileRecord(int fd, const NtfsLayout& layout, const std::vector<Run>& tableRuns,
                                    uint64_t number) {
  const uint64_t recordByte = number * layout.recordBytes;
  uint64_t vcn = 0;
  for (const Run& run : tableRuns) {
    const uint64_t first = vcn * layout.clusterBytes, end = (vcn + run.clusters) * layout.clusterBytes;
    vcn += run.clusters;
    if (recordByte < first || recordByte >= end) continue;
    // A record across two runs is not read here.
    if (run.lcn < 0 || recordByte + layout.recordBytes > end) {
      errno = EOPNOTSUPP;
      return {};
    }
    return ReadRecordAt(fd, layout, uint64_t(run.lcn) * layout.clusterBytes + (recordByte - first));
  }
  errno = EUCLEAN;
  return {};
}

// What the first extent of non-resident data says of the whole: its sizes; false for data that is
// compressed or encrypted, whose clusters do not hold its bytes as they are.
bool TakeSizes(const uint8_t* attribute, size_t length, NtfsFileData& file) {
  const uint64_t flags = Le(attribute + 0x0C, 2);
  if (length < 0x40 || (flags & 0x40FF) || Le(attribute + 0x22, 2) != 0) return false;
  file.bytes = Le(attribute + 0x30, 8);
  file.validBytes = Le(attribute + 0x38, 8);
  return true;
}

// The runs of one extent of non-resident data, which must cover its VCNs exactly.
std::optional<std::vector<Run>> ExtentRuns(const uint8_t* attribute, size_t length) {
  auto runs = DecodeRuns(attribute + Le(attribute + 0x20, 2), attribute + length);
  if (!runs) return std::nullopt;
  uint64_t clusters = 0;
  for (const Run& run : *runs) clusters += run.clusters;
  const uint64_t lowest = Le(attribute + 0x10, 8), highest = Le(attribute + 0x18, 8);
  if (clusters != highest + 1 - lowest && !(clusters == 0 && highest + 1 == lowest)) return Fail<std::vector<Run>>(EUCLEAN);
  return runs;
}

// An attribute's value, from the record or, when it is not resident, from its clusters: an
// attribute list too long for its record, which ntfs-3g moves out early.
std::optional<std::vector<uint8_t>> AttributeValue(int fd, const NtfsLayout& layout, const uint8_t* attribute,
                                                   size_t length) {
  using Value = std::vector<uint8_t>;
  if (!attribute[8]) {
    const uint64_t bytes = Le(attribute + 0x10, 4), offset = Le(attribute + 0x14, 2);
    if (offset + bytes > length) return Fail<Value>(EUCLEAN);
    return Value(attribute + offset, attribute + offset + bytes);
  }
  constexpr uint64_t kLargestList = 256u << 10;  // NTFS keeps an attribute list under 256 KiB
  if (length < 0x40 || Le(attribute + 0x10, 8) != 0) return Fail<Value>(EUCLEAN);
  const uint64_t bytes = Le(attribute + 0x30, 8);
  if (bytes > kLargestList) return Fail<Value>(EUCLEAN);
  const auto runs = ExtentRuns(attribute, length);
  if (!runs) return std::nullopt;
  Value value(bytes);
  uint64_t filled = 0;
  for (const Run& run : *runs) {
    if (filled == bytes) break;
    if (run.lcn < 0) return Fail<Value>(EUCLEAN);
    const uint64_t take = std::min<uint64_t>(run.clusters * layout.clusterBytes, bytes - filled);
    if (!posix::ReadAllAt(fd, value.data() + filled, take, uint64_t(run.lcn) * layout.clusterBytes)) return std::nullopt;
    filled += take;
  }
  if (filled < bytes) return Fail<Value>(EUCLEAN);
  return value;
}

// Data whose extents the record's attribute list names: a file in more pieces than its record has
// room for. Each extent's runs start afresh; they follow each other in the list's order.
std::optional<NtfsFileData> DataThroughList(int fd, const NtfsLayout& layout, const std::vector<Run>& tableRuns,
                                            const std::vector<uint8_t>& base, uint64_t baseNumber, Span list) {
  const auto entries = AttributeValue(fd, layout, &base[list.offset], list.length);
  if (!entries) return std::nullopt;
  NtfsFileData file;
  uint64_t nextVcn = 0;
  bool sized = false;
  for (const uint8_t *entry = entries->data(), *end = entry + entries->size(); end - entry >= 0x1A;) {
    const uint64_t entryBytes = Le(entry + 4, 2);
    if (entryBytes < 0x1A || entryBytes > uint64_t(end - entry)) return Fail<NtfsFileData>(EUCLEAN);
    if (Le(entry, 4) == kTypeData && entry[6] == 0) {
      const uint64_t startVcn = Le(entry + 8, 8), number = Le(entry + 0x10, 6);
      if (startVcn != nextVcn) return Fail<NtfsFileData>(EUCLEAN);
      const std::vector<uint8_t> held = number == baseNumber ? base : ReadFileRecord(fd, layout, tableRuns, number);
      if (held.empty()) return std::nullopt;
      // An extension record names its base; anything else is not this file's.
      if (number != baseNumber && Le(&held[0x20], 6) != baseNumber) return Fail<NtfsFileData>(EUCLEAN);
      if (!sized) {
        const auto first = UnnamedData(held);
        if (first && !held[first->offset + 8]) {  // kept in the record after all
          file.resident = true;
          file.bytes = file.validBytes = Le(&held[first->offset + 0x10], 4);
          return file;
        }
      }
      const auto extent = UnnamedAttribute(held, kTypeData, startVcn);
      if (!extent) return std::nullopt;
      if (!sized && !TakeSizes(&held[extent->offset], extent->length, file)) return Fail<NtfsFileData>(EOPNOTSUPP);
      sized = true;
      const auto runs = ExtentRuns(&held[extent->offset], extent->length);
      if (!runs) return std::nullopt;
      file.runs.insert(file.runs.end(), runs->begin(), runs->end());
      nextVcn = Le(&held[extent->offset + 0x18], 8) + 1;
    }
    entry += entryBytes;
  }
  if (!sized) return Fail<NtfsFileData>(EUCLEAN);
  return file;
}

}  // namespace

std::optional<NtfsFileData> ReadNtfsFileData(int fd, const NtfsLayout& layout, uint64_t record) {
  // Where the record lies: the file table is a file too, whose runs its own first record holds.
  const auto tableRuns = FileTableRuns(fd, layout);
  if (!tableRuns) return std::nullopt;
  const std::vector<uint8_t> bytes = ReadFileRecord(fd, layout, *tableRuns, record);
  if (bytes.empty()) return std::nullopt;
  if (!(Le(&bytes[0x16], 2) & 1)) return Fail<NtfsFileData>(EUCLEAN);  // not in use
  if (const auto list = UnnamedAttribute(bytes, kTypeAttributeList))
    return DataThroughList(fd, layout, *tableRuns, bytes, record, *list);
  const auto data = UnnamedData(bytes);
  if (!data) return Fail<NtfsFileData>(EUCLEAN);
  const uint8_t* attribute = &bytes[data->offset];
  NtfsFileData file;
  if (!attribute[8]) {
    file.resident = true;
    file.bytes = file.validBytes = Le(attribute + 0x10, 4);
    return file;
  }
  if (!TakeSizes(attribute, data->length, file)) return Fail<NtfsFileData>(EOPNOTSUPP);
  if (Le(attribute + 0x10, 8) != 0) return Fail<NtfsFileData>(EUCLEAN);  // not its first extent
  const auto runs = ExtentRuns(attribute, data->length);
  if (!runs) return std::nullopt;
  file.runs = *runs;
  return file;
}

}  // namespace win
