// What sysfs says about the device behind a node: the bus it sits on and its identity.
#pragma once

#include <cstdint>
#include <string>

namespace win {

struct StorageFacts {
  uint32_t busType = 0;   // a STORAGE_BUS_TYPE value; 0 when the bus is not known
  uint8_t deviceType = 0; // SCSI peripheral type: 0 a disk, 5 an optical drive
  bool removable = false;
  std::string vendor, product, revision, serial;
};

// Facts of the device a node belongs to (a partition answers for its disk), read from the sysfs
// tree under win::sysfs::Root(). A device sysfs does not show has bus 0 and nothing else.
StorageFacts StorageFactsOf(const std::string& node);

// The bus a device sits on, from its folder below the sysfs root ("devices/pci0000:00/.../sdb"):
// a USB controller anywhere on the way makes it USB (7), whatever sits behind it; loop devices
// are file-backed virtual (15); virtio disks have no Windows bus of their own and count as
// virtual (14); libata disks count as SATA (11). mmcType is the card's "type" file ("SD", "MMC").
uint32_t BusTypeOfPath(const std::string& devicePath, const std::string& mmcType = "");

}  // namespace win
