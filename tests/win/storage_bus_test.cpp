// The bus a device sits on, from its sysfs path: a table of paths as real machines show them.
#include <gtest/gtest.h>

#include "platform/win/storage_bus.h"
#include "platform/win/volumes.h"
#include "tests/support/loop_volume.h"

namespace {

// One row: a label that also becomes the test's name, the path below /sys without a leading slash,
// the card type ("SD", "MMC" or empty) and the expected bus.
struct BusCase {
  const char* what;
  const char* path;
  const char* mmcType;
  uint32_t bus;
};

void PrintTo(const BusCase& c, std::ostream* os) { *os << c.what; }

// USB, SATA, SAS and plain SCSI disks all end in host, target and block parts, so the earlier
// parts must decide: usb2 or ata1 wins over the host behind it, and a host with no known transport
// before it is plain SCSI. The card type matters only on an mmc path: the USB card reader says
// "SD" and is still USB. Devices under virtual have no transport, so their names decide: loop3,
// md0 and zram0 each get their own answer, while dm-0 stays unknown.
const BusCase kCases[] = {
    {"USB flash drive", "devices/pci0000:00/0000:00:14.0/usb2/2-1/2-1:1.0/host6/target6:0:0/6:0:0:0/block/sdb", "", BusTypeUsb},
    {"USB hard disk over UAS", "devices/pci0000:00/0000:00:14.0/usb4/4-2/4-2:1.0/host7/target7:0:0/7:0:0:0/block/sdc", "", BusTypeUsb},
    {"USB hub chain", "devices/pci0000:00/0000:00:14.0/usb1/1-4/1-4.2/1-4.2:1.0/host9/target9:0:0/9:0:0:0/block/sdg", "", BusTypeUsb},
    {"USB card reader", "devices/pci0000:00/0000:00:14.0/usb1/1-3/1-3:1.0/host3/target3:0:0/3:0:0:0/block/sdd", "SD", BusTypeUsb},
    {"SATA disk", "devices/pci0000:00/0000:00:17.0/ata1/host0/target0:0:0/0:0:0:0/block/sda", "", BusTypeSata},
    {"NVMe disk", "devices/pci0000:00/0000:00:1d.0/0000:3d:00.0/nvme/nvme0/nvme0n1", "", BusTypeNvme},
    {"virtio disk", "devices/pci0000:00/0000:00:02.0/virtio1/block/vda", "", BusTypeVirtual},
    {"virtio SCSI disk", "devices/pci0000:00/0000:00:03.0/virtio2/host0/target0:0:0/0:0:0:0/block/sda", "", BusTypeVirtual},
    {"SCSI disk", "devices/pci0000:00/0000:00:10.0/host2/target2:0:0/2:0:0:0/block/sdf", "", BusTypeScsi},
    {"SAS disk", "devices/pci0000:00/0000:00:01.0/0000:01:00.0/host0/port-0:0/end_device-0:0/target0:0:0/0:0:0:0/block/sda", "", BusTypeSas},
    {"iSCSI disk", "devices/platform/host3/session1/target3:0:0/3:0:0:0/block/sdb", "", BusTypeiScsi},
    {"Fibre Channel disk", "devices/pci0000:00/0000:00:03.0/0000:05:00.0/host5/rport-5:0-0/target5:0:0/5:0:0:0/block/sdc", "", BusTypeFibre},
    {"FireWire disk", "devices/pci0000:00/0000:00:1e.0/0000:05:03.0/fw1/fw1.0/host8/target8:0:0/8:0:0:0/block/sde", "", BusType1394},
    {"SD card", "devices/pci0000:00/0000:00:1e.6/mmc_host/mmc0/mmc0:aaaa/block/mmcblk0", "SD", BusTypeSd},
    {"eMMC", "devices/platform/soc/mmc1/mmc1:0001/block/mmcblk1", "MMC", BusTypeMmc},
    {"loop device", "devices/virtual/block/loop3", "", BusTypeFileBackedVirtual},
    {"md RAID", "devices/virtual/block/md0", "", BusTypeRAID},
    {"compressed RAM disk", "devices/virtual/block/zram0", "", BusTypeVirtual},
    {"device mapper", "devices/virtual/block/dm-0", "", BusTypeUnknown},
    {"Xen disk", "devices/vbd-51712/block/xvda", "", BusTypeUnknown},
};

class BusTypeOfPathTest : public testing::TestWithParam<BusCase> {};

TEST_P(BusTypeOfPathTest, NamesTheBusOfTheOutermostTransport) {
  const BusCase& c = GetParam();
  // Works on the two strings alone, so none of these devices has to be present.
  EXPECT_EQ(win::BusTypeOfPath(c.path, c.mmcType), c.bus) << c.what;
}

// googletest allows only letters, digits and underscores in a test name, and names must be unique.
// "USB hub chain" becomes USBhubchain, so two labels that differ only in blanks or punctuation
// would clash.
INSTANTIATE_TEST_SUITE_P(Paths, BusTypeOfPathTest, testing::ValuesIn(kCases),
                         [](const testing::TestParamInfo<BusCase>& info) {
                           std::string name;
                           // The cast matters because isalnum is undefined for negative values,
                           // which a plain char can hold.
                           for (const char* p = info.param.what; *p; ++p)
                             if (std::isalnum(static_cast<unsigned char>(*p))) name += *p;
                           return name;
                         });

// The real sysfs of this machine: its root disk is a virtio disk.
TEST(StorageFactsOf, ReadsTheRealSysfsOfThisMachine) {
  const ztest::ScopedEnv noFake("ZORVANE_SYSFS", std::nullopt);
  std::string out;
  ztest::Run("findmnt -n -o SOURCE /", &out);
  while (!out.empty() && (out.back() == '\n' || out.back() == ' ')) out.pop_back();
  // rfind from position 0 is a prefix test. /dev/vda1 goes on to the check, partition number
  // included; /dev/sda2 or empty output skips the test, since the expected bus holds only for
  // virtio.
  if (out.rfind("/dev/vd", 0) != 0) GTEST_SKIP() << "root is on " << out << ", not on a virtio disk";
  EXPECT_EQ(win::StorageFactsOf(out).busType, uint32_t(BusTypeVirtual));
}

TEST(StorageFactsOf, ADeviceSysfsDoesNotShowHasNoKnownBus) {
  const ztest::ScopedEnv noFake("ZORVANE_SYSFS", std::nullopt);
  // An unknown device is an ordinary answer here: the facts still come back, with the bus marked
  // unknown.
  EXPECT_EQ(win::StorageFactsOf("/dev/no-such-disk").busType, uint32_t(BusTypeUnknown));
}

}  // namespace
