#include "platform/win/disks.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/sysmacros.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>
#include <vector>

#include "platform/drives/block_devices.h"
#include "platform/drives/drive_table.h"
#include "platform/drives/mounts.h"
#include "platform/drives/partition_table.h"
#include "platform/drives/sysfs.h"
#include "platform/drives/system_disk.h"
#include "platform/drives/unique_fd.h"
#include "platform/win/files.h"
#include "platform/win/handles.h"
#include "platform/win/storage_bus.h"

namespace win {
namespace {

// Windows numbers disks 0, 1, 2...; here the number is the disk's device number, which stays
// the disk's while it is attached.
DWORD DiskNumber(dev_t disk) { return static_cast<DWORD>((major(disk) << 20) | (minor(disk) & 0xFFFFF)); }
// The inverse of DiskNumber, with 12 bits for the major and 20 for the minor number: device 8:16
// becomes 8 * 1048576 + 16 = 8388624, and that splits into 8 and 16 again.
dev_t DiskOfNumber(DWORD number) { return makedev(number >> 20, number & 0xFFFFF); }

// A descriptor that can answer block-device queries: the handle's own, unless it was opened for
// queries only (O_PATH answers none).
UniqueFd QueryFd(const DeviceObject& device) { return UniqueFd(::open(device.Node.c_str(), O_RDONLY | O_CLOEXEC)); }

GUID ParseGuid(const std::string& text) {
  GUID g{};
  unsigned d[11] = {};
  if (std::sscanf(text.c_str(), "%8x-%4x-%4x-%2x%2x-%2x%2x%2x%2x%2x%2x", &d[0], &d[1], &d[2], &d[3], &d[4], &d[5],
                  &d[6], &d[7], &d[8], &d[9], &d[10]) == 11) {
    g.Data1 = d[0];
    g.Data2 = static_cast<uint16_t>(d[1]);
    g.Data3 = static_cast<uint16_t>(d[2]);
    for (int i = 0; i < 8; ++i) g.Data4[i] = static_cast<uint8_t>(d[3 + i]);
  }
  return g;
}

BOOL GetLayout(const DeviceObject& device, LPVOID out, DWORD outSize, DWORD* returned) {
  const UniqueFd fd = QueryFd(device);
  if (!fd) return FailWithErrno();
  const auto geometry = GeometryOf(fd.get());
  if (!geometry) return FailWithErrno();
  const auto table = ReadPartitionTable(fd.get());
  if (!table) return FailWith(ERROR_GEN_FAILURE);
  const bool gpt = table->style == PartitionTable::Style::kGpt;
  const DWORD count = static_cast<DWORD>(table->entries.size());

  std::vector<BYTE> buffer(DriveLayoutSize(std::max<DWORD>(count, 1)), 0);
  auto* layout = reinterpret_cast<DRIVE_LAYOUT_INFORMATION_EX*>(buffer.data());
  layout->PartitionStyle = table->style == PartitionTable::Style::kNone ? PARTITION_STYLE_RAW
                           : gpt                                        ? PARTITION_STYLE_GPT
                                                                        : PARTITION_STYLE_MBR;
  layout->PartitionCount = count;
  if (layout->PartitionStyle == PARTITION_STYLE_MBR) layout->Mbr.Signature = table->mbrSignature;
  else if (gpt) layout->Gpt.DiskId = ParseGuid(table->gptDiskId);
  for (DWORD i = 0; i < count; ++i) {
    const TableEntry& entry = table->entries[i];
    PARTITION_INFORMATION_EX& e = layout->PartitionEntry[i];
    e.PartitionStyle = gpt ? PARTITION_STYLE_GPT : PARTITION_STYLE_MBR;
    e.StartingOffset.QuadPart = static_cast<LONGLONG>(entry.start);
    e.PartitionLength.QuadPart = static_cast<LONGLONG>(entry.length);
    e.PartitionNumber = static_cast<DWORD>(entry.number);
    if (gpt) {
      e.Gpt.PartitionType = ParseGuid(entry.typeGuid);
      e.Gpt.PartitionId = ParseGuid(entry.uuid);
      e.Gpt.Attributes = entry.flags;
    } else {
      e.Mbr.PartitionType = static_cast<BYTE>(entry.type);
      e.Mbr.BootIndicator = (entry.flags & 0x80) ? 1 : 0;
      e.Mbr.RecognizedPartition = e.Mbr.PartitionType != 0;
      e.Mbr.HiddenSectors = static_cast<DWORD>(entry.start / geometry->sector);
    }
  }
  const DWORD size = DriveLayoutSize(count);
  if (!out || outSize < size) return FailWith(ERROR_INSUFFICIENT_BUFFER);
  std::memcpy(out, buffer.data(), size);
  if (returned) *returned = size;
  return TRUE;
}

bool OpenedForWriting(const DeviceObject& device) { return (device.Access & GENERIC_WRITE) != 0; }

BOOL CreateDisk(const DeviceObject& device, const CREATE_DISK& request) {
  if (request.PartitionStyle != PARTITION_STYLE_MBR) return FailWith(ERROR_NOT_SUPPORTED);
  return WriteEmptyMbrDisk(device.Fd(), request.Mbr.Signature) ? TRUE : FailWithErrno();
}

BOOL SetLayout(const DeviceObject& device, const DRIVE_LAYOUT_INFORMATION_EX& layout, DWORD inSize) {
  if (layout.PartitionStyle != PARTITION_STYLE_MBR) return FailWith(ERROR_NOT_SUPPORTED);
  if (layout.PartitionCount > 4 || inSize < DriveLayoutSize(layout.PartitionCount)) return FailWith(ERROR_INVALID_PARAMETER);
  const auto facts = FactsOfNode(device.Node);
  if (!facts || facts->partition != 0) return FailWith(ERROR_INVALID_FUNCTION);
  std::vector<NewPartition> partitions;
  for (DWORD i = 0; i < layout.PartitionCount; ++i) {
    const PARTITION_INFORMATION_EX& e = layout.PartitionEntry[i];
    if (e.PartitionLength.QuadPart == 0 || e.Mbr.PartitionType == 0) continue;
    if (e.StartingOffset.QuadPart <= 0 || e.PartitionLength.QuadPart < 0) return FailWith(ERROR_INVALID_PARAMETER);
    partitions.push_back({static_cast<int>(i), static_cast<uint64_t>(e.StartingOffset.QuadPart),
                          static_cast<uint64_t>(e.PartitionLength.QuadPart), e.Mbr.PartitionType,
                          e.Mbr.BootIndicator != 0, e.RewritePartition != 0});
  }
  switch (WriteMbrTable(device.Fd(), facts->diskFolder, layout.Mbr.Signature, partitions)) {
    case TableWrite::kWritten: return TRUE;
    case TableWrite::kRefused: return FailWith(ERROR_INVALID_PARAMETER);
    case TableWrite::kNotShown: return FailWith(ERROR_NOT_READY);
    case TableWrite::kFailed: break;
  }
  return FailWithErrno();
}

}  // namespace

// Accepts the prefix in either case followed by one to ten decimal digits and nothing else. The
// number is not checked against the attached disks; OpenPhysicalDrive does that.
std::optional<DWORD> PhysicalDriveNumber(std::u16string_view path) {
  constexpr std::u16string_view prefix = u"\\\\.\\PhysicalDrive";
  if (path.size() <= prefix.size() || path.size() > prefix.size() + 10) return std::nullopt;
  for (size_t i = 0; i < prefix.size(); ++i) {
    char16_t a = path[i], b = prefix[i];
    if (a >= u'a' && a <= u'z') a = static_cast<char16_t>(a - 32);
    if (b >= u'a' && b <= u'z') b = static_cast<char16_t>(b - 32);
    if (a != b) return std::nullopt;
  }
  uint64_t n = 0;
  for (size_t i = prefix.size(); i < path.size(); ++i) {
    if (path[i] < u'0' || path[i] > u'9') return std::nullopt;
    n = n * 10 + (path[i] - u'0');
  }
  // Ten digits cannot overflow the 64-bit sum, so one check at the end is enough: 4294967295
  // passes and 4294967296 does not.
  if (n > 0xFFFFFFFFull) return std::nullopt;
  return static_cast<DWORD>(n);
}

HANDLE OpenPhysicalDrive(DWORD number, DWORD access, DWORD shareMode, DWORD flagsAndAttributes) {
  auto fail = [](DWORD e) {
    SetLastError(e);
    return INVALID_HANDLE_VALUE;
  };
  const dev_t disk = DiskOfNumber(number);
  const auto facts = FactsOfDev(disk);
  if (!facts || facts->partition != 0 || facts->diskDev != disk) return fail(ERROR_FILE_NOT_FOUND);
  int flags = O_CLOEXEC | DirectFlag(flagsAndAttributes);
  if (access == 0) flags |= O_PATH;
  else flags |= (access & GENERIC_WRITE) ? ((access & GENERIC_READ) ? O_RDWR : O_WRONLY) : O_RDONLY;
  if ((access & GENERIC_WRITE) && !(shareMode & FILE_SHARE_WRITE)) {
    // The disk's lock: nothing of it may stay mounted, nothing of the running system is touched.
    if (drives::DeviceHoldsRunningSystem(disk)) return fail(ERROR_ACCESS_DENIED);
    const auto devs = DevicesOfDisk(facts->diskFolder);
    bool fuse = false;
    for (const auto& m : mounts::Read()) {
      if (std::none_of(devs.begin(), devs.end(), [&](dev_t d) { return mounts::OnDevice(m, d); })) continue;
      if (!mounts::UnmountPoint(m.point))
        return fail(errno == EPERM || errno == EACCES ? ERROR_ACCESS_DENIED : ERROR_SHARING_VIOLATION);
      fuse |= m.fsType.rfind("fuse", 0) == 0;
    }
    for (dev_t d : devs)
      if (!mounts::WaitForRelease(d, fuse ? 10000 : 0)) return fail(ERROR_SHARING_VIOLATION);
    flags |= O_EXCL;
  }
  UniqueFd fd(::open(facts->diskNode.c_str(), flags));
  if (!fd) return fail(errno == EBUSY ? ERROR_SHARING_VIOLATION : ErrorFromErrno(errno));
  return NewHandle(std::make_unique<DeviceObject>(fd.release(), '\0', facts->diskNode, access));
}

BOOL DiskControl(const DeviceObject& device, DWORD code, LPVOID in, DWORD inSize, LPVOID out, DWORD outSize,
                 DWORD* returned) {
  switch (code) {
    case IOCTL_STORAGE_GET_DEVICE_NUMBER: {
      const auto facts = FactsOfNode(device.Node);
      if (!facts) return FailWith(ERROR_INVALID_FUNCTION);
      if (!out || outSize < sizeof(STORAGE_DEVICE_NUMBER)) return FailWith(ERROR_INSUFFICIENT_BUFFER);
      const STORAGE_DEVICE_NUMBER number{FILE_DEVICE_DISK, DiskNumber(facts->diskDev), static_cast<DWORD>(facts->partition)};
      std::memcpy(out, &number, sizeof number);
      if (returned) *returned = sizeof number;
      return TRUE;
    }
    case IOCTL_DISK_GET_DRIVE_GEOMETRY_EX: {
      const UniqueFd fd = QueryFd(device);
      if (!fd) return FailWithErrno();
      const auto g = GeometryOf(fd.get());
      if (!g) return FailWith(ERROR_INVALID_FUNCTION);
      if (!out || outSize < offsetof(DISK_GEOMETRY_EX, Data)) return FailWith(ERROR_INSUFFICIENT_BUFFER);
      DISK_GEOMETRY_EX geometry{};
      geometry.Geometry.BytesPerSector = g->sector;
      geometry.Geometry.TracksPerCylinder = 255;
      geometry.Geometry.SectorsPerTrack = 63;
      geometry.Geometry.Cylinders.QuadPart = static_cast<LONGLONG>(g->bytes / (255ull * 63 * g->sector));
      geometry.Geometry.MediaType = StorageFactsOf(device.Node).removable ? RemovableMedia : FixedMedia;
      geometry.DiskSize.QuadPart = static_cast<LONGLONG>(g->bytes);
      const DWORD size = offsetof(DISK_GEOMETRY_EX, Data);
      std::memcpy(out, &geometry, size);
      if (returned) *returned = size;
      return TRUE;
    }
    case IOCTL_DISK_GET_LENGTH_INFO: {
      const UniqueFd fd = QueryFd(device);
      const auto g = fd ? GeometryOf(fd.get()) : std::nullopt;
      if (!g) return FailWith(ERROR_INVALID_FUNCTION);
      if (!out || outSize < sizeof(GET_LENGTH_INFORMATION)) return FailWith(ERROR_INSUFFICIENT_BUFFER);
      GET_LENGTH_INFORMATION length{};
      length.Length.QuadPart = static_cast<LONGLONG>(g->bytes);
      std::memcpy(out, &length, sizeof length);
      if (returned) *returned = sizeof length;
      return TRUE;
    }
    case IOCTL_DISK_GET_DRIVE_LAYOUT_EX:
      return GetLayout(device, out, outSize, returned);
    case IOCTL_DISK_CREATE_DISK:
      if (!OpenedForWriting(device)) return FailWith(ERROR_ACCESS_DENIED);
      if (!in || inSize < sizeof(CREATE_DISK)) return FailWith(ERROR_INVALID_PARAMETER);
      return CreateDisk(device, *static_cast<const CREATE_DISK*>(in));
    case IOCTL_DISK_SET_DRIVE_LAYOUT_EX:
      if (!OpenedForWriting(device)) return FailWith(ERROR_ACCESS_DENIED);
      if (!in || inSize < DriveLayoutSize(0)) return FailWith(ERROR_INVALID_PARAMETER);
      return SetLayout(device, *static_cast<const DRIVE_LAYOUT_INFORMATION_EX*>(in), inSize);
    default:
      return FailWith(ERROR_INVALID_FUNCTION);
  }
}

}  // namespace win

// Binds a letter to a partition named by disk and partition number: with "E:" and
// "\Device\Harddisk8388624\Partition1", E becomes partition 1 of device 8:16. Only raw target
// paths are taken, and the name must be a letter and a colon.
extern "C" BOOL DefineDosDeviceW(DWORD flags, LPCWSTR deviceName, LPCWSTR targetPath) {
  if (!deviceName || !targetPath || !(flags & DDD_RAW_TARGET_PATH)) return win::FailWith(ERROR_INVALID_PARAMETER);
  const std::u16string_view name(deviceName);
  if (name.size() != 2 || name[1] != u':') return win::FailWith(ERROR_INVALID_PARAMETER);
  const char16_t l = name[0];
  if (!((l >= u'A' && l <= u'Z') || (l >= u'a' && l <= u'z'))) return win::FailWith(ERROR_INVALID_PARAMETER);
  unsigned disk = 0, partition = 0;
  std::string target;
  // A character outside ASCII becomes a question mark, which the pattern below does not accept, so
  // such a path is refused instead of being misread.
  for (char16_t c : std::u16string_view(targetPath)) target.push_back(c < 0x80 ? static_cast<char>(c) : '?');
  int consumed = 0;
  // The %n is not counted among the two results; it tells how far the match went. Comparing that
  // with the whole length refuses trailing text such as "Partition1x".
  if (std::sscanf(target.c_str(), "\\Device\\Harddisk%u\\Partition%u%n", &disk, &partition, &consumed) != 2 ||
      consumed != static_cast<int>(target.size()) || partition == 0)
    return win::FailWith(ERROR_INVALID_PARAMETER);
  const auto facts = win::FactsOfDev(win::DiskOfNumber(disk));
  if (!facts || facts->partition != 0) return win::FailWith(ERROR_FILE_NOT_FOUND);
  for (const auto& p : win::KernelPartitions(facts->diskFolder)) {
    // Partitions are matched by number, not by place in the list, because the numbers can have
    // gaps.
    if (p.number != static_cast<int>(partition)) continue;
    const std::string node = win::sysfs::DeviceNodeOf(facts->diskFolder + "/" + p.name);
    if (!win::drives::BindLetter(static_cast<char>(l), p.name, node)) return win::FailWithErrno();
    return TRUE;
  }
  return win::FailWith(ERROR_FILE_NOT_FOUND);
}
