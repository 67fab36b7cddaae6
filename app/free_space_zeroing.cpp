#include "app/free_space_zeroing.h"

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <memory>
#include <new>

#include "app/owned_handle.h"
#include "app/stick_layout.h"
#include "platform/rtl/sysutils.h"
#include "platform/rtl/translation.h"
#include "platform/win/disks.h"
#include "platform/win/windows.h"

namespace {

// Writes this large keep the device busy between two calls; aligned for unbuffered writes on
// sectors of up to 4096 bytes.
constexpr DWORD kChunkBytes = 8u << 20;
constexpr size_t kAlignment = 4096;
constexpr uint64_t kMiB = 1u << 20;

struct TByteRange {
  uint64_t Offset, Length;
};

// What the locked volume tells of itself.
struct TVolumeSpace {
  NTFS_VOLUME_DATA_BUFFER Ntfs{};
  std::vector<uint8_t> Bitmap;  // one bit a cluster, set for a cluster in use
  uint64_t Length = 0;          // bytes of the volume, its last sectors past the clusters included
};

bool BitSet(const std::vector<uint8_t>& bits, uint64_t index) {
  return index / 8 < bits.size() && ((bits[index / 8] >> (index % 8)) & 1);
}

// ERROR_SUCCESS, or why the volume's space cannot be read.
DWORD ReadSpace(HANDLE volume, TVolumeSpace& space) {
  DWORD returned = 0;
  if (!DeviceIoControl(volume, FSCTL_GET_NTFS_VOLUME_DATA, nullptr, 0, &space.Ntfs, sizeof space.Ntfs, &returned,
                       nullptr))
    return GetLastError();
  const uint64_t clusters = static_cast<uint64_t>(space.Ntfs.TotalClusters.QuadPart);
  constexpr size_t head = offsetof(VOLUME_BITMAP_BUFFER, Buffer);
  std::vector<BYTE> answer(head + (clusters + 7) / 8);
  STARTING_LCN_INPUT_BUFFER from{};
  if (!DeviceIoControl(volume, FSCTL_GET_VOLUME_BITMAP, &from, sizeof from, answer.data(),
                       static_cast<DWORD>(answer.size()), &returned, nullptr))
    return GetLastError();
  space.Bitmap.assign(answer.begin() + head, answer.end());
  GET_LENGTH_INFORMATION length{};
  if (!DeviceIoControl(volume, IOCTL_DISK_GET_LENGTH_INFO, nullptr, 0, &length, sizeof length, &returned, nullptr))
    return GetLastError();
  space.Length = static_cast<uint64_t>(length.Length.QuadPart);
  return ERROR_SUCCESS;
}

// The byte ranges still to zero: the free clusters of the file table's zone, or of the whole
// volume and the sectors past its clusters but the backup boot sector; none zeroed already.
// Marks the clusters it takes in Zeroed.
std::vector<TByteRange> RangesToZero(const TVolumeSpace& space, bool zoneOnly, std::vector<uint8_t>& zeroed) {
  const NTFS_VOLUME_DATA_BUFFER& ntfs = space.Ntfs;
  const uint64_t clusters = static_cast<uint64_t>(ntfs.TotalClusters.QuadPart);
  const uint64_t clusterBytes = ntfs.BytesPerCluster;
  zeroed.resize((clusters + 7) / 8);
  const uint64_t first = zoneOnly ? std::min<uint64_t>(ntfs.MftZoneStart.QuadPart, clusters) : 0;
  const uint64_t end = zoneOnly ? std::min<uint64_t>(ntfs.MftZoneEnd.QuadPart, clusters) : clusters;
  std::vector<TByteRange> ranges;
  for (uint64_t c = first; c < end; ++c) {
    if (BitSet(space.Bitmap, c) || BitSet(zeroed, c)) continue;
    zeroed[c / 8] |= static_cast<uint8_t>(1u << (c % 8));
    if (!ranges.empty() && ranges.back().Offset + ranges.back().Length == c * clusterBytes)
      ranges.back().Length += clusterBytes;
    else
      ranges.push_back({c * clusterBytes, clusterBytes});
  }
  if (!zoneOnly) {
    const uint64_t clustersEnd = clusters * clusterBytes;
    const uint64_t backup = static_cast<uint64_t>(ntfs.NumberSectors.QuadPart) * ntfs.BytesPerSector;
    if (backup > clustersEnd) ranges.push_back({clustersEnd, backup - clustersEnd});
    const uint64_t afterBackup = std::max(clustersEnd, backup + ntfs.BytesPerSector);
    if (space.Length > afterBackup) ranges.push_back({afterBackup, space.Length - afterBackup});
  }
  return ranges;
}

struct TAlignedFree {
  void operator()(BYTE* p) const { ::operator delete(p, std::align_val_t(kAlignment)); }
};

// Writes zeros over the ranges, reporting the bytes done, until done or a stop is asked for.
// ERROR_SUCCESS, or the error of the write that failed.
DWORD WriteZeros(HANDLE volume, const std::vector<TByteRange>& ranges, TStepReport& report) {
  const std::unique_ptr<BYTE, TAlignedFree> zeros(
      static_cast<BYTE*>(::operator new(kChunkBytes, std::align_val_t(kAlignment))));
  std::memset(zeros.get(), 0, kChunkBytes);
  uint64_t done = 0;
  for (const TByteRange& range : ranges) {
    for (uint64_t at = range.Offset, end = range.Offset + range.Length; at < end;) {
      if (report.StopAsked()) return ERROR_SUCCESS;
      const DWORD size = static_cast<DWORD>(std::min<uint64_t>(kChunkBytes, end - at));
      LARGE_INTEGER position{};
      position.QuadPart = static_cast<LONGLONG>(at);
      DWORD written = 0;
      if (!SetFilePointerEx(volume, position, nullptr, FILE_BEGIN) ||
          !WriteFile(volume, zeros.get(), size, &written, nullptr))
        return GetLastError();
      if (written != size) return ERROR_DISK_FULL;
      at += size;
      done += size;
      report.Done(done);
    }
  }
  return ERROR_SUCCESS;
}

}  // namespace

bool TFreeSpaceZeroing::ZeroFileTableZone(TStepReport& Report) { return Zero(Report, true); }

bool TFreeSpaceZeroing::ZeroFreeSpace(TStepReport& Report) { return Zero(Report, false); }

bool TFreeSpaceZeroing::Zero(TStepReport& Report, bool ZoneOnly) {
  const String step =
      rtl::WithArgs(ZoneOnly ? rtl::Translated("free_space_zeroing", "Zeroing the space %1 keeps for its file table")
                             : rtl::Translated("free_space_zeroing", "Zeroing the free space of %1"),
                    {FDrvName});
  // What failed, with the system's words for why.
  const auto fail = [&](const String& what, DWORD error) {
    Report.Failed(FDrvName, step, rtl::WithArgs(what, {rtl::SysErrorMessage(error)}));
    return false;
  };
  const String device = u"\\\\.\\" + FDrvName;
  const OwnedHandle volume(CreateFileW(device.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                       nullptr, OPEN_EXISTING, FILE_FLAG_NO_BUFFERING, nullptr));
  if (!volume.Valid())
    return fail(rtl::Translated("free_space_zeroing", "the volume cannot be opened: %1"), GetLastError());
  DWORD returned = 0;
  if (!DeviceIoControl(volume.Get(), FSCTL_LOCK_VOLUME, nullptr, 0, nullptr, 0, &returned, nullptr))
    return fail(rtl::Translated("free_space_zeroing", "the volume cannot be locked (is a file on it open?): %1"),
                GetLastError());
  TVolumeSpace space;
  if (const DWORD error = ReadSpace(volume.Get(), space))
    return fail(rtl::Translated("free_space_zeroing", "its free clusters cannot be read: %1"), error);
  // Nothing may stay cached for the file system, or come back from it, over the zeros.
  if (!DeviceIoControl(volume.Get(), FSCTL_DISMOUNT_VOLUME, nullptr, 0, nullptr, 0, &returned, nullptr) ||
      !DeviceIoControl(volume.Get(), FSCTL_ALLOW_EXTENDED_DASD_IO, nullptr, 0, nullptr, 0, &returned, nullptr))
    return fail(rtl::Translated("free_space_zeroing", "the volume cannot be dismounted: %1"), GetLastError());

  std::vector<uint8_t> zeroed = FZeroed;
  const std::vector<TByteRange> ranges = RangesToZero(space, ZoneOnly, zeroed);
  uint64_t total = 0;
  for (const TByteRange& range : ranges) total += range.Length;
  const String line =
      ZoneOnly ? rtl::Translated("free_space_zeroing", "Writing zeros over the space USB Drive %1 keeps for its file table (%2 MB)")
               : rtl::Translated("free_space_zeroing", "Writing zeros over the free space of USB Drive %1 (%2 MB)");
  Report.Line(rtl::WithArgs(line, {FDrvName, rtl::IntToStr(total / kMiB)}));
  Report.Phase(step, total);
  DWORD error = ERROR_SUCCESS;
  Report.RunAside([&] { error = WriteZeros(volume.Get(), ranges, Report); });
  if (Report.StopAsked()) return false;
  if (error != ERROR_SUCCESS)
    return fail(rtl::Translated("free_space_zeroing", "writing zeros failed: %1"), error);
  if (!FlushFileBuffers(volume.Get()))
    return fail(rtl::Translated("free_space_zeroing", "the zeros could not be flushed to the device: %1"),
                GetLastError());
  FZeroed = std::move(zeroed);
  return true;
}
