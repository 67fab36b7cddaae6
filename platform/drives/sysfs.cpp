/*
 * Turns sysfs attributes and paths into numbers, device nodes and folders. Attribute values come
 * from one short read, and a failed read ends as an empty string or 0, so callers test the value
 * itself.
 */
#include "platform/drives/sysfs.h"

#include <fcntl.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>

#include "platform/drives/own_setting.h"
#include "platform/drives/posix.h"
#include "platform/drives/unique_fd.h"

namespace win::sysfs {

std::string Root() { return drives::OwnPathSetting("ZORVANE_SYSFS").value_or("/sys"); }

std::string FirstLine(const std::string& path) {
  const UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd) return {};
  char buf[256];
  // A single read of at most 256 bytes; a longer line is cut there.
  const ssize_t n = ::read(fd.get(), buf, sizeof buf);
  if (n <= 0) return {};
  std::string text(buf, static_cast<size_t>(n));
  const size_t nl = text.find('\n');
  return nl == std::string::npos ? text : text.substr(0, nl);
}

// Parsing stops at the first character that is no digit, and an unreadable file gives the same 0
// as a real zero.
uint64_t NumberIn(const std::string& path) { return std::strtoull(FirstLine(path).c_str(), nullptr, 10); }

bool Exists(const std::string& path) { return ::access(path.c_str(), F_OK) == 0; }

std::string BaseName(const std::string& path) {
  const size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::string DirName(const std::string& path) {
  const size_t slash = path.rfind('/');
  return slash == std::string::npos || slash == 0 ? "/" : path.substr(0, slash);
}

dev_t ParseDevNumber(const std::string& text) {
  unsigned major = 0, minor = 0;
  if (std::sscanf(text.c_str(), "%u:%u", &major, &minor) != 2) return 0;
  return makedev(major, minor);
}

dev_t DevNumberOf(const std::string& folder) { return ParseDevNumber(FirstLine(folder + "/dev")); }

std::string DeviceNodeOf(const std::string& folder) {
  // DEVNAME comes first because the kernel writes '!' in a folder name where the node has '/':
  // cciss!c0d0 is /dev/cciss/c0d0.
  std::ifstream uevent(folder + "/uevent");
  for (std::string line; std::getline(uevent, line);)
    if (line.rfind("DEVNAME=", 0) == 0) return "/dev/" + line.substr(8);
  return "/dev/" + BaseName(folder);
}

// Uses the literal /sys, not Root(), so the setting does not redirect this lookup.
std::optional<std::string> FolderOfDevice(dev_t device) {
  return posix::RealPath("/sys/dev/block/" + std::to_string(major(device)) + ":" + std::to_string(minor(device)));
}

}  // namespace win::sysfs
