#include "platform/win/drive_table.h"

#include <dirent.h>
#include <fcntl.h>
#include <errno.h>
#include <limits.h>
#include <stdlib.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <set>

#include "platform/win/disks.h"
#include "platform/win/drive_letter.h"
#include "platform/win/fs_probe.h"
#include "platform/win/letters_file.h"
#include "platform/win/mounts.h"
#include "platform/win/posix.h"
#include "platform/win/unique_fd.h"
#include "platform/win/partition_type.h"

namespace win::drives {
namespace {

constexpr const char* kRootName = "/";  // C: when the root file system has no block device

using posix::RealPath;
using win::UniqueFd;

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

// The first line of a small file (sysfs attributes): plain reads, as this runs for every probe.
std::string FirstLine(const std::string& path) {
  const UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd) return {};
  char buf[256];
  const ssize_t n = ::read(fd.get(), buf, sizeof buf);
  if (n <= 0) return {};
  std::string text(buf, static_cast<size_t>(n));
  const size_t nl = text.find('\n');
  return nl == std::string::npos ? text : text.substr(0, nl);
}

bool Exists(const std::string& path) { return ::access(path.c_str(), F_OK) == 0; }

std::string BaseName(const std::string& path) {
  const size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::string DirName(const std::string& path) {
  const size_t slash = path.rfind('/');
  return slash == std::string::npos || slash == 0 ? "/" : path.substr(0, slash);
}

dev_t ParseDev(const std::string& text) {
  unsigned major = 0, minor = 0;
  if (std::sscanf(text.c_str(), "%u:%u", &major, &minor) != 2) return 0;
  return makedev(major, minor);
}

bool DirHasEntries(const std::string& path) {
  DIR* dir = opendir(path.c_str());
  if (!dir) return false;
  bool any = false;
  while (struct dirent* entry = readdir(dir)) {
    if (entry->d_name[0] != '.') {
      any = true;
      break;
    }
  }
  closedir(dir);
  return any;
}

// "sda2" < "sda10": digit runs compare as numbers.
bool NaturalLess(const std::string& a, const std::string& b) {
  size_t i = 0, j = 0;
  while (i < a.size() && j < b.size()) {
    if (std::isdigit(static_cast<unsigned char>(a[i])) && std::isdigit(static_cast<unsigned char>(b[j]))) {
      size_t ie = i, je = j;
      while (ie < a.size() && std::isdigit(static_cast<unsigned char>(a[ie]))) ++ie;
      while (je < b.size() && std::isdigit(static_cast<unsigned char>(b[je]))) ++je;
      const unsigned long long x = std::strtoull(a.substr(i, ie - i).c_str(), nullptr, 10);
      const unsigned long long y = std::strtoull(b.substr(j, je - j).c_str(), nullptr, 10);
      if (x != y) return x < y;
      i = ie;
      j = je;
    } else {
      if (a[i] != b[j]) return a[i] < b[j];
      ++i;
      ++j;
    }
  }
  return a.size() - i < b.size() - j;
}

// ---- the volumes sysfs shows ----

struct Candidate {
  std::string name;  // the name under class/block
  std::string node;  // /dev/...
  dev_t dev = 0;
  bool isVirtual = false;
};

std::string DeviceNodeOf(const std::string& sysFolder, const std::string& name) {
  std::string devname = name;
  std::ifstream uevent(sysFolder + "/uevent");
  for (std::string line; std::getline(uevent, line);)
    if (line.rfind("DEVNAME=", 0) == 0) devname = line.substr(8);
  return "/dev/" + devname;
}

std::vector<Candidate> ScanVolumes(const std::string& sysfs) {
  struct Entry {
    std::string name, path;
    bool partition;
  };
  std::vector<Entry> entries;
  std::set<std::string> partitioned;  // whole disks whose partitions are the volumes
  const std::string classDir = sysfs + "/class/block";
  if (DIR* dir = opendir(classDir.c_str())) {
    while (struct dirent* e = readdir(dir)) {
      if (e->d_name[0] == '.') continue;
      auto path = RealPath(classDir + "/" + e->d_name);
      if (!path) continue;
      const bool partition = Exists(*path + "/partition");
      if (partition) partitioned.insert(BaseName(DirName(*path)));
      entries.push_back({e->d_name, *path, partition});
    }
    closedir(dir);
  }
  // A live image written over a whole stick (ISO 9660 from its first sector) is one volume, the
  // whole device, whatever partition entries it carries for the firmware.
  std::set<std::string> images;
  for (const auto& e : entries)
    if (!e.partition && partitioned.count(e.name) && HoldsIsoImage(DeviceNodeOf(e.path, e.name))) images.insert(e.name);
  std::vector<Candidate> volumes;
  for (const auto& e : entries) {
    if (!e.partition && partitioned.count(e.name) && !images.count(e.name)) continue;
    if (e.partition && images.count(BaseName(DirName(e.path)))) continue;
    // No media (an unused loop device, an empty card reader): no volume.
    if (std::strtoull(FirstLine(e.path + "/size").c_str(), nullptr, 10) == 0) continue;
    // Taken over by device mapper or md: the volume is the device built on it.
    if (DirHasEntries(e.path + "/holders")) continue;
    // The firmware's partition beside a stick's volume: no drive of its own, as on Windows.
    if (e.partition && IsEfiSystemPartition(e.path)) continue;
    Candidate c;
    c.name = e.name;
    c.node = DeviceNodeOf(e.path, e.name);
    c.dev = ParseDev(FirstLine(e.path + "/dev"));
    c.isVirtual = e.path.find("/devices/virtual/") != std::string::npos;
    volumes.push_back(std::move(c));
  }
  std::sort(volumes.begin(), volumes.end(), [](const Candidate& a, const Candidate& b) {
    if (a.isVirtual != b.isVirtual) return !a.isVirtual;
    return NaturalLess(a.name, b.name);
  });
  return volumes;
}

// Whether a volume seen before is still one: present, with media, not taken over, not partitioned
// since. Cheaper than a whole scan, which a probe of each of 26 letters would otherwise repeat.
bool StillAVolume(const std::string& sysfs, const std::string& name) {
  const auto path = RealPath(sysfs + "/class/block/" + name);
  if (!path || std::strtoull(FirstLine(*path + "/size").c_str(), nullptr, 10) == 0) return false;
  if (DirHasEntries(*path + "/holders")) return false;
  if (Exists(*path + "/partition")) return !HoldsIsoImage(DeviceNodeOf(DirName(*path), BaseName(DirName(*path))));
  bool partitioned = false;
  if (DIR* dir = opendir(path->c_str())) {
    while (struct dirent* e = readdir(dir)) {
      if (std::strncmp(e->d_name, name.c_str(), name.size()) == 0 && Exists(*path + "/" + e->d_name + "/partition")) {
        partitioned = true;
        break;
      }
    }
    closedir(dir);
  }
  return !partitioned || HoldsIsoImage(DeviceNodeOf(*path, name));
}

// The device of a mount: its own number, or for FUSE mounts the node its source names.
dev_t MountDevice(const mounts::Mount& m) {
  if (major(m.dev) != 0) return m.dev;
  return mounts::BlockDevice(m.source);
}

dev_t RootDevice() {
  dev_t dev = 0;
  for (const auto& m : mounts::Read())
    if (m.point == "/") dev = MountDevice(m);  // the last one listed is the one in sight
  return dev;
}

bool IsSystemMountPoint(const std::string& point) {
  static const char* const kSystem[] = {"/", "/boot", "/boot/efi", "/efi", "/usr", "/var"};
  return std::any_of(std::begin(kSystem), std::end(kSystem), [&](const char* p) { return point == p; });
}

// ---- the table ----

struct Volume {
  char letter;
  std::string name;
  std::string node;  // empty for a root file system without a block device
};

// Where a letter's file system was mounted, and in which state of the mount table: while the
// table has not changed since, the answer still holds and no volume or mount needs looking at.
struct KnownMount {
  std::optional<mounts::Snapshot> table;
  std::string overrideFolder;  // the ZORVANE_DOSDEVICES folder it was read through, if any
  std::string folder;
};

struct Table {
  std::mutex lock;
  LetterMap letters;                     // volume name -> letter, never taken back
  std::vector<Volume> present;          // as the last scan found them
  std::vector<std::string> mountedHere;  // folders this process mounted
  KnownMount known[26];
  const pid_t owner = getpid();

  ~Table();
};

Table& TheTable() {
  static Table table;
  return table;
}

thread_local std::string lastMountError;

// The volumes present now, with their letters; gives letters to volumes seen for the first time.
std::vector<Volume> Discover(Table& t) {
  const auto candidates = ScanVolumes(SysfsRoot());
  const dev_t root = RootDevice();
  std::string rootName = kRootName;
  for (const auto& c : candidates)
    if (root != 0 && c.dev == root) rootName = c.name;
  // The family's letters first: a parent or child may have given some since we last looked.
  UpdateSharedLetters([&](LetterMap& shared) {
    std::set<char> used;
    for (const auto& [name, letter] : t.letters) used.insert(letter);
    for (const auto& [name, letter] : shared) {
      if (t.letters.count(name) || used.count(letter)) continue;
      t.letters[name] = letter;
      used.insert(letter);
    }
    if (!t.letters.count(rootName) && !used.count('C')) {
      t.letters[rootName] = 'C';
      used.insert('C');
    }
    for (const auto& c : candidates) {
      if (t.letters.count(c.name)) continue;
      char next = 'D';
      while (next <= 'Z' && used.count(next)) ++next;
      if (next > 'Z') break;
      t.letters[c.name] = next;
      used.insert(next);
    }
    shared = t.letters;
  });
  std::vector<Volume> present;
  if (rootName == kRootName) present.push_back({t.letters[rootName], rootName, ""});
  for (const auto& c : candidates)
    if (t.letters.count(c.name)) present.push_back({t.letters[c.name], c.name, c.node});
  t.present = present;
  return present;
}

std::optional<Volume> FindVolume(char letter) {
  if (!IsDriveLetter(static_cast<unsigned char>(letter))) return std::nullopt;
  letter = UpperLetter(letter);
  if (const char* dir = OverrideFolder()) {
    const std::string base = std::string(dir) + "/" + LowerLetter(letter) + ":";
    auto node = ReadLink(base + ":");
    if (!node && !ReadLink(base)) return std::nullopt;
    return Volume{letter, BaseName(node.value_or("")), node.value_or("")};
  }
  auto& t = TheTable();
  std::lock_guard guard(t.lock);
  for (const auto& v : t.present)
    if (v.letter == letter && (v.name == kRootName || StillAVolume(SysfsRoot(), v.name))) return v;
  for (auto& v : Discover(t))
    if (v.letter == letter) return v;
  return std::nullopt;
}

bool MakeFolder(const std::string& folder) {
  std::error_code ec;
  std::filesystem::create_directories(folder, ec);
  return std::filesystem::is_directory(folder, ec);
}

std::optional<std::string> MountedAt(dev_t rdev, const std::string& preferred) {
  std::optional<std::string> first;
  for (const auto& m : mounts::Read()) {
    if (m.root != "/" || !mounts::OnDevice(m, rdev)) continue;
    if (m.point == preferred) return m.point;
    if (!first) first = m.point;
  }
  return first;
}

bool KernelHas(const std::string& type) {
  std::ifstream in("/proc/filesystems");
  for (std::string line; std::getline(in, line);) {
    const size_t tab = line.rfind('\t');
    if ((tab == std::string::npos ? line : line.substr(tab + 1)) == type) return true;
  }
  return false;
}

// Mounts a formatted volume with the driver its file system needs.
std::optional<std::string> MountOnDemand(const std::string& node, dev_t rdev, const std::string& folder) {
  const auto fs = ProbeFileSystem(node);
  if (!fs) {
    lastMountError = node + ": " + (errno == EMEDIUMTYPE ? "no recognisable file system" : std::strerror(errno));
    return std::nullopt;
  }
  // Below our runtime folder, the mount folder is made by us and is no link: a link planted there
  // would send the mount (and every write to the drive) elsewhere.
  const std::string runtime = RuntimeFolder() + "/";
  const bool ours = folder.rfind(runtime, 0) == 0 && folder.find('/', runtime.size()) == std::string::npos;
  if (ours ? !MakePrivateFolder(folder) : !MakeFolder(folder)) {
    lastMountError = folder + ": cannot create the mount folder" + (ours ? " (something not ours is in its place)" : "");
    errno = EACCES;
    return std::nullopt;
  }
  std::vector<std::string> argv;
  if (fs->type == "ntfs") {
    argv = {"ntfs-3g", "-o", "big_writes", node, folder};  // 128 KiB writes: several times faster
  } else if (fs->type == "vfat") {
    // fusefat names itself as the source unless told: name the node so the mount can be found.
    argv = {"fusefat", "-o", "rw+,fsname=" + node, node, folder};
  } else if (fs->type == "exfat") {
    argv = {"mount.exfat-fuse", node, folder};
  } else if (!KernelHas(fs->type)) {
    lastMountError = node + ": no driver for the file system " + fs->type;
    errno = EMEDIUMTYPE;
    return std::nullopt;
  }
  std::string why;
  if (argv.empty()) {
    if (::mount(node.c_str(), folder.c_str(), fs->type.c_str(), 0, nullptr) != 0) why = std::strerror(errno);
  } else {
    const int status = mounts::RunTool(argv, &why);
    if (status != 0 && why.empty()) why = argv[0] + " ended with status " + std::to_string(status);
  }
  const auto point = MountedAt(rdev, folder);
  if (!point || *point != folder) {
    lastMountError = "cannot mount " + node + " (" + fs->type + ") on " + folder + (why.empty() ? "" : ": " + why);
    errno = EIO;
    return std::nullopt;
  }
  auto& t = TheTable();
  std::lock_guard guard(t.lock);
  if (std::find(t.mountedHere.begin(), t.mountedHere.end(), folder) == t.mountedHere.end())
    t.mountedHere.push_back(folder);
  return folder;
}

Table::~Table() {
  if (getpid() != owner) return;  // a forked child does not own our mounts
  const std::string runtime = RuntimeFolder();
  for (const auto& folder : mountedHere) {
    bool mounted = false;
    for (const auto& m : mounts::Read()) mounted |= (m.point == folder);
    // The program is ending: a volume still in use is detached rather than left behind.
    if (mounted && !mounts::UnmountPoint(folder)) umount2(folder.c_str(), MNT_DETACH);
    if (folder.rfind(runtime + "/", 0) == 0) rmdir(folder.c_str());
  }
  rmdir(runtime.c_str());
}

// The whole disk a block device belongs to, and the devices it is built on (LVM, md, crypt).
void DisksUnder(dev_t dev, std::set<dev_t>& disks, int depth = 0) {
  if (dev == 0 || depth > 8) return;
  const auto path = RealPath("/sys/dev/block/" + std::to_string(major(dev)) + ":" + std::to_string(minor(dev)));
  if (!path) {
    disks.insert(dev);
    return;
  }
  const bool partition = Exists(*path + "/partition");
  const std::string disk = partition ? DirName(*path) : *path;
  disks.insert(ParseDev(FirstLine(disk + "/dev")));
  disks.insert(dev);
  if (DIR* dir = opendir((*path + "/slaves").c_str())) {
    while (struct dirent* e = readdir(dir)) {
      if (e->d_name[0] == '.') continue;
      DisksUnder(ParseDev(FirstLine(*path + "/slaves/" + e->d_name + "/dev")), disks, depth + 1);
    }
    closedir(dir);
  }
}

}  // namespace

uint32_t LogicalDriveMask() {
  uint32_t mask = 0;
  if (const char* dir = OverrideFolder()) {
    for (int i = 0; i < 26; ++i) {
      const std::string base = std::string(dir) + "/" + LowerLetter(char16_t(u'A' + i)) + ":";
      if (ReadLink(base) || ReadLink(base + ":")) mask |= 1u << i;
    }
    return mask;
  }
  auto& t = TheTable();
  std::lock_guard guard(t.lock);
  for (const auto& v : Discover(t)) mask |= 1u << (v.letter - 'A');
  return mask;
}

std::optional<std::string> DeviceNode(char letter) {
  auto v = FindVolume(letter);
  if (!v || v->node.empty()) return std::nullopt;
  return v->node;
}

namespace {

std::optional<std::string> FindMountFolder(char letter) {
  const auto volume = FindVolume(letter);
  if (!volume) {
    errno = ENOENT;
    return std::nullopt;
  }
  const char* dir = OverrideFolder();
  const auto link = dir ? ReadLink(std::string(dir) + "/" + LowerLetter(volume->letter) + ":") : std::nullopt;
  if (volume->node.empty()) {
    if (dir && !link) errno = ENOENT;
    return dir ? link : std::optional<std::string>("/");
  }
  const dev_t rdev = mounts::BlockDevice(volume->node);
  if (rdev == 0) {
    // A link to something that is no block device: the folder is all there is.
    if (!link) errno = ENOENT;
    return link;
  }
  if (auto point = MountedAt(rdev, link.value_or(""))) return point;
  return MountOnDemand(volume->node, rdev, link.value_or(RuntimeFolder() + "/" + LowerLetter(volume->letter)));
}

}  // namespace

std::optional<std::string> MountFolder(char letter) {
  lastMountError.clear();
  if (!IsDriveLetter(static_cast<unsigned char>(letter))) {
    errno = ENOENT;
    return std::nullopt;
  }
  letter = UpperLetter(letter);
  // Every file call below "X:\" lands here: while the mount table is as it was when the folder
  // was found, the folder still holds (a mounted volume cannot leave), and is answered at once.
  const auto table = mounts::Read();
  const char* dir = OverrideFolder();
  const std::string overrideFolder = dir ? dir : "";
  auto& t = TheTable();
  {
    std::lock_guard guard(t.lock);
    const KnownMount& known = t.known[letter - 'A'];
    if (known.table && known.table->SameAs(table) && known.overrideFolder == overrideFolder) return known.folder;
  }
  auto folder = FindMountFolder(letter);
  // Kept only when nothing was mounted or unmounted meanwhile (a mount on demand is kept next time).
  if (folder && mounts::Read().SameAs(table)) {
    std::lock_guard guard(t.lock);
    t.known[letter - 'A'] = KnownMount{table, overrideFolder, *folder};
  }
  return folder;
}

bool Unmount(char letter) {
  const auto node = DeviceNode(letter);
  const dev_t rdev = node ? mounts::BlockDevice(*node) : 0;
  if (rdev == 0) return true;
  std::vector<mounts::Mount> onDevice;
  for (const auto& m : mounts::Read())
    if (mounts::OnDevice(m, rdev)) onDevice.push_back(m);
  for (const auto& m : onDevice) {
    if (IsSystemMountPoint(m.point)) {
      errno = EBUSY;
      return false;
    }
  }
  std::sort(onDevice.begin(), onDevice.end(), [](const mounts::Mount& a, const mounts::Mount& b) {
    return std::count(a.point.begin(), a.point.end(), '/') > std::count(b.point.begin(), b.point.end(), '/');
  });
  bool fuse = false;
  for (const auto& m : onDevice) {
    if (!mounts::UnmountPoint(m.point)) return false;
    fuse |= m.fsType.rfind("fuse", 0) == 0;
  }
  if (fuse && !mounts::WaitForRelease(rdev, 10000)) {
    errno = EBUSY;
    return false;
  }
  return true;
}

std::optional<std::string> LinkedFolder(char letter) {
  const char* dir = OverrideFolder();
  if (!dir) return std::nullopt;
  return ReadLink(std::string(dir) + "/" + LowerLetter(letter) + ":").value_or("");
}

bool BindLetter(char letter, const std::string& name, const std::string& node) {
  if (!IsDriveLetter(static_cast<unsigned char>(letter))) {
    errno = EINVAL;
    return false;
  }
  letter = UpperLetter(letter);
  if (const char* dir = OverrideFolder()) {
    // The table is the folder of links: the letter's device link names the partition now.
    const std::string link = std::string(dir) + "/" + LowerLetter(letter) + "::";
    const std::string temp = link + ".new";
    ::unlink(temp.c_str());
    if (::symlink(node.c_str(), temp.c_str()) != 0) return false;
    if (::rename(temp.c_str(), link.c_str()) != 0) {
      ::unlink(temp.c_str());
      return false;
    }
  } else {
    auto& t = TheTable();
    std::lock_guard guard(t.lock);
    const auto rebind = [&](LetterMap& letters) {
      for (auto it = letters.begin(); it != letters.end();) it = it->second == letter ? letters.erase(it) : std::next(it);
      letters[name] = letter;
    };
    rebind(t.letters);
    UpdateSharedLetters(rebind);
    t.present.clear();
  }
  auto& t = TheTable();
  std::lock_guard guard(t.lock);
  t.known[letter - 'A'] = KnownMount{};
  return true;
}

std::vector<std::string> MountsMadeHere() {
  auto& t = TheTable();
  std::lock_guard guard(t.lock);
  return t.mountedHere;
}

std::vector<std::string> MountPoints(const std::string& deviceNode) {
  std::vector<std::string> points;
  const dev_t rdev = mounts::BlockDevice(deviceNode);
  if (rdev == 0) return points;
  for (const auto& m : mounts::Read())
    if (mounts::OnDevice(m, rdev)) points.push_back(m.point);
  return points;
}

bool HoldsRunningSystem(char letter) {
  const auto volume = FindVolume(letter);
  if (!volume) return false;
  if (volume->node.empty()) return !OverrideFolder();  // C: standing for a root without a device
  return DeviceHoldsRunningSystem(mounts::BlockDevice(volume->node));
}

bool DeviceHoldsRunningSystem(dev_t rdev) {
  if (rdev == 0) return false;
  std::set<dev_t> system;
  for (const auto& m : mounts::Read())
    if (IsSystemMountPoint(m.point)) DisksUnder(MountDevice(m), system);
  std::set<dev_t> mine;
  DisksUnder(rdev, mine);
  return std::any_of(mine.begin(), mine.end(), [&](dev_t d) { return d != 0 && system.count(d); });
}

std::string SysfsRoot() {
  const char* root = std::getenv("ZORVANE_SYSFS");
  return (root && *root) ? root : "/sys";
}

std::string LastMountError() { return lastMountError; }

}  // namespace win::drives
