#include "app/disk_layout.h"

#include <random>
#include <vector>

#include "app/owned_handle.h"
#include "app/stick_layout.h"
#include "platform/rtl/sysutils.h"
#include "platform/win/disks.h"
#include "platform/win/windows.h"

namespace {

// A disk signature nobody else has: random, never 0.
DWORD NewDiskSignature() {
  std::random_device random;
  DWORD signature = 0;
  while (signature == 0) signature = static_cast<DWORD>(random());
  return signature;
}

// The new MBR and its two entries, written through the open disk; the system's error when a
// call failed.
DWORD WriteLayout(const OwnedHandle& device, const TStickLayout& plan, uint32_t sectorBytes, const String& drvName,
                  TStepReport& report) {
  DWORD returned = 0;
  CREATE_DISK create{};
  create.PartitionStyle = PARTITION_STYLE_MBR;
  create.Mbr.Signature = NewDiskSignature();
  report.Line(u"Writing a new MBR to the disk of USB Drive " + drvName);
  if (!DeviceIoControl(device.Get(), IOCTL_DISK_CREATE_DISK, &create, sizeof create, nullptr, 0, &returned, nullptr))
    return GetLastError();
  std::vector<BYTE> buffer(DriveLayoutSize(4), 0);
  auto* layout = reinterpret_cast<DRIVE_LAYOUT_INFORMATION_EX*>(buffer.data());
  layout->PartitionStyle = PARTITION_STYLE_MBR;
  layout->PartitionCount = 4;
  layout->Mbr.Signature = create.Mbr.Signature;
  const auto entry = [&](int i, uint64_t start, uint64_t length, BYTE type, bool active) {
    PARTITION_INFORMATION_EX& e = layout->PartitionEntry[i];
    e.PartitionStyle = PARTITION_STYLE_MBR;
    e.StartingOffset.QuadPart = static_cast<LONGLONG>(start);
    e.PartitionLength.QuadPart = static_cast<LONGLONG>(length);
    e.PartitionNumber = static_cast<DWORD>(i + 1);
    e.RewritePartition = TRUE;
    e.Mbr.PartitionType = type;
    e.Mbr.BootIndicator = active;
    e.Mbr.HiddenSectors = static_cast<DWORD>(start / sectorBytes);
  };
  entry(0, plan.DataStart, plan.DataLength, 0x07, true);
  entry(1, plan.BootStart, plan.BootLength, 0xEF, false);
  report.Line(u"Writing the partitions of USB Drive " + drvName + u" and waiting for the system to see them");
  if (!DeviceIoControl(device.Get(), IOCTL_DISK_SET_DRIVE_LAYOUT_EX, buffer.data(), static_cast<DWORD>(buffer.size()),
                       nullptr, 0, &returned, nullptr))
    return GetLastError();
  return ERROR_SUCCESS;
}

}  // namespace

bool LayOutDrive(char16_t Letter, uint64_t BootSetBytes, TStepReport& Report) {
  const String drvName = String(1, Letter) + u":";
  const auto disk = QueryDriveDisk(Letter);
  if (!disk) {
    Report.Line(u"The disk of USB Drive " + drvName + u" cannot be read (" + rtl::SysErrorMessage(GetLastError()) +
                u"): its layout is kept.");
    return true;
  }
  if (disk->OtherVolumes > 0) {
    Report.Line(u"USB Drive " + drvName + u" shares its disk with " + Decimal(disk->OtherVolumes) +
                u" other volume(s): the disk's layout is kept, only " + drvName + u" is formatted.");
    Report.Line(u"The stick starts only if that layout allows it: an MBR disk on which " + drvName +
                u" starts at 1 MiB or later.");
    return true;
  }
  const TStickLayout plan = PlanStickLayout(disk->Bytes, disk->SectorBytes, BootSetBytes, drvName);
  const String step = u"Laying out the disk of USB Drive " + drvName;
  if (!plan.Refusal.empty()) {
    Report.Line(plan.Refusal);
    Report.Failed(drvName, step, plan.Refusal);
    return false;
  }
  const String diskPath = u"\\\\.\\PhysicalDrive" + Decimal(disk->Number);
  DWORD error = ERROR_SUCCESS;
  {
    const OwnedHandle device(CreateFileW(diskPath.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ, nullptr,
                                         OPEN_EXISTING, 0, nullptr));
    if (!device.Valid()) {
      const DWORD openError = GetLastError();
      if (openError == ERROR_SHARING_VIOLATION)
        Report.Line(u"USB Drive " + drvName + u" is in use: a volume of its disk (" + DiskDrives(disk->Number) +
                    u") is open, or mounted where it cannot be unmounted. Its layout is kept.");
      else
        Report.Line(u"Cannot open the disk of USB Drive " + drvName + u": " + rtl::SysErrorMessage(openError) +
                    u". Its layout is kept.");
      return true;  // the format step finds the drive as it is, and says so
    }
    Report.Line(u"Partitioning USB Drive " + drvName + u" (a new MBR, " + drvName + u" " +
                Decimal(plan.DataLength / 1048576) + u" MB from 1 MiB, a boot partition of " +
                Decimal(plan.BootLength / 1048576) + u" MB at the end)");
    error = WriteLayout(device, plan, disk->SectorBytes, drvName, Report);
  }  // closed before the letter moves: the disk's lock goes with it
  if (error != ERROR_SUCCESS) {
    Report.Line(u"Partitioning USB Drive " + drvName + u" failed: " + rtl::SysErrorMessage(error));
    Report.Failed(drvName, step, rtl::SysErrorMessage(error));
    return false;
  }
  // The letter the user chose names the new data partition from now on.
  const String target = u"\\Device\\Harddisk" + Decimal(disk->Number) + u"\\Partition1";
  if (!DefineDosDeviceW(DDD_RAW_TARGET_PATH, drvName.c_str(), target.c_str())) {
    const String cause = rtl::SysErrorMessage(GetLastError());
    Report.Line(u"USB Drive " + drvName + u" cannot be given to the new partition: " + cause);
    Report.Failed(drvName, step, u"the drive letter cannot be given to the new partition: " + cause);
    return false;
  }
  Report.Line(u"USB Drive " + drvName + u" is now partition 1 of its disk");
  return true;
}
