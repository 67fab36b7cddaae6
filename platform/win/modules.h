// Loading libraries at run time.
#pragma once

#include "platform/win/wintypes.h"

// Finds a library by file name: a name with a folder part is loaded from there; a bare name is
// looked for in the program's folder (as given, then under its Linux name, "x.dll" -> "x.so"),
// then by the system's library search, then in the system folders (ZORVANE_SYSTEM_LIBRARY_DIRS,
// a colon-separated list, standing in for the default "/usr/lib/p7zip"). Loads are counted.
HMODULE LoadLibraryW(LPCWSTR fileName);
FARPROC GetProcAddress(HMODULE module, LPCSTR procName);
BOOL FreeLibrary(HMODULE module);
