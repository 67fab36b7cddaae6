// Files, devices and the calls that move bytes through a handle.
#pragma once

#include <memory>
#include <string>

#include "platform/win/handles.h"
#include "platform/win/wintypes.h"

namespace win {

// A handle opened on "\\.\X:": the volume's device node.
class DeviceObject : public FdObject {
 public:
  DeviceObject(int fd, char letter, std::string node, DWORD access)
      : FdObject(fd), Letter(letter), Node(std::move(node)), Access(access) {}
  const char Letter;
  const std::string Node;
  const DWORD Access;
  // While FSCTL_LOCK_VOLUME holds the volume: an exclusive descriptor of its device.
  std::unique_ptr<FdObject> Lock;
};

// The open(2) flag CreateFileW's flags ask of a device node: O_DIRECT for FILE_FLAG_NO_BUFFERING.
int DirectFlag(DWORD flagsAndAttributes);

// FlushFileBuffers of a volume handle (volume_flush.cpp): the file systems mounted from it, its
// block cache and that of its disk, down to the device. Needs a handle opened for writing.
BOOL FlushVolume(const DeviceObject& volume);

}  // namespace win

// A hint that the file is read from start to end.
inline constexpr DWORD FILE_FLAG_SEQUENTIAL_SCAN = 0x08000000;

HANDLE CreateFileW(LPCWSTR fileName, DWORD desiredAccess, DWORD shareMode, LPSECURITY_ATTRIBUTES security,
                   DWORD creationDisposition, DWORD flagsAndAttributes, HANDLE templateFile);
BOOL ReadFile(HANDLE file, LPVOID buffer, DWORD bytesToRead, DWORD* bytesRead, LPOVERLAPPED overlapped);
BOOL WriteFile(HANDLE file, LPCVOID buffer, DWORD bytesToWrite, DWORD* bytesWritten, LPOVERLAPPED overlapped);
BOOL SetFilePointerEx(HANDLE file, LARGE_INTEGER distance, LARGE_INTEGER* newPosition, DWORD moveMethod);
BOOL GetFileSizeEx(HANDLE file, LARGE_INTEGER* size);
BOOL SetEndOfFile(HANDLE file);
BOOL FlushFileBuffers(HANDLE file);
BOOL CreateDirectoryW(LPCWSTR path, LPSECURITY_ATTRIBUTES security);
BOOL DeleteFileW(LPCWSTR path);

inline constexpr DWORD FILE_ATTRIBUTE_DIRECTORY = 0x10;
inline constexpr DWORD FILE_ATTRIBUTE_REPARSE_POINT = 0x400;
inline constexpr DWORD INVALID_FILE_ATTRIBUTES = 0xFFFFFFFFu;
// The attributes of the name itself: a symbolic link is a reparse point and is not followed.
DWORD GetFileAttributesW(LPCWSTR path);
