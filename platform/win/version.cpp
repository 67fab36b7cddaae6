#include "platform/win/version.h"

#include <unistd.h>

#include <cstdlib>
#include <string>

namespace {

DWORD PlatformId() {
  const char* text = std::getenv("ZORVANE_PLATFORM_ID");
  if (!text || !*text) return VER_PLATFORM_WIN32_NT;
  char* end = nullptr;
  // With "1x" parsing stops at the x, so *end is not zero and the whole text is rejected.
  const unsigned long value = std::strtoul(text, &end, 10);
  // A value that is no number leaves the real answer in place.
  return (*end == '\0') ? static_cast<DWORD>(value) : VER_PLATFORM_WIN32_NT;
}

}  // namespace

BOOL GetVersionExW(OSVERSIONINFOW* info) {
  if (!info || info->dwOSVersionInfoSize != sizeof(OSVERSIONINFOW)) return win::FailWith(ERROR_INVALID_PARAMETER);
  info->dwMajorVersion = 6;
  info->dwMinorVersion = 2;
  info->dwBuildNumber = 9200;
  info->dwPlatformId = PlatformId();
  info->szCSDVersion[0] = 0;
  return TRUE;
}

BOOL IsUserAnAdmin() { return ::geteuid() == 0; }
