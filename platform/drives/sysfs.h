// Reading the kernel's block-device folders (/sys/class/block, /sys/dev/block): one reader for
// every room that asks sysfs about a volume or disk.
#pragma once

#include <sys/types.h>

#include <optional>
#include <string>

namespace win::sysfs {

// The sysfs root volumes and bus facts are read from: ZORVANE_SYSFS, else /sys.
std::string Root();

// The first line of a small file (a sysfs attribute), without its newline; empty when unreadable.
// Plain reads: the drive table asks this for every volume of every probe.
std::string FirstLine(const std::string& path);
// The number in an attribute such as "size" or "start"; 0 when it holds none.
uint64_t NumberIn(const std::string& path);
bool Exists(const std::string& path);
std::string BaseName(const std::string& path);
// The folder a path lies in ("/" for a name right below the root).
std::string DirName(const std::string& path);
// "8:17" as a device number; 0 for anything else.
dev_t ParseDevNumber(const std::string& text);
// A block device folder's device number, from its "dev" attribute.
dev_t DevNumberOf(const std::string& folder);
// The node udev gives the device of a block device folder ("/dev/" and the uevent's DEVNAME), or
// /dev/<the folder's name> when the uevent names none.
std::string DeviceNodeOf(const std::string& folder);
// The real sysfs folder of a device number (below /sys/devices), when the kernel shows one.
std::optional<std::string> FolderOfDevice(dev_t device);

}  // namespace win::sysfs
