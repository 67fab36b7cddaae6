// The drive table: which volume each drive letter stands for.
//
// A letter maps to a block device node and, when its file system is mounted, to a mount folder.
// ZORVANE_DOSDEVICES names a folder of links ("e:" -> mount folder, "e::" -> device node) that
// then is the whole table; ZORVANE_SYSFS names the sysfs root to read bus facts from.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace win::drives {

// Bit 0 for A: ... bit 25 for Z:, one for each letter in use.
uint32_t LogicalDriveMask();
// The device node behind a letter (upper or lower case), e.g. "/dev/loop3".
std::optional<std::string> DeviceNode(char letter);
// The folder where the letter's file system is mounted now; a formatted volume that is not
// mounted is mounted on demand. No value for an unknown letter or a volume that cannot be mounted.
std::optional<std::string> MountFolder(char letter);
// The sysfs root bus facts are read from.
std::string SysfsRoot();

}  // namespace win::drives
