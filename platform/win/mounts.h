// Mounted file systems, read fresh from /proc/self/mountinfo on every call, and the tools that
// mount and unmount them. Nothing here caches mount state: another copy of this layer (the format
// library is a separate module) may mount or unmount a volume at any time.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

namespace win::mounts {

struct Mount {
  dev_t dev = 0;           // the st_dev of files on it
  std::string root;        // the folder of the file system that is mounted ("/" unless a bind)
  std::string point;       // where it is mounted
  std::string fsType;      // "ext4", "fuseblk", "fuse", ...
  std::string source;      // "/dev/loop3", or whatever a FUSE driver named itself
};

std::vector<Mount> Read();
// True when the mount shows the block device with this device number.
bool OnDevice(const Mount& mount, dev_t rdev);
// The block device number of a node, 0 when it is no block device.
dev_t BlockDevice(const std::string& node);

// Runs a tool with its output discarded; answers its exit status, -1 when it could not start.
// The tool's last error line goes to errText.
int RunTool(const std::vector<std::string>& argv, std::string* errText = nullptr);

// Syncs and unmounts one mount point; false with errno set (EBUSY while in use).
bool UnmountPoint(const std::string& point);
// FUSE drivers let go of their device only after the unmount returns: wait until no other
// process holds the node open, at most timeoutMs. True when it was released.
bool WaitForRelease(dev_t rdev, int timeoutMs);

}  // namespace win::mounts
