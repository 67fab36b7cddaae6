#include "platform/drives/mount_on_demand.h"

#include <errno.h>
#include <sys/mount.h>

#include <cstring>
#include <filesystem>
#include <vector>

#include "platform/drives/fs_probe.h"
#include "platform/drives/mounts.h"
#include "platform/drives/runtime_folder.h"

namespace win::drives {
namespace {

// Judged by the folder's presence afterwards, because create_directories also returns false when
// the folder already existed.
bool MakeFolder(const std::string& folder) {
  std::error_code ec;
  std::filesystem::create_directories(folder, ec);
  return std::filesystem::is_directory(folder, ec);
}

// The FUSE driver for a file system the kernel may lack; empty for a type only the kernel reads.
std::vector<std::string> FuseDriver(const std::string& type, const std::string& node, const std::string& folder,
                                    MountAccess access) {
  const bool readOnly = access == MountAccess::kReadOnly;
  // ntfs-3g takes 128 KiB writes only when asked: several times faster.
  if (type == "ntfs") return {"ntfs-3g", "-o", readOnly ? "ro" : "big_writes", node, folder};
  // fusefat refuses to start unless told ro or rw+, and names itself as the source unless told:
  // name the node so the mount can be found.
  if (type == "vfat") return {"fusefat", "-o", std::string(readOnly ? "ro" : "rw+") + ",fsname=" + node, node, folder};
  if (type == "exfat" && readOnly) return {"mount.exfat-fuse", "-o", "ro", node, folder};
  if (type == "exfat") return {"mount.exfat-fuse", node, folder};
  return {};
}

// Mounts through the kernel's own driver; false with errno ENODEV when the kernel has none.
bool KernelMount(const std::string& type, const std::string& node, const std::string& folder, MountAccess access,
                 std::string* why) {
  const unsigned long flags = access == MountAccess::kReadOnly ? MS_RDONLY : 0;
  // Long names as the image spells them, whatever character set the kernel was built to default to.
  const char* data = type == "vfat" ? "utf8" : nullptr;
  if (::mount(node.c_str(), folder.c_str(), type.c_str(), flags, data) == 0) return true;
  const int error = errno;
  *why = std::strerror(error);
  errno = error;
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

std::optional<std::string> MountVolume(const std::string& node, const std::string& folder, MountAccess access,
                                       std::string* failure) {
  const auto fs = ProbeFileSystem(node);
  if (!fs) {
    *failure = node + ": " + (errno == EMEDIUMTYPE ? "no recognisable file system" : std::strerror(errno));
    return std::nullopt;
  }
  // Below our runtime folder, the mount folder is made by us and is no link: a link planted there
  // would send the mount (and every write to the drive) elsewhere.
  const std::string runtime = RuntimeFolder() + "/";
  const bool ours = folder.rfind(runtime, 0) == 0 && folder.find('/', runtime.size()) == std::string::npos;
  if (ours ? !MakePrivateFolder(folder) : !MakeFolder(folder)) {
    *failure = folder + ": cannot create the mount folder" + (ours ? " (something not ours is in its place)" : "");
    errno = EACCES;
    return std::nullopt;
  }
  std::string why;
  // The kernel's FAT and exFAT drivers write many small files far faster than the FUSE ones; a
  // kernel without the driver (built in, or a module it can load) answers ENODEV at once.
  const bool mounted = fs->type != "ntfs" && KernelMount(fs->type, node, folder, access, &why);
  if (!mounted && (fs->type == "ntfs" || errno == ENODEV)) {
    const auto fuse = FuseDriver(fs->type, node, folder, access);
    if (fuse.empty()) {
      *failure = node + ": no driver for the file system " + fs->type;
      errno = EMEDIUMTYPE;
      return std::nullopt;
    }
    why.clear();
    const int status = mounts::RunTool(fuse, &why);
    if (status != 0 && why.empty()) why = fuse[0] + " ended with status " + std::to_string(status);
  }
  const auto point = MountedAt(mounts::BlockDevice(node), folder);
  if (!point || *point != folder) {
    *failure = "cannot mount " + node + " (" + fs->type + ") on " + folder + (why.empty() ? "" : ": " + why);
    errno = EIO;
    return std::nullopt;
  }
  return folder;
}

}  // namespace win::drives
