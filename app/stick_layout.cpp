/*
 * Plans a stick's partitions by arithmetic alone, and asks Windows which disk lies under a drive
 * letter. PlanStickLayout takes the size that BootSetBytes sums, has BootPartitionBytes turn it
 * into a partition size, and places that partition back from the end of the disk; the data
 * partition gets what lies between. QueryDriveDisk goes from a letter to its volume, from there to
 * the disk number and then to the physical disk, while DiskDrives goes the other way and collects
 * the letters that report a given number.
 */
#include "app/stick_layout.h"

#include <algorithm>
#include <cstring>

#include "app/owned_handle.h"
#include "platform/core/boot_set_rule.h"
#include "platform/rtl/sysutils.h"
#include "platform/rtl/translation.h"
#include "platform/win/disks.h"
#include "platform/win/windows.h"

namespace {

constexpr uint64_t kMiB = 1ull << 20;

// The disk number and partition number of an open volume; none for a handle that holds nothing.
std::optional<STORAGE_DEVICE_NUMBER> StorageNumber(const OwnedHandle& volume) {
  STORAGE_DEVICE_NUMBER number{};
  DWORD returned = 0;
  if (!volume.Valid() || !DeviceIoControl(volume.Get(), IOCTL_STORAGE_GET_DEVICE_NUMBER, nullptr, 0, &number,
                                          sizeof number, &returned, nullptr))
    return std::nullopt;
  return number;
}

// The descriptor's text at an offset, trailing blanks removed ("" for offset 0).
String DescriptorText(const BYTE* reply, DWORD size, DWORD offset) {
  String text;
  // Offset 0 means the device gave no such text, so the loop never starts. The bound on size ends
  // the text at the bytes actually returned, even when no terminating zero came with them.
  for (DWORD i = offset; offset && i < size && reply[i]; ++i) text.push_back(static_cast<char16_t>(reply[i]));
  while (!text.empty() && text.back() == u' ') text.pop_back();
  return text;
}

constexpr GUID kEfiSystem = {0xC12A7328, 0xF81F, 0x11D2, {0xBA, 0x4B, 0x00, 0xA0, 0xC9, 0x3E, 0xC9, 0x3B}};
constexpr GUID kMsReserved = {0xE3C9E316, 0x0B5C, 0x4DB8, {0x81, 0x7D, 0xF9, 0x2D, 0xF0, 0x02, 0x15, 0xAE}};
constexpr GUID kBiosBoot = {0x21686148, 0x6449, 0x6E6F, {0x74, 0x4E, 0x65, 0x65, 0x64, 0x45, 0x46, 0x49}};

// An entry that holds a volume of its own: not empty, not the firmware's, not a container of others.
bool IsDataEntry(const PARTITION_INFORMATION_EX& e) {
  // Tested before the style, because a partition table's unused slots can be listed too, with a
  // length of zero.
  if (e.PartitionLength.QuadPart == 0) return false;
  if (e.PartitionStyle == PARTITION_STYLE_GPT)
    return !(e.Gpt.PartitionType == kEfiSystem || e.Gpt.PartitionType == kMsReserved || e.Gpt.PartitionType == kBiosBoot);
  switch (e.Mbr.PartitionType) {
    case 0x00: case 0x05: case 0x0F: case 0x85: case 0xEE: case 0xEF: return false;
    default: return true;
  }
}

}  // namespace

// Folders add nothing, whatever Size they carry. The rule for which paths belong is
// boot_set::Contains, so the planned partition follows that rule.
uint64_t BootSetBytes(const std::vector<TImageItem>& Items) {
  uint64_t total = 0;
  for (const auto& item : Items)
    if (!item.IsFolder && boot_set::Contains(item.Path)) total += item.Size;
  return total;
}

uint64_t BootPartitionBytes(uint64_t BootSet, uint32_t SectorBytes) {
  // Rounded up to whole MiB, then given a tenth more, at least 32 MiB. A boot set of 600 MiB gets
  // 60 more and ends at 660 MiB; one of 200 MiB on 4096-byte sectors gets 32 more, and the floor
  // lifts its 232 to 260 MiB.
  const uint64_t setMiB = (BootSet + kMiB - 1) / kMiB;
  const uint64_t room = std::max<uint64_t>((setMiB + 9) / 10, 32);
  // FAT32 needs 65,525 clusters: 33 MiB of 512-byte clusters, 257 MiB of 4096-byte ones.
  const uint64_t floor = SectorBytes == 4096 ? 260 : 64;
  return std::max(setMiB + room, floor) * kMiB;
}

TStickLayout PlanStickLayout(uint64_t DiskBytes, uint32_t SectorBytes, uint64_t BootSet, const String& Drive) {
  TStickLayout plan;
  // Comes first because BootPartitionBytes treats any size other than 4096 as 512.
  if (SectorBytes != 512 && SectorBytes != 4096) {
    plan.Refusal = rtl::WithArgs(rtl::Translated("stick_layout", "The disk of USB Drive %1 has %2-byte sectors, which "
                                                                 "this program cannot lay out; nothing was written."),
                                 {Drive, rtl::IntToStr(SectorBytes)});
    return plan;
  }
  // MBR counts sectors in 32 bits: 2 TiB of 512-byte sectors, 16 TiB of 4096-byte ones.
  const uint64_t describable = (1ull << 32) * SectorBytes;
  // A disk of exactly the limit passes; only a larger one is refused.
  if (DiskBytes > describable) {
    plan.Refusal = rtl::WithArgs(
        rtl::Translated("stick_layout", "The disk of USB Drive %1 (%2 MB) is larger than an MBR partition table can "
                                        "describe (%3 MB with %4-byte sectors); nothing was written."),
        {Drive, rtl::IntToStr(DiskBytes / kMiB), rtl::IntToStr(describable / kMiB), rtl::IntToStr(SectorBytes)});
    return plan;
  }
  // The tail short of a whole MiB stays unused. Every start and length below is then a multiple of
  // 1 MiB, and so of either sector size.
  const uint64_t end = DiskBytes / kMiB * kMiB;
  plan.BootLength = BootPartitionBytes(BootSet, SectorBytes);
  // The 2 MiB are the one kept free before the data partition and at least one for the data
  // itself. Passing this test also keeps the unsigned subtractions below from wrapping round.
  if (end < plan.BootLength + 2 * kMiB) {
    plan.Refusal = rtl::WithArgs(rtl::Translated("stick_layout", "The disk of USB Drive %1 (%2 MB) has no room for the "
                                                                 "data partition and a boot partition of %3 MB; nothing "
                                                                 "was written."),
                                 {Drive, rtl::IntToStr(DiskBytes / kMiB), rtl::IntToStr(plan.BootLength / kMiB)});
    // Cleared only after the message has used it, so that a refused plan carries zeros in all its
    // positions and lengths.
    plan.BootLength = 0;
    return plan;
  }
  // With an end of 28,700 MiB and a boot partition of 660 MiB, the boot partition starts at 28,040
  // MiB and the data partition runs from 1 MiB for 28,039 MiB, the two meeting without a gap.
  plan.BootStart = end - plan.BootLength;
  plan.DataStart = kMiB;
  plan.DataLength = plan.BootStart - plan.DataStart;
  return plan;
}

std::optional<TDriveDisk> QueryDriveDisk(char16_t Letter, bool CountOtherVolumes) {
  const String volumePath = String(u"\\\\.\\") + Letter + u":";
  // Desired access 0 opens the volume for queries only, and full sharing lets it open beside
  // handles that others hold on it.
  const OwnedHandle volume(CreateFileW(volumePath.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                       OPEN_EXISTING, 0, nullptr));
  const auto number = StorageNumber(volume);
  if (!number) return std::nullopt;
  TDriveDisk disk;
  disk.Number = number->DeviceNumber;
  disk.Partition = number->PartitionNumber;
  DWORD returned = 0;

  BYTE query[12] = {};  // StorageDeviceProperty, PropertyStandardQuery
  BYTE reply[1024] = {};
  // Vendor and product are optional: when this query fails they stay empty and the function goes
  // on. A failure of the later queries gives no value at all.
  if (DeviceIoControl(volume.Get(), IOCTL_STORAGE_QUERY_PROPERTY, query, sizeof query, reply, sizeof reply, &returned,
                      nullptr)) {
    STORAGE_DEVICE_DESCRIPTOR head;
    // Copied out rather than cast, since a plain byte array need not be aligned for the structure.
    // The offsets it holds count from the start of reply.
    std::memcpy(&head, reply, sizeof head);
    disk.Vendor = DescriptorText(reply, returned, head.VendorIdOffset);
    disk.Product = DescriptorText(reply, returned, head.ProductIdOffset);
  }

  const String diskPath = u"\\\\.\\PhysicalDrive" + rtl::IntToStr(disk.Number);
  const OwnedHandle device(CreateFileW(diskPath.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                       OPEN_EXISTING, 0, nullptr));
  if (!device.Valid()) return std::nullopt;
  DISK_GEOMETRY_EX geometry{};
  if (!DeviceIoControl(device.Get(), IOCTL_DISK_GET_DRIVE_GEOMETRY_EX, nullptr, 0, &geometry, sizeof geometry,
                       &returned, nullptr))
    return std::nullopt;
  disk.Bytes = static_cast<uint64_t>(geometry.DiskSize.QuadPart);
  disk.SectorBytes = geometry.Geometry.BytesPerSector;
  // OtherVolumes is 0 here because nothing was counted, not because the disk has no other volumes.
  if (!CountOtherVolumes) return disk;

  // Room for 256 entries; a table that does not fit makes the call fail, and the caller gets no
  // value rather than a partial count.
  std::vector<BYTE> layoutBuffer(DriveLayoutSize(256));
  if (!DeviceIoControl(device.Get(), IOCTL_DISK_GET_DRIVE_LAYOUT_EX, nullptr, 0, layoutBuffer.data(),
                       static_cast<DWORD>(layoutBuffer.size()), &returned, nullptr))
    return std::nullopt;
  const auto* layout = reinterpret_cast<const DRIVE_LAYOUT_INFORMATION_EX*>(layoutBuffer.data());
  // A drive that is the whole disk owns whatever entries the disk carries (a live image's).
  if (disk.Partition != 0) {
    for (DWORD i = 0; i < layout->PartitionCount; ++i) {
      const PARTITION_INFORMATION_EX& e = layout->PartitionEntry[i];
      if (e.PartitionNumber != disk.Partition && IsDataEntry(e)) ++disk.OtherVolumes;
    }
  }
  return disk;
}

String DiskDrives(DWORD Number) {
  String drives;
  const DWORD mask = GetLogicalDrives();
  // Bit 0 of the mask stands for A, so the letters come out in ascending order. A letter whose
  // volume cannot be opened or reports no disk number is left out without an error.
  for (int i = 0; i < 26; ++i) {
    if (!(mask & (1u << i))) continue;
    const String drive = String(1, static_cast<char16_t>(u'A' + i)) + u":";
    const OwnedHandle volume(CreateFileW((u"\\\\.\\" + drive).c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                         OPEN_EXISTING, 0, nullptr));
    const auto number = StorageNumber(volume);
    if (number && number->DeviceNumber == Number) drives += (drives.empty() ? u"" : u", ") + drive;
  }
  return drives;
}
