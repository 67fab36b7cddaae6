/*
 * Finds where a device is mounted and mounts it when asked. MountOnDemand probes the file system,
 * prepares the folder, picks a driver by type, and then asks MountedAt whether the volume really
 * appeared there. An empty argv stands for the kernel's own driver. The failure pointer must not
 * be null, as the error paths write through it unchecked.
 */
#include "platform/drives/mount_on_demand.h"

#include <errno.h>
#include <sys/mount.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <vector>

#include "platform/drives/drive_table.h"
#include "platform/drives/fs_probe.h"
#include "platform/drives/mounts.h"

namespace win::drives {
namespace {

// Judged by the folder's presence afterwards, because create_directories also returns false when
// the folder already existed.
bool MakeFolder(const std::string& folder) {
  std::error_code ec;
  std::filesystem::create_directories(folder, ec);
  return std::filesystem::is_directory(folder, ec);
}

// Lines read "nodev<tab>proc" or "<tab>ext4", so the name is what follows the last tab.
bool KernelHas(const std::string& type) {
  std::ifstream in("/proc/filesystems");
  for (std::string line; std::getline(in, line);) {
    const size_t tab = line.rfind('\t');
    if ((tab == std::string::npos ? line : line.substr(tab + 1)) == type) return true;
  }
  return false;
}

}  // namespace

// Keeps the first match while looking on for the preferred folder, which wins wherever it stands
// in the table.
std::optional<std::string> MountedAt(dev_t rdev, const std::string& preferred) {
  std::optional<std::string> first;
  for (const auto& m : mounts::Read()) {
    if (m.root != "/" || !mounts::OnDevice(m, rdev)) continue;
    if (m.point == preferred) return m.point;
    if (!first) first = m.point;
  }
  return first;
}

std::optional<std::string> MountOnDemand(const std::string& node, dev_t rdev, const std::string& folder,
                                         std::string* failure) {
  const auto fs = ProbeFileSystem(node);
  if (!fs) {
    *failure = node + ": " + (errno == EMEDIUMTYPE ? "no recognisable file system" : std::strerror(errno));
    return std::nullopt;
  }
  // Below our runtime folder, the mount folder is made by us and is no link: a link planted there
  // would send the mount (and every write to the drive) elsewhere.
  const std::string runtime = RuntimeFolder() + "/";
  // Holds only for a direct child of the runtime folder: with "/run/x/" as runtime, "/run/x/E"
  // qualifies but "/run/x/E/sub" does not.
  const bool ours = folder.rfind(runtime, 0) == 0 && folder.find('/', runtime.size()) == std::string::npos;
  if (ours ? !MakePrivateFolder(folder) : !MakeFolder(folder)) {
    *failure = folder + ": cannot create the mount folder" + (ours ? " (something not ours is in its place)" : "");
    errno = EACCES;
    return std::nullopt;
  }
  std::vector<std::string> argv;
  if (fs->type == "ntfs") {
    argv = {"ntfs-3g", "-o", "big_writes", node, folder};  // 128 KiB writes: several times faster
  } else if (fs->type == "vfat") {
    // fusefat names itself as the source unless told: name the node so the mount can be found.
    argv = {"fusefat", "-o", "rw+,fsname=" + node, node, folder};
  } else if (fs->type == "exfat") {
    argv = {"mount.exfat-fuse", node, folder};
  } else if (!KernelHas(fs->type)) {
    *failure = node + ": no driver for the file system " + fs->type;
    errno = EMEDIUMTYPE;
    return std::nullopt;
  }
  std::string why;
  if (argv.empty()) {
    if (::mount(node.c_str(), folder.c_str(), fs->type.c_str(), 0, nullptr) != 0) why = std::strerror(errno);
  } else {
    const int status = mounts::RunTool(argv, &why);
    // A tool may fail without printing anything; its status then serves as the reason.
    if (status != 0 && why.empty()) why = argv[0] + " ended with status " + std::to_string(status);
  }
  // The mount table decides, not the tool's status. MountedAt may answer with another mount of the
  // same device, hence the comparison with the folder asked for.
  const auto point = MountedAt(rdev, folder);
  if (!point || *point != folder) {
    *failure = "cannot mount " + node + " (" + fs->type + ") on " + folder + (why.empty() ? "" : ": " + why);
    errno = EIO;
    return std::nullopt;
  }
  return folder;
}

}  // namespace win::drives
