#include "platform/win/drive_table.h"

#include <limits.h>
#include <unistd.h>

#include <cstdlib>

namespace win::drives {
namespace {

char Lower(char letter) { return (letter >= 'A' && letter <= 'Z') ? char(letter + 32) : letter; }

// The folder of links that stands in for the whole table, if set.
const char* OverrideFolder() {
  const char* dir = std::getenv("ZORVANE_DOSDEVICES");
  return (dir && *dir) ? dir : nullptr;
}

std::optional<std::string> ReadLink(const std::string& path) {
  char buf[PATH_MAX];
  const ssize_t n = readlink(path.c_str(), buf, sizeof buf - 1);
  if (n <= 0) return std::nullopt;
  return std::string(buf, static_cast<size_t>(n));
}

}  // namespace

uint32_t LogicalDriveMask() {
  uint32_t mask = 0;
  if (const char* dir = OverrideFolder()) {
    for (int i = 0; i < 26; ++i) {
      const std::string base = std::string(dir) + "/" + char('a' + i) + ":";
      if (ReadLink(base) || ReadLink(base + ":")) mask |= 1u << i;
    }
  }
  return mask;
}

std::optional<std::string> DeviceNode(char letter) {
  if (const char* dir = OverrideFolder()) return ReadLink(std::string(dir) + "/" + Lower(letter) + "::");
  return std::nullopt;
}

std::optional<std::string> MountFolder(char letter) {
  if (const char* dir = OverrideFolder()) return ReadLink(std::string(dir) + "/" + Lower(letter) + ":");
  return std::nullopt;
}

std::string SysfsRoot() {
  const char* root = std::getenv("ZORVANE_SYSFS");
  return (root && *root) ? root : "/sys";
}

}  // namespace win::drives
