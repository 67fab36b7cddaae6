/*
 * Replaces the partition table of the disk under a drive letter with two partitions and makes the
 * letter name the first of them. LayOutDrive finds the disk, gets the positions from
 * PlanStickLayout, opens the physical disk and hands the handle and the plan to WriteLayout; the
 * letter moves only after that handle is closed. Until WriteLayout runs nothing on the disk has
 * changed, so the earlier exits leave the old layout whole. Each false return follows a call of
 * Report.Failed, while true means either a new layout or a kept one.
 */
#include "app/disk_layout.h"

#include <random>
#include <vector>

#include "app/owned_handle.h"
#include "app/stick_layout.h"
#include "platform/rtl/sysutils.h"
#include "platform/rtl/translation.h"
#include "platform/win/disks.h"
#include "platform/win/windows.h"

namespace {

// A disk signature nobody else has: random, never 0.
DWORD NewDiskSignature() {
  std::random_device random;
  // Zero also stands for "not drawn yet", so the loop draws at least once and draws again if the
  // result is 0.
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
  // Kept in the structure because the layout call below has to repeat the same signature; a second
  // random value would give the disk another identity.
  create.Mbr.Signature = NewDiskSignature();
  report.Line(rtl::WithArgs(rtl::Translated("disk_layout", "Writing a new MBR to the disk of USB Drive %1"), {drvName}));
  // This call replaces the old table with an empty one, so a failure further down no longer leaves
  // the previous layout in place.
  if (!DeviceIoControl(device.Get(), IOCTL_DISK_CREATE_DISK, &create, sizeof create, nullptr, 0, &returned, nullptr))
    return GetLastError();
  // An MBR has four slots and all four are passed. Only entries 0 and 1 are filled in below; the
  // other two stay zeroed, and partition type 0 marks a slot as unused.
  std::vector<BYTE> buffer(DriveLayoutSize(4), 0);
  auto* layout = reinterpret_cast<DRIVE_LAYOUT_INFORMATION_EX*>(buffer.data());
  layout->PartitionStyle = PARTITION_STYLE_MBR;
  layout->PartitionCount = 4;
  layout->Mbr.Signature = create.Mbr.Signature;
  // Slots count from 0 but partition numbers from 1. HiddenSectors is the start in sectors, not
  // bytes: a start of 1048576 with 512-byte sectors gives 2048.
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
  // The data partition must stay in slot 0: that makes it partition 1, the number LayOutDrive puts
  // into the letter's target. It alone is marked active.
  entry(0, plan.DataStart, plan.DataLength, 0x07, true);
  entry(1, plan.BootStart, plan.BootLength, 0xEF, false);
  report.Line(rtl::WithArgs(
      rtl::Translated("disk_layout", "Writing the partitions of USB Drive %1 and waiting for the system to see them"),
      {drvName}));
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
    Report.Line(rtl::WithArgs(rtl::Translated("disk_layout", "The disk of USB Drive %1 cannot be read (%2): its layout is kept."),
                              {drvName, rtl::SysErrorMessage(GetLastError())}));
    return true;
  }
  // A new MBR covers the whole disk and would take the other volumes with it, so this case ends
  // before any plan is made.
  if (disk->OtherVolumes > 0) {
    Report.Line(rtl::WithArgs(rtl::Translated("disk_layout", "USB Drive %1 shares its disk with %2 other volume(s): the "
                                                             "disk's layout is kept, only %1 is formatted."),
                              {drvName, rtl::IntToStr(disk->OtherVolumes)}));
    Report.Line(rtl::WithArgs(rtl::Translated("disk_layout", "The stick starts only if that layout allows it: an MBR disk "
                                                             "on which %1 starts at 1 MiB or later."),
                              {drvName}));
    return true;
  }
  const TStickLayout plan = PlanStickLayout(disk->Bytes, disk->SectorBytes, BootSetBytes, drvName);
  const String step = rtl::WithArgs(rtl::Translated("disk_layout", "Laying out the disk of USB Drive %1"), {drvName});
  if (!plan.Refusal.empty()) {
    Report.Line(plan.Refusal);
    Report.Failed(drvName, step, plan.Refusal);
    return false;
  }
  const String diskPath = u"\\\\.\\PhysicalDrive" + rtl::IntToStr(disk->Number);
  // Declared outside the block so that the result outlives the device handle.
  DWORD error = ERROR_SUCCESS;
  {
    // Sharing only reads makes the open fail while somebody else holds the disk open for writing,
    // and keeps new writers out until the handle closes.
    const OwnedHandle device(CreateFileW(diskPath.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ, nullptr,
                                         OPEN_EXISTING, 0, nullptr));
    if (!device.Valid()) {
      // Saved at once, since the calls that build and show the message may change the last error.
      const DWORD openError = GetLastError();
      if (openError == ERROR_SHARING_VIOLATION)
        Report.Line(rtl::WithArgs(rtl::Translated("disk_layout", "USB Drive %1 is in use: a volume of its disk (%2) is "
                                                                 "open, or mounted where it cannot be unmounted. Its "
                                                                 "layout is kept."),
                                  {drvName, DiskDrives(disk->Number)}));
      else
        Report.Line(rtl::WithArgs(rtl::Translated("disk_layout", "Cannot open the disk of USB Drive %1: %2. Its layout is kept."),
                                  {drvName, rtl::SysErrorMessage(openError)}));
      return true;  // the format step finds the drive as it is, and says so
    }
    Report.Line(rtl::WithArgs(rtl::Translated("disk_layout", "Partitioning USB Drive %1 (a new MBR, %1 %2 MB from 1 MiB, a "
                                                             "boot partition of %3 MB at the end)"),
                              {drvName, rtl::IntToStr(plan.DataLength / 1048576), rtl::IntToStr(plan.BootLength / 1048576)}));
    error = WriteLayout(device, plan, disk->SectorBytes, drvName, Report);
  }  // closed before the letter moves: the disk's lock goes with it
  // Unlike a failed open, this cannot count as a kept layout: the old table may already be gone.
  if (error != ERROR_SUCCESS) {
    Report.Line(rtl::WithArgs(rtl::Translated("disk_layout", "Partitioning USB Drive %1 failed: %2"),
                              {drvName, rtl::SysErrorMessage(error)}));
    Report.Failed(drvName, step, rtl::SysErrorMessage(error));
    return false;
  }
  // The letter the user chose names the new data partition from now on.
  const String target = u"\\Device\\Harddisk" + rtl::IntToStr(disk->Number) + u"\\Partition1";
  // The raw flag makes the system take the target as a device path, as it stands. For letter E on
  // disk 2, E: then leads to \Device\Harddisk2\Partition1.
  if (!DefineDosDeviceW(DDD_RAW_TARGET_PATH, drvName.c_str(), target.c_str())) {
    const String cause = rtl::SysErrorMessage(GetLastError());
    Report.Line(rtl::WithArgs(rtl::Translated("disk_layout", "USB Drive %1 cannot be given to the new partition: %2"),
                              {drvName, cause}));
    // Both partitions are on the disk by now and only the letter is missing; returning false keeps
    // Create from going on with a letter that was not moved.
    Report.Failed(drvName, step,
                  rtl::WithArgs(rtl::Translated("disk_layout", "the drive letter cannot be given to the new partition: %1"),
                                {cause}));
    return false;
  }
  Report.Line(rtl::WithArgs(rtl::Translated("disk_layout", "USB Drive %1 is now partition 1 of its disk"), {drvName}));
  return true;
}
