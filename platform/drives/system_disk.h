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

}  // namespace win::drives
