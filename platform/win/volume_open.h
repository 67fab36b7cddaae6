// "\\.\X:": the volume's device node. Opening it for writing with no sharing is Windows' volume
// lock: it succeeds only while nothing else holds the volume, and then nothing else can.
#pragma once

#include "platform/win/wintypes.h"

namespace win {

// Opens the volume behind a letter as CreateFileW("\\.\X:") does: a DeviceObject handle.
HANDLE OpenVolumeDevice(char letter, DWORD access, DWORD shareMode);
// The lock behind opening "\\.\X:" for writing with no sharing, as a bare descriptor (open flags
// as for open(2)): -1 with the Windows error in *error while anything else holds the volume.
int LockVolumeDevice(char letter, int openFlags, DWORD* error);

}  // namespace win
