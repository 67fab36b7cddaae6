// Drive discovery and drive facts of unit zorvane_Src: which drives sit on the USB bus, and what
// the chosen one holds.
#pragma once

#include <cstdint>

#include "platform/core/ustring.h"
#include "platform/rtl/classes.h"
#include "platform/win/wintypes.h"

// The storage bus of the device behind a drive letter (7 for USB); 0 when the device cannot be
// opened or does not answer. Raises nothing of its own.
DWORD GetDriveBusType(char Letter);
// Appends, in ascending order, the bare letter of every drive on the USB bus. Does not clear the list.
void ListUsbDrives(rtl::TStrings* List);
// What the drive box shows for a drive: its letter, the stick's vendor and model, and its size, as
// "E:  SanDisk Ultra  (28.7 GB)"; the letter alone when the stick cannot be asked.
String DriveCaption(char16_t Letter);
// Bytes of the drive with this number (A is 1), -1 when the free-space query fails.
int64_t DiskBytes(uint8_t drive, bool total);
// Whole mebibytes of an amount of bytes: divided by 1024 twice, truncated toward zero (so -1,
// a failed query, becomes 0), the low 32 bits kept.
int32_t WholeMebibytes(int64_t bytes);
// The name of the file system on the drive ("NTFS", "FAT32", ...); empty when the volume cannot
// be queried (no file system, no media).
String GetFileSystemName(char16_t Letter);
