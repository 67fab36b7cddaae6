/*
 * Works out from the boot sector where a FAT volume's data clusters begin and how large they are,
 * then walks the first FAT to mark each cluster free or not. ReadFatSpace opens the node, has
 * ReadFatClusters build that map and multiplies the counts by the cluster size. Nothing is
 * written, and no state is kept between calls.
 */
#include "platform/drives/fat_space.h"

#include <errno.h>
#include <fcntl.h>

#include "platform/drives/posix.h"
#include "platform/drives/partition_table.h"
#include "platform/drives/unique_fd.h"

namespace win {
namespace {

// Little-endian, from the last byte down: 00 02 gives 0x0200, 512. At most four bytes fit the
// result.
uint32_t Le(const unsigned char* p, int bytes) {
  uint32_t v = 0;
  for (int i = bytes - 1; i >= 0; --i) v = (v << 8) | p[i];
  return v;
}

}  // namespace

std::optional<FatClusters> ReadFatClusters(int fd) {
  unsigned char bpb[512];
  if (!posix::ReadAllAt(fd, bpb, sizeof bpb, 0)) return std::nullopt;
  const uint32_t bytesPerSector = Le(bpb + 11, 2), sectorsPerCluster = bpb[13], reserved = Le(bpb + 14, 2);
  const uint32_t fats = bpb[16], rootEntries = Le(bpb + 17, 2);
  // A zero 16-bit count means that the 32-bit field holds it; the FAT size below follows the same
  // rule.
  const uint32_t totalSectors = Le(bpb + 19, 2) ? Le(bpb + 19, 2) : Le(bpb + 32, 4);
  const uint32_t fatSectors = Le(bpb + 22, 2) ? Le(bpb + 22, 2) : Le(bpb + 36, 4);
  if (bytesPerSector < 512 || (bytesPerSector & (bytesPerSector - 1)) || sectorsPerCluster == 0 || fats == 0 ||
      fatSectors == 0 || !mbr::HasBootSignature(bpb)) {
    errno = EMEDIUMTYPE;
    return std::nullopt;
  }
  const uint64_t rootSectors = (uint64_t(rootEntries) * 32 + bytesPerSector - 1) / bytesPerSector;
  const uint64_t metaSectors = reserved + uint64_t(fats) * fatSectors + rootSectors;
  // Also keeps the unsigned subtraction below from wrapping.
  if (totalSectors <= metaSectors) {
    errno = EMEDIUMTYPE;
    return std::nullopt;
  }
  const uint64_t clusters = (totalSectors - metaSectors) / sectorsPerCluster;
  // The cluster count alone decides the entry width: 4084 clusters give 12 bits, 4085 give 16.
  const int bits = clusters < 4085 ? 12 : clusters < 65525 ? 16 : 32;
  // The first FAT: entries 2 .. clusters+1 stand for the data clusters; 0 marks a free one.
  std::vector<unsigned char> fat(uint64_t(fatSectors) * bytesPerSector);
  if (!posix::ReadAllAt(fd, fat.data(), fat.size(), uint64_t(reserved) * bytesPerSector)) return std::nullopt;
  FatClusters result;
  result.dataOffset = metaSectors * bytesPerSector;
  result.clusterBytes = uint64_t(sectorsPerCluster) * bytesPerSector;
  result.free.reserve(clusters);
  for (uint64_t c = 2; c < clusters + 2; ++c) {
    uint32_t entry;
    if (bits == 32) {
      if (c * 4 + 4 > fat.size()) break;
      // The top four bits are reserved and may be set on a free cluster.
      entry = Le(&fat[c * 4], 4) & 0x0FFFFFFF;
    } else if (bits == 16) {
      if (c * 2 + 2 > fat.size()) break;
      entry = Le(&fat[c * 2], 2);
    } else {
      // Two 12-bit entries share three bytes: cluster 2 takes the low 12 bits at byte 3, cluster 3
      // the high 12 at byte 4.
      const uint64_t at = c + c / 2;
      if (at + 2 > fat.size()) break;
      const uint32_t pair = Le(&fat[at], 2);
      entry = (c & 1) ? pair >> 4 : pair & 0x0FFF;
    }
    result.free.push_back(entry == 0);
  }
  // Clusters the FAT has no entry for count, as before, as neither free nor used.
  result.free.resize(clusters, false);
  return result;
}

std::optional<FatSpace> ReadFatSpace(const std::string& node) {
  const UniqueFd fd(::open(node.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd) return std::nullopt;
  const auto fat = ReadFatClusters(fd.get());
  if (!fat) return std::nullopt;
  uint64_t freeClusters = 0;
  for (const bool isFree : fat->free) freeClusters += isFree;
  return FatSpace{fat->free.size() * fat->clusterBytes, freeClusters * fat->clusterBytes};
}

}  // namespace win
