/*
 * Identifies the file system on a node by letting libblkid look at superblocks only.
 * ProbeFileSystem first rules out a block device without a size, then runs one probe and copies
 * its values into strings, since the probe and its buffers are gone on return. Each failure after
 * the open sets errno itself, so callers can tell an absent medium, a failed probe and an
 * unrecognised format apart.
 */
#include "platform/drives/fs_probe.h"

#include "platform/drives/unique_fd.h"

#include <blkid/blkid.h>
#include <errno.h>
#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <linux/fs.h>

#include <cstring>
#include <memory>

namespace win {
namespace {

struct ProbeDeleter {
  void operator()(blkid_probe probe) const { blkid_free_probe(probe); }
};

// An absent value comes back as an empty string, so a volume without a label is no error. The
// length may count a terminating NUL, which strnlen drops.
std::string Value(blkid_probe probe, const char* name) {
  const char* data = nullptr;
  size_t len = 0;
  if (blkid_probe_lookup_value(probe, name, &data, &len) != 0 || !data) return {};
  return std::string(data, strnlen(data, len));
}

}  // namespace

std::optional<FsFacts> ProbeFileSystem(const std::string& node) {
  const int fd = ::open(node.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return std::nullopt;
  const UniqueFd owner(fd);
  struct stat st;
  uint64_t size = 0;
  // Only block devices are held to this check; an image file goes on to the probe.
  if (fstat(fd, &st) == 0 && S_ISBLK(st.st_mode) && (ioctl(fd, BLKGETSIZE64, &size) != 0 || size == 0)) {
    errno = ENOMEDIUM;
    return std::nullopt;
  }
  // Declared after the descriptor's owner, so the probe is freed before the descriptor it reads
  // from is closed.
  std::unique_ptr<blkid_struct_probe, ProbeDeleter> probe(blkid_new_probe());
  if (!probe || blkid_probe_set_device(probe.get(), fd, 0, 0) != 0) {
    errno = EIO;
    return std::nullopt;
  }
  blkid_probe_enable_superblocks(probe.get(), 1);
  blkid_probe_set_superblocks_flags(probe.get(), BLKID_SUBLKS_TYPE | BLKID_SUBLKS_LABEL | BLKID_SUBLKS_UUID |
                                                     BLKID_SUBLKS_VERSION | BLKID_SUBLKS_USAGE);
  blkid_probe_enable_partitions(probe.get(), 0);
  // Unlike a plain probe, this one refuses to choose when several signatures match.
  const int rc = blkid_do_safeprobe(probe.get());
  if (rc != 0) {
    // 1: nothing found; -2: two file systems claim the device, which no driver would mount either.
    errno = rc < 0 && rc != -2 ? EIO : EMEDIUMTYPE;
    return std::nullopt;
  }
  if (Value(probe.get(), "USAGE") != "filesystem") {
    errno = EMEDIUMTYPE;  // swap, RAID members, encrypted containers: no file system of their own
    return std::nullopt;
  }
  FsFacts facts;
  facts.type = Value(probe.get(), "TYPE");
  facts.version = Value(probe.get(), "VERSION");
  facts.label = Value(probe.get(), "LABEL");
  facts.uuid = Value(probe.get(), "UUID");
  return facts;
}

}  // namespace win
