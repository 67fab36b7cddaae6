// Volume and storage queries: drive letters in use, the storage property query, error mode,
// volume information and free space. Declared with C linkage, as Windows declares them.
#pragma once

#include <cstddef>

#include "platform/win/wintypes.h"

// Error modes: which system error boxes a process asks to be spared.
inline constexpr UINT SEM_FAILCRITICALERRORS = 0x0001;
inline constexpr UINT SEM_NOGPFAULTERRORBOX = 0x0002;
inline constexpr UINT SEM_NOALIGNMENTFAULTEXCEPT = 0x0004;
inline constexpr UINT SEM_NOOPENFILEERRORBOX = 0x8000;

// Device control: the storage property query.
inline constexpr DWORD IOCTL_STORAGE_QUERY_PROPERTY = 0x002D1400;

enum STORAGE_PROPERTY_ID { StorageDeviceProperty = 0, StorageAdapterProperty = 1 };
enum STORAGE_QUERY_TYPE { PropertyStandardQuery = 0, PropertyExistsQuery = 1 };

struct STORAGE_PROPERTY_QUERY {
  STORAGE_PROPERTY_ID PropertyId;
  STORAGE_QUERY_TYPE QueryType;
  BYTE AdditionalParameters[1];
};

enum STORAGE_BUS_TYPE {
  BusTypeUnknown = 0,
  BusTypeScsi = 1,
  BusTypeAtapi = 2,
  BusTypeAta = 3,
  BusType1394 = 4,
  BusTypeSsa = 5,
  BusTypeFibre = 6,
  BusTypeUsb = 7,
  BusTypeRAID = 8,
  BusTypeiScsi = 9,
  BusTypeSas = 10,
  BusTypeSata = 11,
  BusTypeSd = 12,
  BusTypeMmc = 13,
  BusTypeVirtual = 14,
  BusTypeFileBackedVirtual = 15,
  BusTypeSpaces = 16,
  BusTypeNvme = 17,
};

struct STORAGE_DEVICE_DESCRIPTOR {
  DWORD Version;
  DWORD Size;
  BYTE DeviceType;
  BYTE DeviceTypeModifier;
  BOOLEAN RemovableMedia;
  BOOLEAN CommandQueueing;
  DWORD VendorIdOffset;
  DWORD ProductIdOffset;
  DWORD ProductRevisionOffset;
  DWORD SerialNumberOffset;
  STORAGE_BUS_TYPE BusType;
  DWORD RawPropertiesLength;
  BYTE RawDeviceProperties[1];
};
static_assert(sizeof(STORAGE_PROPERTY_QUERY) == 12);
static_assert(offsetof(STORAGE_DEVICE_DESCRIPTOR, BusType) == 28);
static_assert(sizeof(STORAGE_DEVICE_DESCRIPTOR) == 40);

// File-system flags that GetVolumeInformationW reports.
inline constexpr DWORD FILE_CASE_SENSITIVE_SEARCH = 0x00000001;
inline constexpr DWORD FILE_CASE_PRESERVED_NAMES = 0x00000002;
inline constexpr DWORD FILE_UNICODE_ON_DISK = 0x00000004;
inline constexpr DWORD FILE_PERSISTENT_ACLS = 0x00000008;
inline constexpr DWORD FILE_FILE_COMPRESSION = 0x00000010;
inline constexpr DWORD FILE_SUPPORTS_SPARSE_FILES = 0x00000040;
inline constexpr DWORD FILE_SUPPORTS_REPARSE_POINTS = 0x00000080;
inline constexpr DWORD FILE_SUPPORTS_OBJECT_IDS = 0x00010000;
inline constexpr DWORD FILE_NAMED_STREAMS = 0x00040000;
inline constexpr DWORD FILE_READ_ONLY_VOLUME = 0x00080000;
inline constexpr DWORD FILE_SUPPORTS_HARD_LINKS = 0x00400000;

extern "C" {

// Bit 0 for A: ... bit 25 for Z:.
DWORD GetLogicalDrives();
// Sets the process-wide error mode; answers the previous one.
UINT SetErrorMode(UINT mode);
UINT GetErrorMode();
// IOCTL_STORAGE_QUERY_PROPERTY on a handle from CreateFileW("\\.\X:"), and the disk controls of
// disks.h on such a handle or one of "\\.\PhysicalDriveN".
BOOL DeviceIoControl(HANDLE device, DWORD ioControlCode, LPVOID inBuffer, DWORD inBufferSize, LPVOID outBuffer,
                     DWORD outBufferSize, DWORD* bytesReturned, LPOVERLAPPED overlapped);
// rootPathName is "X:\". Buffer sizes are in characters, the terminating zero included.
BOOL GetVolumeInformationW(LPCWSTR rootPathName, LPWSTR volumeNameBuffer, DWORD volumeNameSize,
                           DWORD* volumeSerialNumber, DWORD* maximumComponentLength, DWORD* fileSystemFlags,
                           LPWSTR fileSystemNameBuffer, DWORD fileSystemNameSize);
// Sizes of the file system that holds directoryName ("X:\" or a folder below it).
BOOL GetDiskFreeSpaceExW(LPCWSTR directoryName, ULARGE_INTEGER* freeBytesAvailableToCaller,
                         ULARGE_INTEGER* totalNumberOfBytes, ULARGE_INTEGER* totalNumberOfFreeBytes);

// The cluster layout of the file system that holds rootPathName ("X:\"): sectors per cluster,
// bytes per sector, free and total clusters.
BOOL GetDiskFreeSpaceW(LPCWSTR rootPathName, DWORD* sectorsPerCluster, DWORD* bytesPerSector,
                       DWORD* numberOfFreeClusters, DWORD* totalNumberOfClusters);
// The root of the volume that holds fileName: "X:\" for a file on a drive, whichever way the
// path names it.
BOOL GetVolumePathNameW(LPCWSTR fileName, LPWSTR volumePathName, DWORD bufferLength);

}  // extern "C"
