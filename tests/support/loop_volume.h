// Test fixtures for volumes: real loop devices over sparse images, a ZORVANE_DOSDEVICES drive
// table, and a fake sysfs tree that says which bus a device sits on.
//
// Every object cleans up after itself, also when a test fails half-way: mounts are synced and
// unmounted, loop devices detached (they are attached with auto-clear, so even a crashed test
// process leaves no loop device behind once its mounts are gone), images and folders deleted.
// Loop devices are shared with every other program on the machine: a LoopVolume takes whichever
// one is free, removes the partitions an earlier user left on it before use and the ones it
// declared itself before it lets go. Tests that use LoopVolume must be SERIAL.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <thread>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "tests/support/scoped.h"
#include "tests/support/util.h"

namespace ztest {

// What the kernel says of mounts now (findmnt, independent of the layer under test): where a
// device is mounted, and the file-system type mounted on a folder.
std::vector<std::string> MountedAt(const std::string& device);
std::string FsTypeAt(const std::string& folder);

struct LoopVolumeOptions {
  uint64_t size = 64ull << 20;  // bytes; the image is sparse
  std::string fsType = {};      // "", "ntfs", "fat32", "fat16", "exfat", "ext4"
  std::string label = {};
  bool partitioned = false;     // an MBR with one partition from 1 MiB to the end: the volume
  uint64_t partitionStart = 1ull << 20;  // bytes; where that partition begins
  // With partitioned: bytes of a second partition, type 0xEF, at the end of the disk, left blank
  // (the boot partition of the layout Create makes); the volume's partition ends where it begins.
  // Both are written by sfdisk, the first one active.
  uint64_t bootPartitionSize = 0;
  std::string imageFolder = {};  // where the image file lies (a small tmpfs: a store that fills up);
                                // empty: a folder of its own below /tmp
  uint32_t sectorSize = 512;     // the loop device's logical sector (512 or 4096); the partition
                                 // table counts in it, and the file systems are made in it
};

// A sparse image attached to a free loop device, optionally partitioned and formatted.
class LoopVolume {
 public:
  explicit LoopVolume(const LoopVolumeOptions& options);
  LoopVolume(uint64_t size, const std::string& fsType = "", const std::string& label = "");
  ~LoopVolume();
  LoopVolume(const LoopVolume&) = delete;
  LoopVolume& operator=(const LoopVolume&) = delete;

  const std::string& Disk() const { return disk_; }      // "/dev/loop7"
  const std::string& Device() const { return device_; }  // the volume: Disk() or "/dev/loop7p1"
  // The boot partition's node ("/dev/loop7p2"); empty without one.
  const std::string& BootPartition() const { return bootPartition_; }
  std::string DiskName() const;                          // "loop7"
  std::string Name() const;                              // "loop7" or "loop7p1"
  const std::string& Image() const { return image_; }
  uint64_t Size() const { return size_; }                // of the volume

  // Mounts the volume with the driver the platform uses (ntfs-3g with big_writes; the kernel for
  // others, FAT and exFAT through fusefat and exfat-fuse where it has no driver for them) on a
  // folder of its own; answers that folder.
  const std::string& Mount();
  // Syncs and unmounts it wherever it is mounted (the platform may have mounted it too) and
  // waits until the driver has let go of the device.
  void Unmount();
  // The folder Mount() uses, whether mounted or not.
  const std::string& MountDir() const { return mountDir_; }

 private:
  void Attach(bool partScan);
  void Detach();
  void Cleanup();

  TempDir dir_;
  std::string image_, disk_, device_, mountDir_, fsType_, bootPartition_;
  uint64_t size_ = 0;
  uint32_t sectorSize_ = 512;
  int loopFd_ = -1;
};

// A temporary ZORVANE_DOSDEVICES folder, in force while the object lives.
class DosDevices {
 public:
  DosDevices();
  ~DosDevices();
  DosDevices(const DosDevices&) = delete;
  DosDevices& operator=(const DosDevices&) = delete;

  // "x::" -> the volume's device and "x:" -> its mount folder (not mounted by this call).
  void Add(char letter, const LoopVolume& volume);
  // Either link may be left out with an empty string.
  void Add(char letter, const std::string& deviceNode, const std::string& folder);
  const std::string& Path() const { return dir_.Path(); }

 private:
  TempDir dir_;
  ScopedEnv env_;
};

// The bus a fake sysfs entry puts a device behind.
enum class Bus { Usb, Sata, Nvme, Scsi, Virtio, Mmc, Loop };

// A fake sysfs tree (class/block links into a devices tree), in force as ZORVANE_SYSFS while the
// object lives. Entries carry the real device numbers and sizes of the devices they name.
class FakeSysfs {
 public:
  FakeSysfs();
  ~FakeSysfs();
  FakeSysfs(const FakeSysfs&) = delete;
  FakeSysfs& operator=(const FakeSysfs&) = delete;

  // The loop volume's disk (and its partition) behind the given bus.
  void Add(const LoopVolume& volume, Bus bus, bool removable = false);
  // Any real block device by name ("vda", "loop3"), with its partitions, behind the given bus.
  void AddDevice(const std::string& diskName, Bus bus, bool removable = false);
  const std::string& Root() const { return dir_.Path(); }
  // From now on, until the object goes, partitions the kernel adds to or removes from the disks
  // added here show in the tree within a few milliseconds, as they would in the real sysfs.
  void FollowPartitions();

 private:
  void Describe(const std::string& folder, const std::string& realFolder, bool partition);
  void MirrorPartitions();

  TempDir dir_;
  ScopedEnv env_;
  int next_ = 1;
  std::vector<std::pair<std::string, std::string>> disks_;  // real name, folder in the tree
  std::mutex lock_;
  std::thread follower_;
  std::atomic<bool> stop_{false};
};

}  // namespace ztest
