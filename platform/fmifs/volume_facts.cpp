#include "platform/fmifs/volume_facts.h"

#include <errno.h>
#include <linux/fs.h>
#include <linux/hdreg.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <fstream>

namespace fmifs {
namespace {

// The partition's start in 512-byte units, from the kernel's own view of the device; whole
// disks have no "start" entry.
uint64_t PartitionStart512(dev_t dev) {
  const std::string path = "/sys/dev/block/" + std::to_string(major(dev)) + ":" + std::to_string(minor(dev)) + "/start";
  std::ifstream in(path);
  uint64_t start = 0;
  if (in >> start) return start;
  return 0;
}

}  // namespace

int ReadVolumeFacts(int fd, VolumeFacts& facts) {
  struct stat st;
  if (fstat(fd, &st) != 0) return errno;
  if (S_ISBLK(st.st_mode)) {
    uint64_t size = 0;
    int sector = 0;
    if (ioctl(fd, BLKGETSIZE64, &size) != 0) return errno;
    if (ioctl(fd, BLKSSZGET, &sector) != 0) return errno;
    facts.Size = size;
    facts.SectorSize = sector > 0 ? static_cast<uint32_t>(sector) : 512;
    facts.PartitionStart = PartitionStart512(st.st_rdev) * 512 / facts.SectorSize;
    hd_geometry geo{};
    // Disks that report a geometry (USB sticks through sd) keep it; others get the usual one.
    if (ioctl(fd, HDIO_GETGEO, &geo) == 0 && geo.heads && geo.sectors) {
      facts.Heads = geo.heads;
      facts.SectorsPerTrack = geo.sectors;
    }
  } else if (S_ISREG(st.st_mode)) {
    facts.Size = static_cast<uint64_t>(st.st_size);
  } else {
    return ENOTBLK;
  }
  return 0;
}

}  // namespace fmifs
