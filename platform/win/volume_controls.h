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
inline constexpr DWORD FSCTL_GET_RETRIEVAL_POINTERS = 0x00090073;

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

struct STARTING_VCN_INPUT_BUFFER {
  LARGE_INTEGER StartingVcn;
};

struct RETRIEVAL_POINTERS_BUFFER {
  DWORD ExtentCount;
  LARGE_INTEGER StartingVcn;  // the first extent's first cluster in the file
  struct {
    LARGE_INTEGER NextVcn;  // the file's cluster after the extent
    LARGE_INTEGER Lcn;      // the volume's cluster where it begins; -1 for a sparse extent
  } Extents[1];
};

static_assert(sizeof(NTFS_VOLUME_DATA_BUFFER) == 96 && offsetof(NTFS_VOLUME_DATA_BUFFER, MftValidDataLength) == 56);
static_assert(offsetof(VOLUME_BITMAP_BUFFER, Buffer) == 16);
static_assert(offsetof(RETRIEVAL_POINTERS_BUFFER, Extents) == 16 && sizeof(RETRIEVAL_POINTERS_BUFFER) == 32);

namespace win {

class DeviceObject;

// The controls above on a volume handle. FALSE with the last error set; FSCTL_GET_VOLUME_BITMAP
// answers ERROR_MORE_DATA, with the buffer filled as far as it goes, when the rest did not fit.
BOOL VolumeControl(DeviceObject& volume, DWORD code, LPVOID in, DWORD inSize, LPVOID out, DWORD outSize,
                   DWORD* returned);
// FSCTL_GET_RETRIEVAL_POINTERS on a handle of a file (fd) on an NTFS volume: where its data's
// clusters lie on the volume, from the cluster asked for on, read from the volume's file table.
// Clusters past the data's valid length are left out (they hold none of the file's bytes);
// ERROR_HANDLE_EOF for a file kept in its record (no clusters) or from its end on;
// ERROR_INVALID_FUNCTION on other file systems; ERROR_MORE_DATA, the buffer filled as far as it
// goes, when not all fit.
BOOL FileControl(int fd, DWORD code, LPVOID in, DWORD inSize, LPVOID out, DWORD outSize, DWORD* returned);

}  // namespace win
