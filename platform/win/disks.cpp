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

#include "platform/win/drive_table.h"
#include "platform/win/files.h"
#include "platform/win/handles.h"
#include "platform/win/mounts.h"
#include "platform/win/posix.h"
#include "platform/win/storage_bus.h"
#include "platform/win/unique_fd.h"

namespace win {
namespace {

constexpr uint64_t kMiB = 1ull << 20;
// How long the kernel (and a sysfs tree standing in for it) may take to show new partitions.
constexpr int kPartitionWaitMs = 10000;

std::string FirstLine(const std::string& path) {
  std::ifstream in(path);
  std::string line;
  std::getline(in, line);
  return line;
}

bool Exists(const std::string& path) { return ::access(path.c_str(), F_OK) == 0; }

dev_t ParseDev(const std::string& text) {
  unsigned major = 0, minor = 0;
  if (std::sscanf(text.c_str(), "%u:%u", &major, &minor) != 2) return 0;
  return makedev(major, minor);
}

std::string DevName(const std::string& sysFolder) {
  std::ifstream uevent(sysFolder + "/uevent");
  for (std::string line; std::getline(uevent, line);)
    if (line.rfind("DEVNAME=", 0) == 0) return line.substr(8);
  return sysFolder.substr(sysFolder.rfind('/') + 1);
}

// A block device as the kernel's sysfs shows it: the whole disk it belongs to and its number there.
struct BlockFacts {
  std::string diskFolder;  // real /sys folder of the whole disk
  std::string diskNode;    // /dev/...
  dev_t diskDev = 0;
  int partition = 0;       // 0 for the whole disk
};

std::optional<BlockFacts> FactsOfDev(dev_t dev) {
  const auto folder = posix::RealPath("/sys/dev/block/" + std::to_string(major(dev)) + ":" + std::to_string(minor(dev)));
  if (!folder) return std::nullopt;
  BlockFacts f;
  if (Exists(*folder + "/partition")) {
    f.partition = std::atoi(FirstLine(*folder + "/partition").c_str());
    f.diskFolder = folder->substr(0, folder->rfind('/'));
  } else {
    f.diskFolder = *folder;
  }
  f.diskDev = ParseDev(FirstLine(f.diskFolder + "/dev"));
  f.diskNode = "/dev/" + DevName(f.diskFolder);
  return f;
}

std::optional<BlockFacts> FactsOfNode(const std::string& node) {
  const dev_t dev = mounts::BlockDevice(node);
  if (dev == 0) return std::nullopt;
  return FactsOfDev(dev);
}

// Windows numbers disks 0, 1, 2...; here the number is the disk's device number, which stays
// the disk's while it is attached.
DWORD DiskNumber(dev_t disk) { return static_cast<DWORD>((major(disk) << 20) | (minor(disk) & 0xFFFFF)); }
dev_t DiskOfNumber(DWORD number) { return makedev(number >> 20, number & 0xFFFFF); }

// The partitions of a disk as the kernel shows them now: number -> sysfs folder name.
struct KernelPartition {
  int number;
  std::string name;
  uint64_t start512, size512;
};
std::vector<KernelPartition> KernelPartitions(const std::string& diskFolder) {
  std::vector<KernelPartition> parts;
  if (DIR* dir = opendir(diskFolder.c_str())) {
    while (struct dirent* e = readdir(dir)) {
      if (e->d_name[0] == '.') continue;
      const std::string p = diskFolder + "/" + e->d_name;
      if (!Exists(p + "/partition")) continue;
      parts.push_back({std::atoi(FirstLine(p + "/partition").c_str()), e->d_name,
                       std::strtoull(FirstLine(p + "/start").c_str(), nullptr, 10),
                       std::strtoull(FirstLine(p + "/size").c_str(), nullptr, 10)});
    }
    closedir(dir);
  }
  std::sort(parts.begin(), parts.end(), [](const auto& a, const auto& b) { return a.number < b.number; });
  return parts;
}

// A descriptor that can answer block-device queries: the handle's own, unless it was opened for
// queries only (O_PATH answers none).
UniqueFd QueryFd(const DeviceObject& device) { return UniqueFd(::open(device.Node.c_str(), O_RDONLY | O_CLOEXEC)); }

struct Geometry {
  uint64_t bytes = 0;
  uint32_t sector = 512;
};

std::optional<Geometry> GeometryOf(int fd) {
  Geometry g;
  int sector = 0;
  if (::ioctl(fd, BLKGETSIZE64, &g.bytes) != 0 || ::ioctl(fd, BLKSSZGET, &sector) != 0) return std::nullopt;
  g.sector = static_cast<uint32_t>(sector);
  return g;
}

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

bool KernelShows(const std::string& diskFolder, const std::vector<KernelPartition>& wanted) {
  const auto now = KernelPartitions(diskFolder);
  if (now.size() != wanted.size()) return false;
  for (size_t i = 0; i < now.size(); ++i)
    if (now[i].number != wanted[i].number || now[i].start512 != wanted[i].start512 || now[i].size512 != wanted[i].size512)
      return false;
  return true;
}

int ChangePartition(int fd, int op, int number, long long start, long long length) {
  blkpg_partition p{};
  p.pno = number;
  p.start = start;
  p.length = length;
  blkpg_ioctl_arg arg{op, 0, sizeof p, &p};
  return ::ioctl(fd, BLKPG, &arg);
}

// The kernel's view of the disk made to match its table: re-read whole where the kernel reads
// this kind of table, else declared partition by partition (a kernel without MBR support, a loop
// device attached without partition scanning).
bool TellKernel(int fd, const std::string& diskFolder, const std::vector<KernelPartition>& wanted) {
  ::ioctl(fd, BLKFLSBUF, 0);
  // The re-read is done when the call returns: what it did not declare, it will not.
  if (::ioctl(fd, BLKRRPART, 0) == 0 && KernelShows(diskFolder, wanted)) return true;
  // A partition a probe still holds open cannot go yet: asked again for a while.
  for (int waited = 0;; waited += 10) {
    bool left = false;
    for (const auto& old : KernelPartitions(diskFolder)) {
      if (ChangePartition(fd, BLKPG_DEL_PARTITION, old.number, 0, 0) == 0 || errno == ENXIO) continue;
      if (errno != EBUSY) return false;
      left = true;
    }
    if (!left) break;
    if (waited >= kPartitionWaitMs) {
      errno = EBUSY;
      return false;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  for (const auto& part : wanted)
    if (ChangePartition(fd, BLKPG_ADD_PARTITION, part.number, static_cast<long long>(part.start512 * 512),
                        static_cast<long long>(part.size512 * 512)) != 0)
      return false;
  return true;
}

// Waits until the kernel shows exactly the wanted partitions, their device nodes exist, and the
// sysfs tree the drive table reads shows them too.
bool WaitForPartitions(const std::string& diskFolder, const std::vector<KernelPartition>& wanted) {
  // A sysfs tree standing in for the kernel's (ZORVANE_SYSFS) is waited for too, when the drive
  // table is discovered from it and it shows this disk.
  std::string sysfs = drives::SysfsRoot();
  const char* table = std::getenv("ZORVANE_DOSDEVICES");
  const std::string diskName = diskFolder.substr(diskFolder.rfind('/') + 1);
  if (sysfs == "/sys" || (table && *table) || !Exists(sysfs + "/class/block/" + diskName)) sysfs = "/sys";
  for (int waited = 0;; waited += 10) {
    const auto now = KernelPartitions(diskFolder);
    bool ready = now.size() == wanted.size();
    for (size_t i = 0; ready && i < now.size(); ++i) {
      ready = now[i].number == wanted[i].number && now[i].start512 == wanted[i].start512 &&
              now[i].size512 == wanted[i].size512 && Exists("/dev/" + DevName(diskFolder + "/" + now[i].name));
      if (ready && sysfs != "/sys") {
        // The stand-in shows this partition, not one of the same name from before.
        const std::string shown = sysfs + "/class/block/" + now[i].name;
        const std::string real = diskFolder + "/" + now[i].name;
        ready = FirstLine(shown + "/dev") == FirstLine(real + "/dev") && FirstLine(shown + "/size") == FirstLine(real + "/size");
      }
    }
    if (ready) return true;
    if (waited >= kPartitionWaitMs) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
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

// Every device number of the disk: the disk itself and its partitions.
std::vector<dev_t> DevicesOfDisk(const std::string& diskFolder) {
  std::vector<dev_t> devs{ParseDev(FirstLine(diskFolder + "/dev"))};
  for (const auto& p : KernelPartitions(diskFolder)) devs.push_back(ParseDev(FirstLine(diskFolder + "/" + p.name + "/dev")));
  return devs;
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

HANDLE OpenPhysicalDrive(DWORD number, DWORD access, DWORD shareMode) {
  auto fail = [](DWORD e) {
    SetLastError(e);
    return INVALID_HANDLE_VALUE;
  };
  const dev_t disk = DiskOfNumber(number);
  const auto facts = FactsOfDev(disk);
  if (!facts || facts->partition != 0 || facts->diskDev != disk) return fail(ERROR_FILE_NOT_FOUND);
  int flags = O_CLOEXEC;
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

bool HoldsIsoImage(const std::string& node) {
  const UniqueFd fd(::open(node.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd) return false;
  char descriptor[6] = {};
  return posix::ReadAllAt(fd.get(), descriptor, sizeof descriptor, 16 * 2048) && descriptor[0] == 1 &&
         std::memcmp(descriptor + 1, "CD001", 5) == 0;
}

uint64_t BlockDeviceBytes(const std::string& node) {
  const UniqueFd fd(::open(node.c_str(), O_RDONLY | O_CLOEXEC));
  uint64_t bytes = 0;
  if (!fd || ::ioctl(fd.get(), BLKGETSIZE64, &bytes) != 0) return 0;
  return bytes;
}

bool SetMbrPartitionType(const std::string& partitionNode, BYTE type) {
  const auto facts = FactsOfNode(partitionNode);
  if (!facts || facts->partition < 1 || facts->partition > 4) return false;
  const UniqueFd fd(::open(facts->diskNode.c_str(), O_RDWR | O_CLOEXEC));
  if (!fd) return false;
  BYTE sector0[512];
  if (!posix::ReadAllAt(fd.get(), sector0, sizeof sector0, 0) || sector0[510] != 0x55 || sector0[511] != 0xAA) return false;
  for (int i = 0; i < 4; ++i)
    if (sector0[446 + 16 * i + 4] == 0xEE) return false;  // GPT's protective entry: types live elsewhere
  // The entry must be the partition the kernel shows under that number.
  BYTE* entry = sector0 + 446 + 16 * (facts->partition - 1);
  const auto kernel = KernelPartitions(facts->diskFolder);
  const auto it = std::find_if(kernel.begin(), kernel.end(), [&](const auto& k) { return k.number == facts->partition; });
  int sector = 512;
  ::ioctl(fd.get(), BLKSSZGET, &sector);
  if (it == kernel.end() || uint64_t(GetLe32(entry + 8)) * uint64_t(sector) != it->start512 * 512) return false;
  if (entry[4] == type) return true;
  entry[4] = type;
  return posix::WriteAllAt(fd.get(), sector0, sizeof sector0, 0) && ::fsync(fd.get()) == 0;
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
    const std::string node = "/dev/" + win::DevName(facts->diskFolder + "/" + p.name);
    if (!win::drives::BindLetter(static_cast<char>(l), p.name, node)) return win::FailWithErrno();
    return TRUE;
  }
  return win::FailWith(ERROR_FILE_NOT_FOUND);
}
