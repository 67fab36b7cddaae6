#include "platform/fmifs/fs_tools.h"

namespace fmifs {
namespace {

bool PowerOfTwo(uint32_t v) { return v && !(v & (v - 1)); }

char16_t Upper(char16_t c) { return (c >= u'a' && c <= u'z') ? char16_t(c - 32) : c; }

bool SameName(std::u16string_view a, std::u16string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (Upper(a[i]) != Upper(b[i])) return false;
  return true;
}

// Data clusters of a FAT volume, near enough to test the limits of the FAT types: the volume
// less the reserved area and root folder, shared between clusters and their FAT entries.
uint64_t FatClusters(uint64_t size, uint32_t cluster, uint32_t entryBits, uint64_t fixedBytes) {
  if (size <= fixedBytes) return 0;
  return (size - fixedBytes) * 8 / (uint64_t(cluster) * 8 + uint64_t(entryBits) * 2);
}

constexpr uint64_t kFat12Max = 4084, kFat16Max = 65524, kFat32Min = 65525, kFat32Max = 0x0FFFFFF4;
constexpr uint64_t kSmallFatVolume = 16ull << 20;  // below this "FAT" means FAT12

// FAT12 or FAT16 for "FAT": FAT12 only where FAT16 would have too few clusters.
int FatBits(const VolumeFacts& v, uint32_t cluster) {
  if (cluster == 0) return v.Size < kSmallFatVolume ? 12 : 16;
  return FatClusters(v.Size, cluster, 12, 2 * 512 + 16384) <= kFat12Max ? 12 : 16;
}

}  // namespace

std::optional<FsKind> ParseFileSystem(std::u16string_view name) {
  if (SameName(name, u"NTFS")) return FsKind::Ntfs;
  if (SameName(name, u"FAT")) return FsKind::Fat;
  if (SameName(name, u"FAT32")) return FsKind::Fat32;
  if (SameName(name, u"EXFAT")) return FsKind::ExFat;
  return std::nullopt;
}

bool ClusterSizeFits(FsKind fs, uint32_t cluster, const VolumeFacts& v) {
  if (cluster == 0) return true;
  if (!PowerOfTwo(cluster) || cluster < v.SectorSize) return false;
  switch (fs) {
    case FsKind::Ntfs:
      return cluster <= (2u << 20);
    case FsKind::ExFat:
      return cluster <= (32u << 20);
    case FsKind::Fat32: {
      if (cluster > 65536) return false;
      const uint64_t n = FatClusters(v.Size, cluster, 32, 32ull * v.SectorSize);
      return n >= kFat32Min && n <= kFat32Max;
    }
    case FsKind::Fat: {
      if (cluster > 65536 || cluster / v.SectorSize > 128) return false;
      const uint64_t n = FatClusters(v.Size, cluster, FatBits(v, cluster), 2ull * v.SectorSize + 16384);
      return n >= 1 && n <= kFat16Max;
    }
  }
  return false;
}

ToolCall FormatCommand(FsKind fs, const std::string& device, const std::string& label, uint32_t cluster,
                       const VolumeFacts& v) {
  ToolCall call;
  auto& a = call.Args;
  switch (fs) {
    case FsKind::Ntfs:
      call.Tool = "mkntfs";
      // -Q: the zeros are written already (or not wanted). -F: a whole disk is fine too.
      // The partition's start and a geometry go into the boot sector so that it can boot.
      a = {"-Q", "-F", "-p", std::to_string(v.PartitionStart), "-H", std::to_string(v.Heads),
           "-S", std::to_string(v.SectorsPerTrack)};
      if (cluster) a.insert(a.end(), {"-c", std::to_string(cluster)});
      if (!label.empty()) a.insert(a.end(), {"-L", label});
      break;
    case FsKind::Fat:
    case FsKind::Fat32:
      call.Tool = "mkfs.fat";
      a = {"-F", fs == FsKind::Fat32 ? "32" : std::to_string(FatBits(v, cluster))};
      if (cluster) a.insert(a.end(), {"-s", std::to_string(cluster / v.SectorSize)});
      if (!label.empty()) a.insert(a.end(), {"-n", label});
      break;
    case FsKind::ExFat:
      call.Tool = "mkfs.exfat";
      if (cluster) a.insert(a.end(), {"-c", std::to_string(cluster)});
      if (!label.empty()) a.insert(a.end(), {"-L", label});
      break;
  }
  a.push_back(device);
  return call;
}

ToolCall CheckCommand(FsKind fs, const std::string& device, const CheckOptions& o) {
  ToolCall call;
  auto& a = call.Args;
  switch (fs) {
    case FsKind::Ntfs:
      call.Tool = "ntfsfix";
      // Repairing also clears the dirty flag, as a repairing check does.
      a = {o.Fix ? "-d" : "-n"};
      break;
    case FsKind::Fat:
    case FsKind::Fat32:
      call.Tool = "fsck.fat";
      a = {o.Fix ? "-a" : "-n"};
      if (o.Verbose) a.push_back("-v");
      if (o.Scan && o.Fix) a.push_back("-t");  // marking bad clusters needs write access
      break;
    case FsKind::ExFat:
      call.Tool = "fsck.exfat";
      a = {o.Fix ? "-y" : "-n"};
      if (o.Verbose) a.push_back("-v");
      break;
  }
  a.push_back(device);
  return call;
}

CheckVerdict ReadCheckExit(FsKind fs, bool fix, int code) {
  if (code == 0) return CheckVerdict::Clean;
  switch (fs) {
    case FsKind::Ntfs:  // 1: the volume could not be processed
      return code == 1 ? CheckVerdict::Problems : CheckVerdict::Failed;
    case FsKind::Fat:
    case FsKind::Fat32:  // 1: errors found (and with -a corrected); 2: not accessed
      if (code == 1) return fix ? CheckVerdict::Corrected : CheckVerdict::Problems;
      return CheckVerdict::Failed;
    case FsKind::ExFat:  // fsck's bits: 1 corrected, 2 corrected (reboot), 4 left uncorrected, 8 up failed
      if (code & ~7) return CheckVerdict::Failed;
      if (code & 4) return CheckVerdict::Problems;
      if (code & 3) return CheckVerdict::Corrected;
      return CheckVerdict::Failed;
  }
  return CheckVerdict::Failed;
}

bool MeansFreeSpaceAllocated(FsKind fs, std::string_view line) {
  if (fs == FsKind::Fat || fs == FsKind::Fat32)
    return line.find("Reclaimed") != std::string_view::npos && line.find("unused cluster") != std::string_view::npos;
  return false;
}

}  // namespace fmifs
