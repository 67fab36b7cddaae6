// How files opened for writing reach the device, and how the device is kept busy meanwhile.
//
// FUSE block-device drivers (ntfs-3g, exfat-fuse, fusefat) write what they are handed straight
// into the device's block cache. Through the page cache the kernel hands them one page per request
// unless the driver asked for big writes, which ntfs-3g refuses on volumes under 4 GiB: a 4 GiB
// stick got 4 KiB requests and a fraction of its speed. Direct I/O hands them up to the
// connection's max_write (128 KiB) per request whatever the driver asked for, so files written on
// such mounts are opened for direct I/O.
//
// Writes land in a cache (the file's, or for FUSE drivers the device's) that the kernel writes out
// only once a share of the machine's memory is dirty: on a machine with gigabytes to spare, a whole
// image waited there for the final flush. Every kWritebackInterval bytes written to a volume, its
// writeback is started without waiting for it, so the device writes while the copy goes on.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <string>

namespace win::writes {

constexpr uint64_t kWritebackInterval = 32ull << 20;

// Where a file open for writing lives.
struct Target {
  dev_t volume = 0;         // the st_dev of the file: its file system
  std::string deviceNode;   // the block device a FUSE driver writes to; empty for kernel file systems
};

// The target of an open descriptor; a FUSE mount on a block device names that device.
Target TargetOf(int fd);
// True when files on the target are best written with direct I/O (a FUSE block-device driver).
inline bool WantsDirectIo(const Target& target) { return !target.deviceNode.empty(); }

// Counts bytes written through fd to the target; every kWritebackInterval bytes per volume it
// starts writeback (of the device's block cache for FUSE drivers, of the file otherwise) and does
// not wait for it.
void Written(const Target& target, int fd, uint64_t bytes);
// How many times writeback was started in this process (tests watch it).
unsigned long WritebackStarts();

}  // namespace win::writes
