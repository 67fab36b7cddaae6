#include "platform/win/disks.h"

#include <blkid.h>
#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <linux/blkpg.h>
#include <linux/fs.h>
#include <strings.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <thread>
#include <vector>

#include "platform/drives/block_devices.h"
#include "platform/drives/drive_table.h"
#include "platform/drives/mounts.h"
#include "platform/drives/posix.h"
#include "platform/drives/sysfs.h"
#include "platform/drives/system_disk.h"
#include "platform/drives/unique_fd.h"
#include "platform/win/files.h"
#include "platform/win/handles.h"
#include "platform/win/storage_bus.h"

namespace win {
namespace {

constexpr uint64_t kMiB = 1ull << 20;

// Windows numbers disks 0, 1, 2...; here the number is the disk's device number, which stays
// the disk's while it is attached.
DWORD DiskNumber(dev_t disk) { return static_cast<DWORD>((major(disk) << 20) | (minor(disk) & 0xFFFFF)); }
dev_t DiskOfNumber(DWORD number) { return makedev(number >> 20, number & 0xFFFFF); }

// A descriptor that can answer block-device queries: the handle's own, unless it was opened for
// queries only (O_PATH answers none).
UniqueFd QueryFd(const DeviceObject& device) { return UniqueFd(::open(device.Node.c_str(), O_RDONLY | O_CLOEXEC)); }

bool ZeroRange(int fd, uint64_t offset, uint64_t length) {
  static const std::vector<char> zeros(kMiB, 0);
  while (length > 0) {
    const size_t n = static_cast<size_t>(std::min<uint64_t>(length, zeros.size()));
    if (!posix::WriteAllAt(fd, zeros.data(), n, offset)) return false;
    offset += n;
    length -= n;
  }
  return true;
}

void PutLe32(BYTE* p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<BYTE>(v >> (8 * i));
}
uint32_t GetLe32(const BYTE* p) { return p[0] | p[1] << 8 | p[2] << 16 | uint32_t(p[3]) << 24; }

// Cylinder, head, sector of a sector number on the usual 255-head, 63-sector geometry; the
// largest address for what lies beyond it.
void PutChs(BYTE* p, uint64_t lba) {
  const uint64_t cylinder = lba / (255 * 63);
  if (cylinder > 1023) {
    p[0] = 0xFE;
    p[1] = 0xFF;
    p[2] = 0xFF;
    return;
  }
  const unsigned head = static_cast<unsigned>((lba / 63) % 255);
  const unsigned sector = static_cast<unsigned>(lba % 63 + 1);
  p[0] = static_cast<BYTE>(head);
  p[1] = static_cast<BYTE>(sector | ((cylinder >> 2) & 0xC0));
  p[2] = static_cast<BYTE>(cylinder & 0xFF);
}

GUID ParseGuid(const char* text) {
  GUID g{};
  unsigned d[11] = {};
  if (text && std::sscanf(text, "%8x-%4x-%4x-%2x%2x-%2x%2x%2x%2x%2x%2x", &d[0], &d[1], &d[2], &d[3], &d[4], &d[5],
                          &d[6], &d[7], &d[8], &d[9], &d[10]) == 11) {
    g.Data1 = d[0];
    g.Data2 = static_cast<uint16_t>(d[1]);
    g.Data3 = static_cast<uint16_t>(d[2]);
    for (int i = 0; i < 8; ++i) g.Data4[i] = static_cast<uint8_t>(d[3 + i]);
  }
  return g;
}

struct ProbeDeleter {
  void operator()(blkid_probe probe) const { blkid_free_probe(probe); }
};

BOOL GetLayout(const DeviceObject& device, LPVOID out, DWORD outSize, DWORD* returned) {
  const UniqueFd fd = QueryFd(device);
  if (!fd) return FailWithErrno();
  const auto geometry = GeometryOf(fd.get());
  if (!geometry) return FailWithErrno();
  std::unique_ptr<blkid_struct_probe, ProbeDeleter> probe(blkid_new_probe());
  if (!probe || blkid_probe_set_device(probe.get(), fd.get(), 0, 0) != 0) return FailWith(ERROR_GEN_FAILURE);
  blkid_probe_enable_superblocks(probe.get(), 0);
  blkid_probe_enable_partitions(probe.get(), 1);
  blkid_probe_set_partitions_flags(probe.get(), BLKID_PARTS_ENTRY_DETAILS);
  blkid_partlist list = blkid_probe_get_partitions(probe.get());
  blkid_parttable table = list ? blkid_partlist_get_table(list) : nullptr;
  const char* type = table ? blkid_parttable_get_type(table) : nullptr;
  const bool gpt = type && std::strcmp(type, "gpt") == 0;
  const int count = (table && type) ? blkid_partlist_numof_partitions(list) : 0;

  std::vector<BYTE> buffer(DriveLayoutSize(static_cast<DWORD>(std::max(count, 1))), 0);
  auto* layout = reinterpret_cast<DRIVE_LAYOUT_INFORMATION_EX*>(buffer.data());
  layout->PartitionStyle = !table ? PARTITION_STYLE_RAW : gpt ? PARTITION_STYLE_GPT : PARTITION_STYLE_MBR;
  layout->PartitionCount = static_cast<DWORD>(count);
  if (layout->PartitionStyle == PARTITION_STYLE_MBR) {
    BYTE sector0[512];
    if (posix::ReadAllAt(fd.get(), sector0, sizeof sector0, 0)) layout->Mbr.Signature = GetLe32(sector0 + 440);
  } else if (gpt) {
    layout->Gpt.DiskId = ParseGuid(blkid_parttable_get_id(table));
  }
  for (int i = 0; i < count; ++i) {
    blkid_partition part = blkid_partlist_get_partition(list, i);
    PARTITION_INFORMATION_EX& e = layout->PartitionEntry[i];
    e.PartitionStyle = gpt ? PARTITION_STYLE_GPT : PARTITION_STYLE_MBR;
    // libblkid counts in 512-byte units whatever the sector size.
    e.StartingOffset.QuadPart = static_cast<LONGLONG>(blkid_partition_get_start(part)) * 512;
    e.PartitionLength.QuadPart = static_cast<LONGLONG>(blkid_partition_get_size(part)) * 512;
    e.PartitionNumber = static_cast<DWORD>(blkid_partition_get_partno(part));
    if (gpt) {
      e.Gpt.PartitionType = ParseGuid(blkid_partition_get_type_string(part));
      e.Gpt.PartitionId = ParseGuid(blkid_partition_get_uuid(part));
      e.Gpt.Attributes = blkid_partition_get_flags(part);
    } else {
      e.Mbr.PartitionType = static_cast<BYTE>(blkid_partition_get_type(part));
      e.Mbr.BootIndicator = (blkid_partition_get_flags(part) & 0x80) ? 1 : 0;
      e.Mbr.RecognizedPartition = e.Mbr.PartitionType != 0;
      e.Mbr.HiddenSectors = static_cast<DWORD>(e.StartingOffset.QuadPart / geometry->sector);
    }
  }
  const DWORD size = DriveLayoutSize(static_cast<DWORD>(count));
  if (!out || outSize < size) return FailWith(ERROR_INSUFFICIENT_BUFFER);
  std::memcpy(out, buffer.data(), size);
  if (returned) *returned = size;
  return TRUE;
}

bool OpenedForWriting(const DeviceObject& device) { return (device.Access & GENERIC_WRITE) != 0; }

// A new MBR disk: the first and the last MiB zeroed (no loader, no ISO 9660 descriptor, no GPT,
// primary or backup, no stale signature), sector 0 with the signature and no partitions.
BOOL CreateDisk(const DeviceObject& device, const CREATE_DISK& request) {
  if (request.PartitionStyle != PARTITION_STYLE_MBR) return FailWith(ERROR_NOT_SUPPORTED);
  const auto geometry = GeometryOf(device.Fd());
  if (!geometry) return FailWithErrno();
  const uint64_t head = std::min<uint64_t>(kMiB, geometry->bytes);
  const uint64_t tail = std::min<uint64_t>(kMiB, geometry->bytes);
  if (!ZeroRange(device.Fd(), 0, head) || !ZeroRange(device.Fd(), geometry->bytes - tail, tail)) return FailWithErrno();
  BYTE sector0[512] = {};
  PutLe32(sector0 + 440, request.Mbr.Signature);
  sector0[510] = 0x55;
  sector0[511] = 0xAA;
  if (!posix::WriteAllAt(device.Fd(), sector0, sizeof sector0, 0) || ::fsync(device.Fd()) != 0) return FailWithErrno();
  return TRUE;
}

BOOL SetLayout(const DeviceObject& device, const DRIVE_LAYOUT_INFORMATION_EX& layout, DWORD inSize) {
  if (layout.PartitionStyle != PARTITION_STYLE_MBR) return FailWith(ERROR_NOT_SUPPORTED);
  if (layout.PartitionCount > 4 || inSize < DriveLayoutSize(layout.PartitionCount)) return FailWith(ERROR_INVALID_PARAMETER);
  const auto facts = FactsOfNode(device.Node);
  if (!facts || facts->partition != 0) return FailWith(ERROR_INVALID_FUNCTION);
  const auto geometry = GeometryOf(device.Fd());
  if (!geometry) return FailWithErrno();
  const uint64_t sector = geometry->sector;

  // Everything is checked before the first write: what MBR cannot describe is refused.
  BYTE sector0[512];
  if (!posix::ReadAllAt(device.Fd(), sector0, sizeof sector0, 0)) return FailWithErrno();
  std::memset(sector0 + 446, 0, 64);
  std::vector<KernelPartition> wanted;
  std::vector<std::pair<uint64_t, uint64_t>> used;  // [start, end) in bytes
  for (DWORD i = 0; i < layout.PartitionCount; ++i) {
    const PARTITION_INFORMATION_EX& e = layout.PartitionEntry[i];
    if (e.PartitionLength.QuadPart == 0 || e.Mbr.PartitionType == 0) continue;
    if (e.StartingOffset.QuadPart <= 0 || e.PartitionLength.QuadPart < 0) return FailWith(ERROR_INVALID_PARAMETER);
    const uint64_t start = static_cast<uint64_t>(e.StartingOffset.QuadPart);
    const uint64_t length = static_cast<uint64_t>(e.PartitionLength.QuadPart);
    if (start % sector || length % sector || start < sector || start + length > geometry->bytes)
      return FailWith(ERROR_INVALID_PARAMETER);
    const uint64_t first = start / sector, count = length / sector;
    if (first > 0xFFFFFFFFull || count > 0xFFFFFFFFull || first + count > 0x100000000ull)
      return FailWith(ERROR_INVALID_PARAMETER);
    for (const auto& [s, end] : used)
      if (start < end && s < start + length) return FailWith(ERROR_INVALID_PARAMETER);
    used.emplace_back(start, start + length);
    BYTE* entry = sector0 + 446 + 16 * i;
    entry[0] = e.Mbr.BootIndicator ? 0x80 : 0x00;
    PutChs(entry + 1, first);
    entry[4] = e.Mbr.PartitionType;
    PutChs(entry + 5, first + count - 1);
    PutLe32(entry + 8, static_cast<uint32_t>(first));
    PutLe32(entry + 12, static_cast<uint32_t>(count));
    wanted.push_back({static_cast<int>(i + 1), "", start / 512, length / 512});
  }
  PutLe32(sector0 + 440, layout.Mbr.Signature);
  sector0[510] = 0x55;
  sector0[511] = 0xAA;

  // A partition written anew starts blank: no stale file system for a probe to find.
  for (DWORD i = 0; i < layout.PartitionCount; ++i) {
    const PARTITION_INFORMATION_EX& e = layout.PartitionEntry[i];
    if (!e.RewritePartition || e.PartitionLength.QuadPart == 0 || e.Mbr.PartitionType == 0) continue;
    const uint64_t length = std::min<uint64_t>(kMiB, static_cast<uint64_t>(e.PartitionLength.QuadPart));
    if (!ZeroRange(device.Fd(), static_cast<uint64_t>(e.StartingOffset.QuadPart), length)) return FailWithErrno();
  }
  if (!posix::WriteAllAt(device.Fd(), sector0, sizeof sector0, 0) || ::fsync(device.Fd()) != 0) return FailWithErrno();
  if (!TellKernel(device.Fd(), facts->diskFolder, wanted)) return FailWithErrno();
  if (!WaitForPartitions(facts->diskFolder, wanted)) return FailWith(ERROR_NOT_READY);
  return TRUE;
}

}  // namespace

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

extern "C" BOOL DefineDosDeviceW(DWORD flags, LPCWSTR deviceName, LPCWSTR targetPath) {
  if (!deviceName || !targetPath || !(flags & DDD_RAW_TARGET_PATH)) return win::FailWith(ERROR_INVALID_PARAMETER);
  const std::u16string_view name(deviceName);
  if (name.size() != 2 || name[1] != u':') return win::FailWith(ERROR_INVALID_PARAMETER);
  const char16_t l = name[0];
  if (!((l >= u'A' && l <= u'Z') || (l >= u'a' && l <= u'z'))) return win::FailWith(ERROR_INVALID_PARAMETER);
  unsigned disk = 0, partition = 0;
  std::string target;
  for (char16_t c : std::u16string_view(targetPath)) target.push_back(c < 0x80 ? static_cast<char>(c) : '?');
  int consumed = 0;
  if (std::sscanf(target.c_str(), "\\Device\\Harddisk%u\\Partition%u%n", &disk, &partition, &consumed) != 2 ||
      consumed != static_cast<int>(target.size()) || partition == 0)
    return win::FailWith(ERROR_INVALID_PARAMETER);
  const auto facts = win::FactsOfDev(win::DiskOfNumber(disk));
  if (!facts || facts->partition != 0) return win::FailWith(ERROR_FILE_NOT_FOUND);
  for (const auto& p : win::KernelPartitions(facts->diskFolder)) {
    if (p.number != static_cast<int>(partition)) continue;
    const std::string node = win::sysfs::DeviceNodeOf(facts->diskFolder + "/" + p.name);
    if (!win::drives::BindLetter(static_cast<char>(l), p.name, node)) return win::FailWithErrno();
    return TRUE;
  }
  return win::FailWith(ERROR_FILE_NOT_FOUND);
}
