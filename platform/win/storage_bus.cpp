#include "platform/win/storage_bus.h"

#include <limits.h>
#include <stdlib.h>
#include <unistd.h>

#include <cctype>
#include <fstream>
#include <vector>

#include "platform/drives/sysfs.h"
#include "platform/drives/posix.h"
#include "platform/win/volumes.h"

namespace win {
namespace {

// "usb3" for prefix "usb": the prefix and then digits only.
bool Numbered(const std::string& part, const std::string& prefix) {
  // At least one digit must follow: "usb3" passes, while "usb" and "usb3-1" do not.
  if (part.size() <= prefix.size() || part.compare(0, prefix.size(), prefix) != 0) return false;
  for (size_t i = prefix.size(); i < part.size(); ++i)
    if (!std::isdigit(static_cast<unsigned char>(part[i]))) return false;
  return true;
}

bool StartsWith(const std::string& s, const std::string& prefix) { return s.rfind(prefix, 0) == 0; }

// The first line of a file without surrounding blanks; a file that is missing or cannot be read
// gives an empty string, so callers need no check of their own.
std::string Trimmed(const std::string& path) {
  std::ifstream in(path);
  std::string text;
  std::getline(in, text);
  const size_t first = text.find_first_not_of(" \t");
  const size_t last = text.find_last_not_of(" \t\r\n");
  return first == std::string::npos ? std::string() : text.substr(first, last - first + 1);
}

// Resolved, or empty when the path does not exist.
std::string Resolved(const std::string& path) { return posix::RealPath(path).value_or(""); }

}  // namespace

uint32_t BusTypeOfPath(const std::string& devicePath, const std::string& mmcType) {
  const auto parts = posix::SplitNonEmpty(devicePath, '/');
  auto any = [&](auto pred) {
    for (const auto& p : parts)
      if (pred(p)) return true;
    return false;
  };
  // The outermost transport decides: a SATA or NVMe disk in a USB enclosure is a USB disk.
  if (any([](const std::string& p) { return Numbered(p, "usb"); })) return BusTypeUsb;
  if (any([](const std::string& p) { return Numbered(p, "fw"); })) return BusType1394;
  if (any([](const std::string& p) { return p == "nvme" || Numbered(p, "nvme"); })) return BusTypeNvme;
  if (any([](const std::string& p) { return Numbered(p, "mmc"); })) return mmcType == "MMC" ? BusTypeMmc : BusTypeSd;
  if (any([](const std::string& p) { return Numbered(p, "ata"); })) return BusTypeSata;
  if (any([](const std::string& p) { return StartsWith(p, "end_device-"); })) return BusTypeSas;
  if (any([](const std::string& p) { return StartsWith(p, "rport-"); })) return BusTypeFibre;
  if (any([](const std::string& p) { return Numbered(p, "session"); })) return BusTypeiScsi;
  if (any([](const std::string& p) { return Numbered(p, "virtio"); })) return BusTypeVirtual;
  if (any([](const std::string& p) { return Numbered(p, "host"); })) return BusTypeScsi;
  if (parts.size() >= 3 && parts[parts.size() - 3] == "virtual" && parts[parts.size() - 2] == "block") {
    const std::string& name = parts.back();
    if (Numbered(name, "loop")) return BusTypeFileBackedVirtual;
    if (Numbered(name, "md")) return BusTypeRAID;
    if (Numbered(name, "zram") || Numbered(name, "ram")) return BusTypeVirtual;
  }
  return BusTypeUnknown;
}

StorageFacts StorageFactsOf(const std::string& node) {
  StorageFacts facts;
  std::string name = Resolved(node);
  if (name.empty()) name = node;
  name = name.substr(name.rfind('/') + 1);
  const std::string root = Resolved(win::sysfs::Root());
  std::string path = Resolved(win::sysfs::Root() + "/class/block/" + name);
  if (root.empty() || path.empty() || path.compare(0, root.size(), root) != 0) return facts;
  // A partition's folder sits inside its disk's.
  if (access((path + "/partition").c_str(), F_OK) == 0) path = path.substr(0, path.rfind('/'));
  const std::string device = path + "/device";
  facts.busType = BusTypeOfPath(path.substr(root.size()), Trimmed(device + "/type"));
  facts.removable = Trimmed(path + "/removable") == "1";
  const std::string type = Trimmed(device + "/type");
  if (!type.empty() && std::isdigit(static_cast<unsigned char>(type[0]))) facts.deviceType = uint8_t(std::atoi(type.c_str()));
  facts.vendor = Trimmed(device + "/vendor");
  facts.product = Trimmed(device + "/model");
  facts.revision = Trimmed(device + "/rev");
  if (facts.revision.empty()) facts.revision = Trimmed(device + "/firmware_rev");
  facts.serial = Trimmed(device + "/serial");
  return facts;
}

}  // namespace win
