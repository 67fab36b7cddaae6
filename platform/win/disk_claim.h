// One command per disk, across processes: a claim is BSD flock(LOCK_EX) on the whole disk's node,
// the lock udev and systemd take and honour on block devices. The claim lives with an open
// description of the node, which a child started to work on the disk inherits (CreateProcessW
// with inherited handles), so the boot tool run by the command that claimed the disk may write
// to it while the same tool run by anyone else is refused.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "platform/win/wintypes.h"

// Takes the whole disk under drive driveName ("E:") for this process until ReleaseVolumeDisk.
// FALSE with ERROR_DRIVE_LOCKED when another process holds the disk, with the system's error
// when the drive has no device or the device cannot be opened. Taking a disk this process (or
// the parent it inherited the claim from) holds already succeeds.
BOOL ClaimVolumeDisk(LPCWSTR driveName);
// Lets the disk of driveName go; nothing happens when it is not claimed.
void ReleaseVolumeDisk(LPCWSTR driveName);

namespace win {

enum class DiskClaim { kTaken, kInUse, kFailed };

// The whole disk a block device node belongs to (the node itself for a whole disk).
std::optional<std::string> WholeDiskOf(const std::string& node);
// Takes the whole-disk node for this process; errno says why on kFailed.
DiskClaim ClaimDisk(const std::string& diskNode);
void ReleaseDisk(const std::string& diskNode);
// The descriptors that hold this process's claims: a child started to work for it inherits them.
std::vector<int> ClaimDescriptors();

}  // namespace win
