// The drive table: which volume each drive letter stands for.
//
// A letter maps to a block device node and, when its file system is mounted, to a mount folder.
// Without overrides the table is discovered: C: is the volume of the root file system; every other
// block-device volume (a partition, or a whole disk without partitions) with media takes the next
// free letter, physical devices before virtual ones, each group in natural name order. A letter,
// once given, stays with its volume for the life of the process. The table is one per process
// (this layer is one shared library under the program, fmifs.so and every tool), and the tools the
// program starts read and write the same letters through the family's letters file (letters_file.h).
//
// ZORVANE_DOSDEVICES names a folder of links ("e:" -> mount folder, "e::" -> device node) that
// then is the whole table; ZORVANE_SYSFS names the sysfs root that volumes and bus facts are read
// from (default /sys). Each counts only when what it names is the effective user's own.
//
// Mount state comes from the mount table's cache (mounts.h), which follows every change the kernel
// reports; a letter's mount folder is kept while the table has not changed.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace win::drives {

// Bit 0 for A: ... bit 25 for Z:, one for each letter in use.
uint32_t LogicalDriveMask();
// The device node behind a letter (upper or lower case), e.g. "/dev/loop3".
std::optional<std::string> DeviceNode(char letter);
// The folder where the letter's file system is mounted now. A formatted volume that is not mounted
// is mounted on demand: on the folder the "x:" link names under ZORVANE_DOSDEVICES, else below the
// layer's runtime folder, with the driver mount_on_demand.h picks (NTFS through ntfs-3g, FAT and
// exFAT through the kernel where it has them, else FUSE). Volumes mounted here are synced and unmounted when
// the program ends. No value, errno set, when the letter is unknown (ENOENT), the device has no
// media (ENOMEDIUM), carries no file system that can be mounted (EMEDIUMTYPE), or mounting failed.
std::optional<std::string> MountFolder(char letter);
// The folder the "x:" link of ZORVANE_DOSDEVICES names for the letter: no value without such a
// table, an empty text when the table has no folder link for the letter.
std::optional<std::string> LinkedFolder(char letter);
// Binds the letter to a volume (its name under /sys/class/block and its node) from now on, in
// this process and the family's letters file; with ZORVANE_DOSDEVICES, the letter's device link
// names the node. Whatever volume had the letter before loses it.
bool BindLetter(char letter, const std::string& name, const std::string& node);
// Why the last MountFolder call of this thread could not mount the volume ("" when it did).
std::string LastMountError();
// Syncs and unmounts the letter's file system wherever it is mounted (deepest mount first) and
// waits until the driver has let go of the device. True when nothing is mounted afterwards
// (also when nothing was); false with errno EBUSY while the file system is in use or holds the
// running system.
bool Unmount(char letter);
// The folders this process mounted on demand and has not unmounted at its end yet, each once,
// whichever module of the process (the program, fmifs.so) asked for the mount.
std::vector<std::string> MountsMadeHere();
// Every folder where the device node's file system is mounted now, from /proc/self/mountinfo.
std::vector<std::string> MountPoints(const std::string& deviceNode);
// True when the letter's volume is, or shares a disk with, the volume holding the running system
// (the root file system, /boot, /boot/efi, /usr). Read from the real /sys, whatever ZORVANE_SYSFS
// says; system_disk.h answers the same for a device number.
bool HoldsRunningSystem(char letter);

}  // namespace win::drives
