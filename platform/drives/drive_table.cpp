#include "platform/drives/drive_table.h"

#include <errno.h>
#include <limits.h>
#include <stdlib.h>
#include <sys/mount.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <mutex>
#include <set>

#include "platform/drives/drive_letter.h"
#include "platform/drives/letters_file.h"
#include "platform/drives/mount_on_demand.h"
#include "platform/drives/mounts.h"
#include "platform/drives/runtime_folder.h"
#include "platform/drives/sysfs.h"
#include "platform/drives/system_disk.h"
#include "platform/drives/own_setting.h"
#include "platform/drives/volume_scan.h"

namespace win::drives {
namespace {

constexpr const char* kRootName = "/";  // C: when the root file system has no block device

using sysfs::BaseName;


std::optional<std::string> ReadLink(const std::string& path) {
  char buf[PATH_MAX];
  const ssize_t n = readlink(path.c_str(), buf, sizeof buf - 1);
  if (n <= 0) return std::nullopt;
  return std::string(buf, static_cast<size_t>(n));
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
  const auto candidates = ScanVolumes(sysfs::Root());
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
  if (const auto dir = DosDevicesFolder()) {
    const std::string base = *dir + "/" + LowerLetter(letter) + ":";
    auto node = ReadLink(base + ":");
    if (!node && !ReadLink(base)) return std::nullopt;
    return Volume{letter, BaseName(node.value_or("")), node.value_or("")};
  }
  auto& t = TheTable();
  std::lock_guard guard(t.lock);
  for (const auto& v : t.present)
    if (v.letter == letter && (v.name == kRootName || StillAVolume(sysfs::Root(), v.name))) return v;
  for (auto& v : Discover(t))
    if (v.letter == letter) return v;
  return std::nullopt;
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

}  // namespace

uint32_t LogicalDriveMask() {
  uint32_t mask = 0;
  if (const auto dir = DosDevicesFolder()) {
    for (int i = 0; i < 26; ++i) {
      const std::string base = *dir + "/" + LowerLetter(char16_t(u'A' + i)) + ":";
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
  const auto dir = DosDevicesFolder();
  const auto link = dir ? ReadLink(*dir + "/" + LowerLetter(volume->letter) + ":") : std::nullopt;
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
  auto folder = MountVolume(volume->node, link.value_or(RuntimeFolder() + "/" + LowerLetter(volume->letter)),
                            MountAccess::kReadWrite, &lastMountError);
  if (folder) {
    auto& t = TheTable();
    std::lock_guard guard(t.lock);
    if (std::find(t.mountedHere.begin(), t.mountedHere.end(), *folder) == t.mountedHere.end())
      t.mountedHere.push_back(*folder);
  }
  return folder;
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
  const std::string overrideFolder = DosDevicesFolder().value_or("");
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
  const auto dir = DosDevicesFolder();
  if (!dir) return std::nullopt;
  return ReadLink(*dir + "/" + LowerLetter(letter) + ":").value_or("");
}

bool BindLetter(char letter, const std::string& name, const std::string& node) {
  if (!IsDriveLetter(static_cast<unsigned char>(letter))) {
    errno = EINVAL;
    return false;
  }
  letter = UpperLetter(letter);
  if (const auto dir = DosDevicesFolder()) {
    // The table is the folder of links: the letter's device link names the partition now.
    const std::string link = *dir + "/" + LowerLetter(letter) + "::";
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
  if (volume->node.empty()) return !DosDevicesFolder();  // C: standing for a root without a device
  return DeviceHoldsRunningSystem(mounts::BlockDevice(volume->node));
}

std::string LastMountError() { return lastMountError; }

}  // namespace win::drives
