// The boot set of a Windows installation volume and the FAT32 file system that takes it: every
// file outside \sources, plus \sources\boot.wim. The firmware starts \efi\boot\bootx64.efi from
// it, and Windows' boot manager loads boot.wim from it; Setup finds the rest on the volume.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace bootsect {

struct BootSetItem {
  std::string path;  // relative to the volume's root, '/'-separated, names as on the volume
  bool folder = false;
  uint64_t size = 0;  // of a file
};

struct BootSet {
  std::vector<BootSetItem> items;  // each folder before what it holds
  uint64_t files = 0, folders = 0, bytes = 0;
  std::string sourcesFolder;  // the name of \sources on the volume; empty without boot.wim
  std::string bootWim;        // the name of boot.wim in it; empty without one
};

// Lists the boot set below the folder where the volume is mounted (Windows' own "System Volume
// Information" and "$RECYCLE.BIN" left out). Throws std::runtime_error
// naming the item that cannot be read.
BootSet ListBootSet(const std::string& root);

// The path below root whose names match `path` ('/'-separated) ignoring case, as Windows finds
// it; no value when there is none.
std::optional<std::string> FindIgnoringCase(const std::string& root, const std::string& path);

// True when the file is a PE image carrying an Authenticode signature (a certificate table).
bool HasSignature(const std::string& file);

// Two paths that FAT takes for the same, the one listed first first.
std::optional<std::pair<std::string, std::string>> NameClash(const BootSet& set);

// A file of 4 GiB or more, which FAT32 cannot hold; empty when there is none.
std::string TooLargeForFat(const BootSet& set);

// The FAT32 file system the tool makes on a partition of `sectors` sectors of `sectorBytes` bytes
// (the disk's own: 512 or 4096).
struct Fat32Layout {
  uint32_t sectorsPerCluster = 0;
  uint64_t clusters = 0;
  uint32_t sectorBytes = 512;
  uint64_t Capacity() const;  // bytes of clusters free for files and folders, the root's taken
};
// The layout with the largest clusters up to 4 KiB that still makes a valid FAT32 (65,525
// clusters or more); no value when the partition is too small for FAT32.
std::optional<Fat32Layout> ChooseFat32(uint64_t sectors, uint32_t sectorBytes = 512);

// The bytes of whole clusters the set takes on FAT with clusters of this size, folders included.
uint64_t BytesOnFat(const BootSet& set, uint64_t clusterBytes);

}  // namespace bootsect
