/*
 * Fills a device with recognisable bytes, then tells from the raw device which sectors still hold
 * them and whether the space an NTFS or FAT32 volume counts as free is zero. Reads and writes go
 * through a Device opened for the one call, so nothing is kept between calls. The two free-space
 * functions work out the geometry from the boot sector, hand a test for "is this cluster free" to
 * a shared scan, and then examine the sectors behind the last cluster separately. Failures to
 * open, read or recognise a volume are thrown as std::runtime_error.
 */
#include "tests/support/old_bytes.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <functional>
#include <sstream>
#include <stdexcept>

#include "tests/support/scoped.h"
#include "tests/support/util.h"

namespace ztest {
namespace {

constexpr uint64_t kSector = 512;
constexpr char kMark[] = "OLD STICK BYTES ";  // 16 bytes, repeated with the sector's number

// Little-endian number of up to 8 bytes, built from the highest byte down: 00 02 gives 0x0200,
// 512.
uint64_t Le(const uint8_t* p, int bytes) {
  uint64_t v = 0;
  for (int i = bytes - 1; i >= 0; --i) v = (v << 8) | p[i];
  return v;
}

// Owns the descriptor of a node for the object's life. Reads and writes carry their own offset and
// either transfer the full length or throw, so callers never handle partial data.
class Device {
 public:
  Device(const std::string& node, int flags) : fd_(::open(node.c_str(), flags | O_CLOEXEC)) {
    if (fd_ < 0) throw std::runtime_error("cannot open " + node);
    // Seeking to the end yields the size of a block device, for which stat reports 0.
    size_ = static_cast<uint64_t>(::lseek(fd_, 0, SEEK_END));
  }
  ~Device() { ::close(fd_); }
  uint64_t Size() const { return size_; }
  std::vector<uint8_t> Read(uint64_t offset, uint64_t length) const {
    std::vector<uint8_t> bytes(length);
    if (::pread(fd_, bytes.data(), length, static_cast<off_t>(offset)) != static_cast<ssize_t>(length))
      throw std::runtime_error("short read");
    return bytes;
  }
  void Write(uint64_t offset, const std::vector<uint8_t>& bytes) const {
    if (::pwrite(fd_, bytes.data(), bytes.size(), static_cast<off_t>(offset)) != static_cast<ssize_t>(bytes.size()))
      throw std::runtime_error("short write");
  }
  void Sync() const { ::fsync(fd_); }

 private:
  int fd_;
  uint64_t size_ = 0;
};

bool AllZero(const uint8_t* p, size_t n) {
  return std::all_of(p, p + n, [](uint8_t b) { return b == 0; });
}

// Calls back for every run of bytes [offset, offset + length) of the device, read in large pieces.
void ForEachPiece(const Device& device, uint64_t offset, uint64_t length,
                  const std::function<void(uint64_t, const uint8_t*, size_t)>& piece) {
  // A multiple of the sector size, so from a sector-aligned offset no sector is split between two
  // pieces. The bytes handed to the callback live only until it returns.
  constexpr uint64_t kPiece = 8 << 20;
  for (uint64_t at = offset; at < offset + length; at += kPiece) {
    const uint64_t n = std::min(kPiece, offset + length - at);
    const std::vector<uint8_t> bytes = device.Read(at, n);
    piece(at, bytes.data(), bytes.size());
  }
}

// Of the clusters, those marked free, and of them those that hold a byte other than zero.
void LookAtFreeClusters(const Device& device, uint64_t dataOffset, uint64_t clusterBytes,
                        const std::function<bool(uint64_t)>& isFree, uint64_t clusters, FreeSpace& space) {
  space.clusterBytes = clusterBytes;
  space.free.assign(clusters, false);
  for (uint64_t c = 0; c < clusters; ++c) space.free[c] = isFree(c);
  for (uint64_t c = 0; c < clusters;) {
    if (!space.free[c]) {
      ++c;
      continue;
    }
    // Neighbouring free clusters are read in one go, at most 2048 at a time to bound the buffer: 8
    // MiB with 4096-byte clusters.
    uint64_t end = c;
    while (end < clusters && space.free[end] && end - c < 2048) ++end;
    const std::vector<uint8_t> bytes = device.Read(dataOffset + c * clusterBytes, (end - c) * clusterBytes);
    for (uint64_t i = c; i < end; ++i) {
      ++space.freeClusters;
      if (!AllZero(bytes.data() + (i - c) * clusterBytes, clusterBytes)) ++space.nonZeroFreeClusters;
    }
    c = end;
  }
}

// Counts are in 512-byte sectors, and a sector with a single byte set counts once.
uint64_t NonZeroSectors(const Device& device, uint64_t first, uint64_t count) {
  uint64_t nonZero = 0;
  if (count == 0) return 0;
  ForEachPiece(device, first * kSector, count * kSector, [&](uint64_t, const uint8_t* p, size_t n) {
    for (size_t i = 0; i < n; i += kSector) nonZero += !AllZero(p + i, kSector);
  });
  return nonZero;
}

}  // namespace

// Overwrites everything from the sector that contains byte `from` up to the end of the device:
// 1000 is rounded down to 512.
void FillWithOldBytes(const std::string& node, uint64_t from) {
  const Device device(node, O_RDWR);
  constexpr uint64_t kPiece = 4 << 20;
  std::vector<uint8_t> piece(kPiece);
  for (uint64_t at = from / kSector * kSector; at < device.Size(); at += kPiece) {
    const uint64_t n = std::min(kPiece, device.Size() - at);
    for (uint64_t s = 0; s < n; s += kSector) {
      // The mark and the sector's number, over and over.
      const std::string number = std::to_string((at + s) / kSector);
      // Padding makes the text 32 bytes, so 16 copies fill a sector exactly and no mark crosses a
      // sector border. Sector 2048 gets the mark, 12 spaces and "2048".
      const std::string mark = kMark + std::string(16 - std::min<size_t>(number.size(), 15), ' ') + number;
      for (size_t i = 0; i < kSector; i += mark.size()) std::memcpy(&piece[s + i], mark.data(), mark.size());
    }
    // Only the last piece can shrink here; the buffer keeps its full size while it is being
    // filled.
    piece.resize(n);
    device.Write(at, piece);
  }
  device.Sync();
}

OldSectors FindOldSectors(const std::string& node) {
  // A mounted file system's cached writes must reach the device, and the device's own cached
  // blocks must go, or the raw reads below could show outdated contents.
  Run("sync; blockdev --flushbufs " + node);
  const Device device(node, O_RDONLY);
  OldSectors old;
  ForEachPiece(device, 0, device.Size() / kSector * kSector, [&](uint64_t at, const uint8_t* p, size_t n) {
    for (size_t i = 0; i < n; i += kSector) {
      const uint8_t* end = p + i + kSector;
      // One surviving mark anywhere in the sector is enough, so a partly overwritten sector still
      // counts. The -1 leaves out the string's terminating zero.
      if (std::search(p + i, end, kMark, kMark + sizeof kMark - 1) == end) continue;
      ++old.count;
      // The count covers the whole device, but only the first eight sector numbers are kept.
      if (old.first.size() < 8) old.first.push_back((at + i) / kSector);
    }
  });
  return old;
}

FreeSpace NtfsFreeSpace(const std::string& node) {
  Run("sync; blockdev --flushbufs " + node);
  const Device device(node, O_RDONLY);
  const std::vector<uint8_t> boot = device.Read(0, kSector);
  const uint64_t sectorBytes = Le(&boot[0x0B], 2), perCluster = boot[0x0D], sectors = Le(&boot[0x28], 8);
  if (sectorBytes != kSector || perCluster == 0 || perCluster > 128) throw std::runtime_error("not NTFS: " + node);
  // The division drops an incomplete last cluster: 131071 sectors at 8 per cluster make 16383
  // clusters and leave 7 sectors as tail.
  const uint64_t clusterBytes = perCluster * kSector, clusters = sectors / perCluster;
  std::string bitmap;
  // Inode 6 is $Bitmap, with one bit per cluster, set when in use. Cluster 10 is bit 2 of byte 1.
  if (RunForStdout("ntfscat -f -i 6 " + node, &bitmap) != 0) throw std::runtime_error("ntfscat failed on " + node);
  if (bitmap.size() * 8 < clusters) throw std::runtime_error("short bitmap");
  FreeSpace space;
  LookAtFreeClusters(
      device, 0, clusterBytes, [&](uint64_t c) { return !((uint8_t(bitmap[c / 8]) >> (c % 8)) & 1); }, clusters, space);
  const uint64_t firstTail = clusters * perCluster;
  space.tailSectors = sectors - firstTail;
  space.nonZeroTailSectors = NonZeroSectors(device, firstTail, space.tailSectors);
  const uint64_t deviceSectors = device.Size() / kSector;
  // NTFS keeps its backup boot sector right behind the sectors it counts, at number `sectors`.
  // That one is rightly not zero, so the tail check steps over it and goes on with whatever
  // follows.
  if (deviceSectors > sectors + 1)
    space.nonZeroTailSectors += NonZeroSectors(device, sectors + 1, deviceSectors - sectors - 1);
  // Added only now because tailSectors was the length of the first tail scan above.
  space.tailSectors += deviceSectors > sectors + 1 ? deviceSectors - sectors - 1 : 0;
  // The size comparison comes first: reading a sector past the end of the device would throw.
  space.backupBootSectorIsBootSector = sectors < deviceSectors && device.Read(sectors * kSector, kSector) == boot;
  return space;
}

FreeSpace FatFreeSpace(const std::string& node) {
  Run("sync; blockdev --flushbufs " + node);
  const Device device(node, O_RDONLY);
  const std::vector<uint8_t> bpb = device.Read(0, kSector);
  const uint64_t sectorBytes = Le(&bpb[11], 2), perCluster = bpb[13], reserved = Le(&bpb[14], 2), fats = bpb[16];
  const uint64_t total = Le(&bpb[32], 4), fatSectors = Le(&bpb[36], 4);
  // A non-zero 16-bit FAT size at offset 22 means FAT12 or FAT16, whose layout differs.
  if (sectorBytes != kSector || perCluster == 0 || Le(&bpb[22], 2) != 0) throw std::runtime_error("not FAT32: " + node);
  const uint64_t dataSector = reserved + fats * fatSectors, clusters = (total - dataSector) / perCluster;
  const std::vector<uint8_t> fat = device.Read(reserved * kSector, fatSectors * kSector);
  FreeSpace space;
  // The data area starts with cluster number 2, so index c looks up FAT entry c + 2. An entry is
  // free when its low 28 bits are zero; the top four are reserved.
  LookAtFreeClusters(
      device, dataSector * kSector, perCluster * kSector,
      [&](uint64_t c) { return (Le(&fat[(c + 2) * 4], 4) & 0x0FFFFFFF) == 0; }, clusters, space);
  // Measured to the end of the device rather than of the volume, so sectors beyond the volume
  // count as tail too.
  const uint64_t firstTail = dataSector + clusters * perCluster, deviceSectors = device.Size() / kSector;
  space.tailSectors = deviceSectors - firstTail;
  space.nonZeroTailSectors = NonZeroSectors(device, firstTail, space.tailSectors);
  return space;
}

}  // namespace ztest

namespace ztest {

// Splits each line at its first ": " and drops the indentation, so "\tCluster Size: 4096" becomes
// "Cluster Size" -> "4096". Lines without that separator, such as headings, are skipped, and a
// repeated name keeps its last value.
std::map<std::string, std::string> NtfsInfo(const std::string& node) {
  std::string out;
  if (RunForStdout("ntfsinfo -m " + node, &out) != 0) throw std::runtime_error("ntfsinfo failed on " + node);
  std::map<std::string, std::string> facts;
  std::istringstream lines(out);
  for (std::string line; std::getline(lines, line);) {
    const size_t colon = line.find(": "), start = line.find_first_not_of("\t ");
    if (colon != std::string::npos && start < colon) facts[line.substr(start, colon - start)] = TrimEnd(line.substr(colon + 2));
  }
  return facts;
}

}  // namespace ztest
