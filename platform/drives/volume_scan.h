// The volumes sysfs shows: partitions, and whole disks without partitions, with media, not taken
// over by another driver, and not the firmware's partition beside a stick's volume.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

namespace win::drives {

struct ScannedVolume {
  std::string name;  // the name under class/block
  std::string node;  // /dev/...
  dev_t dev = 0;
  bool isVirtual = false;
};

// Every volume below the sysfs root, physical devices before virtual ones, each group in natural
// name order ("sda2" before "sda10").
std::vector<ScannedVolume> ScanVolumes(const std::string& sysfs);
// Whether a volume seen before is still one: present, with media, not taken over, not partitioned
// since. Cheaper than a whole scan, which a probe of each of 26 letters would otherwise repeat.
bool StillAVolume(const std::string& sysfs, const std::string& name);

}  // namespace win::drives
