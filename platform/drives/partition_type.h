// What a partition is for, from the partition table of its disk.
#pragma once

#include <string>

namespace win {

// True when the partition whose sysfs folder this is ("/sys/devices/.../sdb/sdb2") is an EFI
// System Partition: MBR type 0xEF, or GPT type C12A7328-F81F-11D2-BA4B-00A0C93EC93B. Such a
// partition is firmware's, not a volume for the user. False when the table cannot be read, and
// when it cannot be read at once: opening a disk waits while a sync waits for the disk's writeback,
// which on a slow stick lasts minutes, and discovery must not wait on another device. The read
// goes on in the background and is not started again for that disk while it is pending.
bool IsEfiSystemPartition(const std::string& sysfsFolder);

// How long IsEfiSystemPartition waits for a disk's partition table.
constexpr int kPartitionTableWaitMs = 200;

}  // namespace win
