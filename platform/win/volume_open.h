// "\\.\X:": the volume's device node. Opening it for writing with no sharing is Windows' volume
// lock: it succeeds only while nothing else holds the volume, and then nothing else can.
#pragma once

#include <string>

#include "platform/win/wintypes.h"

namespace win {

// Opens the volume behind a letter as CreateFileW("\\.\X:") does: a DeviceObject handle.
// FILE_FLAG_NO_BUFFERING opens the node with O_DIRECT.
HANDLE OpenVolumeDevice(char letter, DWORD access, DWORD shareMode, DWORD flagsAndAttributes = 0);
// The lock behind opening "\\.\X:" for writing with no sharing, as a bare descriptor (open flags
// as for open(2)): -1 with the Windows error in *error while anything else holds the volume.
// node is the letter's device as the caller resolved it, so that what it checked is what it locks;
// the letter names the mount that may be undone for the lock.
int LockVolumeDevice(char letter, const std::string& node, int openFlags, DWORD* error);

}  // namespace win
