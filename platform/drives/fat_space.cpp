#include "platform/drives/fat_space.h"

#include <errno.h>
#include <fcntl.h>
#include <unistd.h>

#include <vector>

#include "platform/drives/partition_table.h"
#include "platform/drives/unique_fd.h"

namespace win {
namespace {

uint32_t Le(const unsigned char* p, int bytes) {
  uint32_t v = 0;
  for (int i = bytes - 1; i >= 0; --i) v = (v << 8) | p[i];
  return v;
}

bool ReadAt(int fd, void* buf, size_t size, off_t offset) {
  auto* out = static_cast<char*>(buf);
  while (size > 0) {
    const ssize_t n = ::pread(fd, out, size, offset);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      if (n == 0) errno = EIO;
      return false;
    }
    out += n, size -= static_cast<size_t>(n), offset += n;
  }
  return true;
}

}  // namespace

std::optional<FatSpace> ReadFatSpace(const std::string& node) {
  const UniqueFd fd(::open(node.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd) return std::nullopt;
  unsigned char bpb[512];
  if (!ReadAt(fd.get(), bpb, sizeof bpb, 0)) return std::nullopt;
  const uint32_t bytesPerSector = Le(bpb + 11, 2), sectorsPerCluster = bpb[13], reserved = Le(bpb + 14, 2);
  const uint32_t fats = bpb[16], rootEntries = Le(bpb + 17, 2);
  const uint32_t totalSectors = Le(bpb + 19, 2) ? Le(bpb + 19, 2) : Le(bpb + 32, 4);
  const uint32_t fatSectors = Le(bpb + 22, 2) ? Le(bpb + 22, 2) : Le(bpb + 36, 4);
  if (bytesPerSector < 512 || (bytesPerSector & (bytesPerSector - 1)) || sectorsPerCluster == 0 || fats == 0 ||
      fatSectors == 0 || !mbr::HasBootSignature(bpb)) {
    errno = EMEDIUMTYPE;
    return std::nullopt;
  }
  const uint64_t rootSectors = (uint64_t(rootEntries) * 32 + bytesPerSector - 1) / bytesPerSector;
  const uint64_t metaSectors = reserved + uint64_t(fats) * fatSectors + rootSectors;
  if (totalSectors <= metaSectors) {
    errno = EMEDIUMTYPE;
    return std::nullopt;
  }
  const uint64_t clusters = (totalSectors - metaSectors) / sectorsPerCluster;
  const int bits = clusters < 4085 ? 12 : clusters < 65525 ? 16 : 32;
  // The first FAT: entries 2 .. clusters+1 stand for the data clusters; 0 marks a free one.
  std::vector<unsigned char> fat(uint64_t(fatSectors) * bytesPerSector);
  if (!ReadAt(fd.get(), fat.data(), fat.size(), off_t(reserved) * bytesPerSector)) return std::nullopt;
  uint64_t freeClusters = 0;
  for (uint64_t c = 2; c < clusters + 2; ++c) {
    uint32_t entry;
    if (bits == 32) {
      if (c * 4 + 4 > fat.size()) break;
      entry = Le(&fat[c * 4], 4) & 0x0FFFFFFF;
    } else if (bits == 16) {
      if (c * 2 + 2 > fat.size()) break;
      entry = Le(&fat[c * 2], 2);
    } else {
      const uint64_t at = c + c / 2;
      if (at + 2 > fat.size()) break;
      const uint32_t pair = Le(&fat[at], 2);
      entry = (c & 1) ? pair >> 4 : pair & 0x0FFF;
    }
    if (entry == 0) ++freeClusters;
  }
  const uint64_t clusterBytes = uint64_t(sectorsPerCluster) * bytesPerSector;
  return FatSpace{clusters * clusterBytes, freeClusters * clusterBytes};
}

}  // namespace win
