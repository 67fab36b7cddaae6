// The file-system controls on a volume handle ("\\.\X:"): lock, dismount (the device's cache
// dropped with the file system) and unlock the volume, let the handle reach every sector, read
// NTFS's layout and its cluster bitmap. Declared with the names and layouts Windows gives them
// (x86-64); DeviceIoControl hands them here.
#pragma once

#include <cstddef>

#include "platform/win/wintypes.h"

inline constexpr DWORD FILE_DEVICE_FILE_SYSTEM = 0x00000009;
inline constexpr DWORD FSCTL_LOCK_VOLUME = 0x00090018;
inline constexpr DWORD FSCTL_UNLOCK_VOLUME = 0x0009001C;
inline constexpr DWORD FSCTL_DISMOUNT_VOLUME = 0x00090020;
inline constexpr DWORD FSCTL_GET_NTFS_VOLUME_DATA = 0x00090064;
inline constexpr DWORD FSCTL_GET_VOLUME_BITMAP = 0x0009006F;
inline constexpr DWORD FSCTL_ALLOW_EXTENDED_DASD_IO = 0x00090083;

struct NTFS_VOLUME_DATA_BUFFER {
  LARGE_INTEGER VolumeSerialNumber;
  LARGE_INTEGER NumberSectors;
  LARGE_INTEGER TotalClusters;
  LARGE_INTEGER FreeClusters;
  LARGE_INTEGER TotalReserved;
  DWORD BytesPerSector;
  DWORD BytesPerCluster;
  DWORD BytesPerFileRecordSegment;
  DWORD ClustersPerFileRecordSegment;
  LARGE_INTEGER MftValidDataLength;
  LARGE_INTEGER MftStartLcn;
  LARGE_INTEGER Mft2StartLcn;
  LARGE_INTEGER MftZoneStart;
  LARGE_INTEGER MftZoneEnd;
};

struct STARTING_LCN_INPUT_BUFFER {
  LARGE_INTEGER StartingLcn;
};

struct VOLUME_BITMAP_BUFFER {
  LARGE_INTEGER StartingLcn;
  LARGE_INTEGER BitmapSize;  // clusters from StartingLcn to the volume's end
  BYTE Buffer[1];            // one bit a cluster, set for a cluster in use
};

static_assert(sizeof(NTFS_VOLUME_DATA_BUFFER) == 96 && offsetof(NTFS_VOLUME_DATA_BUFFER, MftValidDataLength) == 56);
static_assert(offsetof(VOLUME_BITMAP_BUFFER, Buffer) == 16);

namespace win {

class DeviceObject;

// The controls above on a volume handle. FALSE with the last error set; FSCTL_GET_VOLUME_BITMAP
// answers ERROR_MORE_DATA, with the buffer filled as far as it goes, when the rest did not fit.
BOOL VolumeControl(DeviceObject& volume, DWORD code, LPVOID in, DWORD inSize, LPVOID out, DWORD outSize,
                   DWORD* returned);

}  // namespace win
