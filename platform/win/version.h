// What the operating system says it is.
#pragma once

#include "platform/win/wintypes.h"

inline constexpr DWORD VER_PLATFORM_WIN32s = 0;
inline constexpr DWORD VER_PLATFORM_WIN32_WINDOWS = 1;
inline constexpr DWORD VER_PLATFORM_WIN32_NT = 2;

struct OSVERSIONINFOW {
  DWORD dwOSVersionInfoSize;  // the caller sets sizeof(OSVERSIONINFOW)
  DWORD dwMajorVersion;
  DWORD dwMinorVersion;
  DWORD dwBuildNumber;
  DWORD dwPlatformId;
  WCHAR szCSDVersion[128];
};

// Reports version 6.2 (build 9200), as Windows does for a program that names no later version,
// on the NT platform. ZORVANE_PLATFORM_ID, a decimal number, replaces the platform identifier, so
// tests can stand in a system that is not NT (1, VER_PLATFORM_WIN32_WINDOWS). Fails with
// ERROR_INVALID_PARAMETER when the size field is not set.
BOOL GetVersionExW(OSVERSIONINFOW* info);

// Whether the program runs with the rights to change drives (shell32's IsUserAnAdmin): on Linux,
// whether it runs as root.
BOOL IsUserAnAdmin();
