// Mounting a formatted volume: the one place that picks a file system's driver, for the drive
// table's mounts on demand and for the tools' own read-only looks at a volume.
#pragma once

#include <sys/types.h>

#include <array>
#include <optional>
#include <string>

namespace win::drives {

enum class MountAccess { kReadWrite, kReadOnly };

// The FUSE drivers MountOnDemand runs. The package depends on the package of each.
inline constexpr std::array<const char*, 3> kFuseDrivers = {"ntfs-3g", "fusefat", "mount.exfat-fuse"};

// Where the device's file system is mounted (its root, not a bind of a folder below it): the
// preferred folder when it is one of them, else the first the mount table lists.
std::optional<std::string> MountedAt(dev_t rdev, const std::string& preferred);
// Mounts the volume on the folder with the driver its file system needs: NTFS through ntfs-3g
// (big writes); any other type through the kernel's own driver, which the kernel loads when it has
// it as a module; FAT and exFAT, where the kernel has no driver for them, through fusefat and
// exfat-fuse. Read-only, no driver writes to the device (ntfs-3g would update access times and
// its journal). The folder is made when missing; below the layer's runtime folder it must be ours
// (no link planted in its place). No value, errno set and *failure saying why in one line, when
// the volume carries no file system that can be mounted or mounting failed.
std::optional<std::string> MountVolume(const std::string& node, const std::string& folder, MountAccess access,
                                       std::string* failure);

}  // namespace win::drives
