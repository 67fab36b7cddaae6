// Whole disks: "\\.\PhysicalDriveN", the disk number of a volume, the disk's geometry and its
// partition table, the length of a volume or disk, a new MBR and a new layout, and a drive letter
// bound to a partition.
// Declared with the names and layouts Windows gives them (x86-64).
#pragma once

#include <cstddef>
#include <optional>
#include <string>

#include "platform/win/wintypes.h"

inline constexpr DWORD IOCTL_STORAGE_GET_DEVICE_NUMBER = 0x002D1080;
inline constexpr DWORD IOCTL_DISK_GET_DRIVE_GEOMETRY_EX = 0x000700A0;
inline constexpr DWORD IOCTL_DISK_GET_DRIVE_LAYOUT_EX = 0x00070050;
inline constexpr DWORD IOCTL_DISK_SET_DRIVE_LAYOUT_EX = 0x0007C054;
inline constexpr DWORD IOCTL_DISK_CREATE_DISK = 0x0007C058;
inline constexpr DWORD IOCTL_DISK_GET_LENGTH_INFO = 0x0007405C;

inline constexpr DWORD FILE_DEVICE_DISK = 0x00000007;

struct STORAGE_DEVICE_NUMBER {
  DWORD DeviceType;
  DWORD DeviceNumber;
  DWORD PartitionNumber;  // 0 for the whole disk
};

enum MEDIA_TYPE { Unknown = 0, RemovableMedia = 11, FixedMedia = 12 };

struct DISK_GEOMETRY {
  LARGE_INTEGER Cylinders;
  MEDIA_TYPE MediaType;
  DWORD TracksPerCylinder;
  DWORD SectorsPerTrack;
  DWORD BytesPerSector;
};

struct GET_LENGTH_INFORMATION {
  LARGE_INTEGER Length;  // of the disk or volume, in bytes
};

struct DISK_GEOMETRY_EX {
  DISK_GEOMETRY Geometry;
  LARGE_INTEGER DiskSize;
  BYTE Data[1];
};

enum PARTITION_STYLE { PARTITION_STYLE_MBR = 0, PARTITION_STYLE_GPT = 1, PARTITION_STYLE_RAW = 2 };

struct PARTITION_INFORMATION_MBR {
  BYTE PartitionType;
  BOOLEAN BootIndicator;
  BOOLEAN RecognizedPartition;
  DWORD HiddenSectors;
  GUID PartitionId;
};

struct PARTITION_INFORMATION_GPT {
  GUID PartitionType;
  GUID PartitionId;
  uint64_t Attributes;
  WCHAR Name[36];
};

struct PARTITION_INFORMATION_EX {
  PARTITION_STYLE PartitionStyle;
  LARGE_INTEGER StartingOffset;
  LARGE_INTEGER PartitionLength;
  DWORD PartitionNumber;
  BOOLEAN RewritePartition;
  BOOLEAN IsServicePartition;
  union {
    PARTITION_INFORMATION_MBR Mbr;
    PARTITION_INFORMATION_GPT Gpt;
  };
};

struct DRIVE_LAYOUT_INFORMATION_MBR {
  DWORD Signature;
  DWORD CheckSum;
};

struct DRIVE_LAYOUT_INFORMATION_GPT {
  GUID DiskId;
  LARGE_INTEGER StartingUsableOffset;
  LARGE_INTEGER UsableLength;
  DWORD MaxPartitionCount;
};

struct DRIVE_LAYOUT_INFORMATION_EX {
  DWORD PartitionStyle;
  DWORD PartitionCount;
  union {
    DRIVE_LAYOUT_INFORMATION_MBR Mbr;
    DRIVE_LAYOUT_INFORMATION_GPT Gpt;
  };
  PARTITION_INFORMATION_EX PartitionEntry[1];
};

struct CREATE_DISK_MBR {
  DWORD Signature;
};

struct CREATE_DISK_GPT {
  GUID DiskId;
  DWORD MaxPartitionCount;
};

struct CREATE_DISK {
  PARTITION_STYLE PartitionStyle;
  union {
    CREATE_DISK_MBR Mbr;
    CREATE_DISK_GPT Gpt;
  };
};

static_assert(sizeof(DISK_GEOMETRY) == 24 && offsetof(DISK_GEOMETRY_EX, DiskSize) == 24);
static_assert(sizeof(PARTITION_INFORMATION_EX) == 144 && offsetof(PARTITION_INFORMATION_EX, Mbr) == 32);
static_assert(offsetof(DRIVE_LAYOUT_INFORMATION_EX, PartitionEntry) == 48);
static_assert(sizeof(CREATE_DISK) == 24);

// The size of a layout with this many entries, as IOCTL_DISK_GET_DRIVE_LAYOUT_EX fills it.
inline constexpr DWORD DriveLayoutSize(DWORD entries) {
  return static_cast<DWORD>(offsetof(DRIVE_LAYOUT_INFORMATION_EX, PartitionEntry) +
                            entries * sizeof(PARTITION_INFORMATION_EX));
}

inline constexpr DWORD DDD_RAW_TARGET_PATH = 0x00000001;

extern "C" {
// Only DDD_RAW_TARGET_PATH with a target "\Device\HarddiskN\PartitionM": the letter (deviceName
// "X:") names that partition from now on, for this process and the tools it starts.
BOOL DefineDosDeviceW(DWORD flags, LPCWSTR deviceName, LPCWSTR targetPath);
}

namespace win {

class DeviceObject;

// "\\.\PhysicalDriveN": the number, when the path is one.
std::optional<DWORD> PhysicalDriveNumber(std::u16string_view path);
// Opens the whole disk with this number as CreateFileW does. Opened for writing with no write
// sharing, it is the disk's lock: every file system mounted from the disk is unmounted first;
// it fails with ERROR_SHARING_VIOLATION while one of them is in use or another program holds a
// volume of the disk open, and with ERROR_ACCESS_DENIED for the disk of the running system.
// FILE_FLAG_NO_BUFFERING opens the node with O_DIRECT.
HANDLE OpenPhysicalDrive(DWORD number, DWORD access, DWORD shareMode, DWORD flagsAndAttributes = 0);
// The disk controls above, on a volume or disk handle. FALSE with the last error set.
BOOL DiskControl(const DeviceObject& device, DWORD code, LPVOID in, DWORD inSize, LPVOID out, DWORD outSize,
                 DWORD* returned);

}  // namespace win
