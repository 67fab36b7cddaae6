// Mounted file systems, from /proc/self/mountinfo, and the tools that mount and unmount them.
//
// The table is read again only when the kernel says it changed: the file, kept open, reports
// POLLPRI on every mount and unmount in the process's mount namespace (ours, a FUSE driver's, any
// other program's), so a cached copy is exact without being read on every path resolved.
#pragma once

#include <sys/types.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace win::mounts {

struct Mount {
  dev_t dev = 0;           // the st_dev of files on it
  std::string root;        // the folder of the file system that is mounted ("/" unless a bind)
  std::string point;       // where it is mounted
  std::string fsType;      // "ext4", "fuseblk", "fuse", ...
  std::string source;      // "/dev/loop3", or whatever a FUSE driver named itself
  dev_t sourceDevice = 0;  // the block device the source names, 0 when it names none
};

// One state of the mount table; iterating it needs no lock, a later change makes a new one.
class Snapshot {
 public:
  explicit Snapshot(std::shared_ptr<const std::vector<Mount>> mounts) : mounts_(std::move(mounts)) {}
  std::vector<Mount>::const_iterator begin() const { return mounts_->begin(); }
  std::vector<Mount>::const_iterator end() const { return mounts_->end(); }
  // True when both are the same reading: nothing was mounted or unmounted in between.
  bool SameAs(const Snapshot& other) const { return mounts_ == other.mounts_; }

 private:
  std::shared_ptr<const std::vector<Mount>> mounts_;
};

// The mount table now; read from the kernel only after it changed.
Snapshot Read();
// How many times the table was read from the kernel in this process (benchmarks and tests watch it).
unsigned long ReadCount();
// True when the mount shows the block device with this device number.
bool OnDevice(const Mount& mount, dev_t rdev);
// The block device number of a node, 0 when it is no block device.
dev_t BlockDevice(const std::string& node);

// Runs a tool (found as posix::FindTool finds it) with its output discarded; answers its exit
// status, -1 when it could not start. The tool's last error line goes to errText.
int RunTool(const std::vector<std::string>& argv, std::string* errText = nullptr);
// The same, calling whileRunning with the tool's pid every quarter second while it runs.
int RunTool(const std::vector<std::string>& argv, std::string* errText,
            const std::function<void(pid_t)>& whileRunning);

// Syncs and unmounts one mount point; false with errno set (EBUSY while in use).
bool UnmountPoint(const std::string& point);
// FUSE drivers let go of their device only after the unmount returns: wait until no other
// process holds the node open, at most timeoutMs. True when it was released.
bool WaitForRelease(dev_t rdev, int timeoutMs);

}  // namespace win::mounts
