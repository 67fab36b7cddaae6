// What a partition is for, from the partition table of its disk.
#pragma once

#include <string>

namespace win {

// True when the partition whose sysfs folder this is ("/sys/devices/.../sdb/sdb2") is an EFI
// System Partition: MBR type 0xEF, or GPT type C12A7328-F81F-11D2-BA4B-00A0C93EC93B. Such a
// partition is firmware's, not a volume for the user. False when the table cannot be read, and
// when it cannot be read within kPartitionTableWaitMs (bounded_read.h).
bool IsEfiSystemPartition(const std::string& sysfsFolder);

}  // namespace win
