// The running system's own disks: the devices under its mount points, and every disk they are
// built on. No letter's volume on such a disk is erased or unmounted.
#pragma once

#include <sys/types.h>

#include <string>

namespace win::drives {

// The device of the root file system in sight; 0 without one.
dev_t RootDevice();
// "/", "/boot", "/boot/efi", "/efi", "/usr", "/var".
bool IsSystemMountPoint(const std::string& point);
// True when the block device is, or shares a disk with, a device under one of those mount points
// (or a disk they are built on). Read from the real /sys, whatever ZORVANE_SYSFS says.
bool DeviceHoldsRunningSystem(dev_t device);

}  // namespace win::drives
