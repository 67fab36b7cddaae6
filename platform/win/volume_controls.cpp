// The file-system controls of a volume handle, on Linux. The lock is the exclusive open of the
// volume's device, which the kernel grants only while no file system is mounted from it: the
// letter's own mount, when idle, is undone for it, as Windows flushes and locks the mounted one.
// A volume locked that way is dismounted already; the dismount drops the device's cache too. NTFS's
// layout and bitmap are read from the device.
#include "platform/win/volume_controls.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <algorithm>
#include <bit>
#include <cstring>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/drives/block_devices.h"
#include "platform/drives/mounts.h"
#include "platform/drives/ntfs_volume.h"
#include "platform/drives/unique_fd.h"
#include "platform/win/files.h"
#include "platform/win/volume_open.h"

namespace win {
namespace {

// What a failed read of the volume's NTFS says: not NTFS (Windows asks the volume's file system,
// which has no such control), damaged, or the device's own error.
BOOL FailReading(int err) { return FailWith(err == EMEDIUMTYPE ? ERROR_INVALID_FUNCTION : ErrorFromErrno(err)); }

struct NtfsState {
  NtfsLayout layout;
  std::vector<uint8_t> bitmap;
};

// Read through a descriptor of its own: the handle's may be for queries only or bypass the cache.
std::optional<NtfsState> ReadNtfs(const DeviceObject& volume, bool withBitmap) {
  const UniqueFd fd(::open(volume.Node.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd) return std::nullopt;
  auto layout = ReadNtfsLayout(fd.get());
  if (!layout) return std::nullopt;
  NtfsState state{*layout, {}};
  if (withBitmap) {
    auto bitmap = ReadNtfsBitmap(fd.get(), *layout);
    if (!bitmap) return std::nullopt;
    state.bitmap = std::move(*bitmap);
  }
  return state;
}

uint64_t FreeClusters(const NtfsState& ntfs) {
  uint64_t used = 0;
  const uint64_t clusters = ntfs.layout.clusters;
  for (uint64_t i = 0; i < clusters / 8; ++i) used += std::popcount(ntfs.bitmap[i]);
  for (uint64_t c = clusters / 8 * 8; c < clusters; ++c) used += (ntfs.bitmap[c / 8] >> (c % 8)) & 1;
  return clusters - used;
}

BOOL Lock(DeviceObject& volume) {
  if (volume.Letter == '\0') return FailWith(ERROR_INVALID_FUNCTION);  // a disk, not a volume
  if (volume.Lock) return FailWith(ERROR_ACCESS_DENIED);
  DWORD error = ERROR_SUCCESS;
  const int fd = LockVolumeDevice(volume.Letter, volume.Node, O_RDONLY, &error);
  // Windows answers a lock refused for files open on the volume with "access denied".
  if (fd < 0) return FailWith(error == ERROR_SHARING_VIOLATION ? ERROR_ACCESS_DENIED : error);
  volume.Lock = std::make_unique<FdObject>(fd);
  return TRUE;
}

// The file system goes, and with it what the system cached of the device: the next access mounts
// the volume afresh and reads every block from the device, as it does on Windows.
BOOL Dismount(DeviceObject& volume) {
  if (volume.Letter == '\0') return FailWith(ERROR_INVALID_FUNCTION);
  if (volume.Lock) return DropDeviceCache(volume.Lock->Fd()) ? TRUE : FailWithErrno();
  // Unlocked: the letter's mount goes if nothing holds it, as taking the lock would undo it.
  DWORD error = ERROR_SUCCESS;
  const UniqueFd fd(LockVolumeDevice(volume.Letter, volume.Node, O_RDONLY, &error));
  if (!fd) return FailWith(error == ERROR_SHARING_VIOLATION ? ERROR_ACCESS_DENIED : error);
  return DropDeviceCache(fd.get()) ? TRUE : FailWithErrno();
}

BOOL NtfsData(const DeviceObject& volume, LPVOID out, DWORD outSize, DWORD* returned) {
  if (!out || outSize < sizeof(NTFS_VOLUME_DATA_BUFFER)) return FailWith(ERROR_INSUFFICIENT_BUFFER);
  const auto ntfs = ReadNtfs(volume, true);
  if (!ntfs) return FailReading(errno);
  const NtfsLayout& l = ntfs->layout;
  NTFS_VOLUME_DATA_BUFFER data{};
  data.VolumeSerialNumber.QuadPart = static_cast<LONGLONG>(l.serial);
  data.NumberSectors.QuadPart = static_cast<LONGLONG>(l.sectors);
  data.TotalClusters.QuadPart = static_cast<LONGLONG>(l.clusters);
  data.FreeClusters.QuadPart = static_cast<LONGLONG>(FreeClusters(*ntfs));
  data.BytesPerSector = l.sectorBytes;
  data.BytesPerCluster = l.clusterBytes;
  data.BytesPerFileRecordSegment = l.recordBytes;
  data.ClustersPerFileRecordSegment = l.recordBytes / l.clusterBytes;
  data.MftValidDataLength.QuadPart = static_cast<LONGLONG>(l.mftValidBytes);
  data.MftStartLcn.QuadPart = static_cast<LONGLONG>(l.mftLcn);
  data.Mft2StartLcn.QuadPart = static_cast<LONGLONG>(l.mftMirrorLcn);
  data.MftZoneStart.QuadPart = static_cast<LONGLONG>(l.mftZoneStart);
  data.MftZoneEnd.QuadPart = static_cast<LONGLONG>(l.mftZoneEnd);
  std::memcpy(out, &data, sizeof data);
  if (returned) *returned = sizeof data;
  return TRUE;
}

BOOL Bitmap(const DeviceObject& volume, LPVOID in, DWORD inSize, LPVOID out, DWORD outSize, DWORD* returned) {
  if (!in || inSize < sizeof(STARTING_LCN_INPUT_BUFFER)) return FailWith(ERROR_INVALID_PARAMETER);
  constexpr DWORD kHead = offsetof(VOLUME_BITMAP_BUFFER, Buffer);
  if (!out || outSize < kHead) return FailWith(ERROR_INSUFFICIENT_BUFFER);
  STARTING_LCN_INPUT_BUFFER request;
  std::memcpy(&request, in, sizeof request);
  const auto ntfs = ReadNtfs(volume, true);
  if (!ntfs) return FailReading(errno);
  // As Windows does, the answer starts at a whole byte of the bitmap.
  const int64_t start = request.StartingLcn.QuadPart / 8 * 8;
  const uint64_t clusters = ntfs->layout.clusters;
  if (start < 0 || uint64_t(start) >= clusters) return FailWith(ERROR_INVALID_PARAMETER);
  const uint64_t wanted = (clusters - uint64_t(start) + 7) / 8;
  const uint64_t fits = std::min<uint64_t>(wanted, outSize - kHead);
  VOLUME_BITMAP_BUFFER head{};
  head.StartingLcn.QuadPart = start;
  head.BitmapSize.QuadPart = static_cast<LONGLONG>(clusters - uint64_t(start));
  std::memcpy(out, &head, kHead);
  std::memcpy(static_cast<BYTE*>(out) + kHead, ntfs->bitmap.data() + start / 8, fits);
  if (returned) *returned = static_cast<DWORD>(kHead + fits);
  return fits == wanted ? TRUE : FailWith(ERROR_MORE_DATA);
}

// The block device a file's file system is mounted from ("/dev/loop3p1"); empty for none.
std::string DeviceOfFile(const struct stat& file) {
  for (const auto& m : mounts::Read()) {
    if (m.dev != file.st_dev) continue;
    if (m.sourceDevice != 0) return m.source;  // a FUSE driver of a block device
    return "/dev/block/" + std::to_string(major(m.dev)) + ":" + std::to_string(minor(m.dev));
  }
  return std::string();
}

BOOL RetrievalPointers(int fd, LPVOID in, DWORD inSize, LPVOID out, DWORD outSize, DWORD* returned) {
  if (!in || inSize < sizeof(STARTING_VCN_INPUT_BUFFER)) return FailWith(ERROR_INVALID_PARAMETER);
  constexpr DWORD kHead = offsetof(RETRIEVAL_POINTERS_BUFFER, Extents);
  if (!out || outSize < kHead) return FailWith(ERROR_INSUFFICIENT_BUFFER);
  STARTING_VCN_INPUT_BUFFER request;
  std::memcpy(&request, in, sizeof request);
  struct stat st;
  if (::fstat(fd, &st) != 0) return FailWithErrno();
  const std::string device = DeviceOfFile(st);
  const UniqueFd volume(device.empty() ? -1 : ::open(device.c_str(), O_RDONLY | O_CLOEXEC));
  if (!volume) return FailWith(ERROR_INVALID_FUNCTION);
  const auto layout = ReadNtfsLayout(volume.get());
  if (!layout) return FailReading(errno);
  const auto data = ReadNtfsFileData(volume.get(), *layout, st.st_ino);
  if (!data) return FailWith(errno == EOPNOTSUPP ? ERROR_NOT_SUPPORTED : ErrorFromErrno(errno));
  // Only the clusters that hold the file's bytes.
  const uint64_t valid = (data->validBytes + layout->clusterBytes - 1) / layout->clusterBytes;
  std::vector<std::pair<int64_t, int64_t>> extents;  // first cluster in the file, lcn
  int64_t vcn = 0, start = -1;
  for (const NtfsRun& run : data->runs) {
    const int64_t next = vcn + int64_t(std::min<uint64_t>(run.clusters, valid - std::min<uint64_t>(valid, vcn)));
    if (next > request.StartingVcn.QuadPart && next > vcn) {
      if (start < 0) start = vcn;
      extents.emplace_back(next, run.lcn);
    }
    vcn += int64_t(run.clusters);
    if (uint64_t(vcn) >= valid) break;
  }
  if (data->resident || extents.empty() || request.StartingVcn.QuadPart < 0) return FailWith(ERROR_HANDLE_EOF);
  constexpr size_t kExtent = sizeof(RETRIEVAL_POINTERS_BUFFER::Extents[0]);
  const size_t fits = std::min<size_t>(extents.size(), (outSize - kHead) / kExtent);
  auto* answer = static_cast<RETRIEVAL_POINTERS_BUFFER*>(out);
  answer->ExtentCount = static_cast<DWORD>(fits);
  answer->StartingVcn.QuadPart = start;
  for (size_t i = 0; i < fits; ++i) {
    answer->Extents[i].NextVcn.QuadPart = extents[i].first;
    answer->Extents[i].Lcn.QuadPart = extents[i].second;
  }
  if (returned) *returned = static_cast<DWORD>(kHead + fits * sizeof(RETRIEVAL_POINTERS_BUFFER::Extents[0]));
  return fits == extents.size() ? TRUE : FailWith(ERROR_MORE_DATA);
}

}  // namespace

BOOL FileControl(int fd, DWORD code, LPVOID in, DWORD inSize, LPVOID out, DWORD outSize, DWORD* returned) {
  if (code == FSCTL_GET_RETRIEVAL_POINTERS) return RetrievalPointers(fd, in, inSize, out, outSize, returned);
  return FailWith(ERROR_INVALID_FUNCTION);
}

BOOL VolumeControl(DeviceObject& volume, DWORD code, LPVOID in, DWORD inSize, LPVOID out, DWORD outSize,
                   DWORD* returned) {
  switch (code) {
    case FSCTL_LOCK_VOLUME: return Lock(volume);
    case FSCTL_UNLOCK_VOLUME:
      if (!volume.Lock) return FailWith(ERROR_NOT_LOCKED);
      volume.Lock.reset();
      return TRUE;
    case FSCTL_DISMOUNT_VOLUME: return Dismount(volume);
    // A device node reaches every sector of the volume, past its file system's end too.
    case FSCTL_ALLOW_EXTENDED_DASD_IO: return volume.Letter == '\0' ? FailWith(ERROR_INVALID_FUNCTION) : TRUE;
    case FSCTL_GET_NTFS_VOLUME_DATA: return NtfsData(volume, out, outSize, returned);
    case FSCTL_GET_VOLUME_BITMAP: return Bitmap(volume, in, inSize, out, outSize, returned);
    default: return FailWith(ERROR_INVALID_FUNCTION);
  }
}

}  // namespace win
