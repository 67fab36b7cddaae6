// Mounting a formatted volume when a letter's files are first asked for.
#pragma once

#include <sys/types.h>

#include <array>
#include <optional>
#include <string>

namespace win::drives {

// The FUSE drivers MountOnDemand runs. The package depends on the package of each.
inline constexpr std::array<const char*, 3> kFuseDrivers = {"ntfs-3g", "fusefat", "mount.exfat-fuse"};

// Where the device's file system is mounted (its root, not a bind of a folder below it): the
// preferred folder when it is one of them, else the first the mount table lists.
std::optional<std::string> MountedAt(dev_t rdev, const std::string& preferred);
// Mounts the volume on the folder with the driver its file system needs: ntfs-3g, fusefat or
// exfat-fuse, else the kernel's own. The folder is made when missing; below the layer's runtime
// folder it must be ours (no link planted in its place). No value, errno set and *failure saying
// why in one line, when the volume carries no file system that can be mounted or mounting failed.
std::optional<std::string> MountOnDemand(const std::string& node, dev_t rdev, const std::string& folder,
                                         std::string* failure);

}  // namespace win::drives
