#include "tests/support/loop_volume.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <linux/blkpg.h>
#include <linux/loop.h>
#include <stdlib.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <stdexcept>
#include <thread>

namespace ztest {
namespace {

namespace fs = std::filesystem;

// Adds the text of errno unless it is 0. A caller whose failure is no system error has to clear
// errno first, or the message ends with the reason of some earlier call.
[[noreturn]] void Fail(const std::string& what) {
  throw std::runtime_error(what + (errno ? std::string(": ") + std::strerror(errno) : std::string()));
}

void WriteFile(const std::string& path, const std::string& text) {
  fs::create_directories(fs::path(path).parent_path());
  std::ofstream out(path);
  out << text;
  if (!out) throw std::runtime_error("cannot write " + path);
}

void Sleep(int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

// Follows symbolic links and answers 0 for a missing node or one that is no block device; callers
// treat 0 as no device.
dev_t RdevOf(const std::string& node) {
  struct stat st;
  return ::stat(node.c_str(), &st) == 0 && S_ISBLK(st.st_mode) ? st.st_rdev : 0;
}

// The mount points of a block device, deepest first, from the kernel's own table.
std::vector<std::string> MountPointsOf(const std::string& node) {
  const dev_t rdev = RdevOf(node);
  std::vector<std::string> points;
  std::ifstream in("/proc/self/mountinfo");
  for (std::string line; std::getline(in, line);) {
    std::istringstream f(line);
    std::string id, parent, majmin, root, point, field, type, source;
    f >> id >> parent >> majmin >> root >> point;
    // The number of optional fields before the "-" varies, so they are skipped up to it. In "... /
    // /mnt/x rw shared:5 - ext4 /dev/loop0" the type and the source are the two words after the
    // dash.
    while (f >> field && field != "-") {
    }
    f >> type >> source;
    unsigned ma = 0, mi = 0;
    std::sscanf(majmin.c_str(), "%u:%u", &ma, &mi);
    // A FUSE mount can show a device number of its own instead of the disk's, so the source is
    // compared as well. The check for a zero rdev keeps a missing node from matching by number.
    if ((rdev && makedev(ma, mi) == rdev) || source == node) points.push_back(point);
  }
  // A mount nested in another has the longer path, so sorting by length puts it before the one it
  // sits on.
  std::sort(points.begin(), points.end(), [](const std::string& a, const std::string& b) { return a.size() > b.size(); });
  return points;
}

// Looks through the open descriptors of all other processes for the block device. A process whose
// descriptors cannot be listed counts as not holding it, so false means that none was seen.
bool OtherProcessHolds(dev_t rdev) {
  // Processes come and go while we look: every step tolerates a vanished entry.
  const std::string self = std::to_string(getpid());
  std::error_code ec;
  for (auto proc = fs::directory_iterator("/proc", ec); !ec && proc != fs::directory_iterator(); proc.increment(ec)) {
    const std::string pid = proc->path().filename();
    if (pid.empty() || !std::isdigit(static_cast<unsigned char>(pid[0])) || pid == self) continue;
    std::error_code fdEc;
    for (auto fd = fs::directory_iterator(proc->path() / "fd", fdEc); !fdEc && fd != fs::directory_iterator();
         fd.increment(fdEc)) {
      struct stat st;
      if (::stat(fd->path().c_str(), &st) == 0 && S_ISBLK(st.st_mode) && st.st_rdev == rdev) return true;
    }
  }
  return false;
}

// One MBR partition entry from `start` (bytes) to the end of the image, in sectors of `sector` bytes.
void WriteMbr(const std::string& image, uint64_t size, uint64_t start, uint8_t type, uint32_t sector) {
  unsigned char mbr[512] = {};
  unsigned char* e = mbr + 446;
  const uint32_t first = static_cast<uint32_t>(start / sector), count = static_cast<uint32_t>(size / sector - first);
  e[0] = 0x80;
  e[1] = 0xFE, e[2] = 0xFF, e[3] = 0xFF;
  e[4] = type;
  e[5] = 0xFE, e[6] = 0xFF, e[7] = 0xFF;
  for (int i = 0; i < 4; ++i) e[8 + i] = static_cast<unsigned char>(first >> (8 * i));
  for (int i = 0; i < 4; ++i) e[12 + i] = static_cast<unsigned char>(count >> (8 * i));
  mbr[510] = 0x55, mbr[511] = 0xAA;
  const int fd = ::open(image.c_str(), O_WRONLY | O_CLOEXEC);
  if (fd < 0 || ::pwrite(fd, mbr, sizeof mbr, 0) != sizeof mbr) Fail("cannot write the partition table of " + image);
  ::close(fd);
}

// Binds an image to a loop device of the given logical sector size; answers 0, or -1 with errno
// (EBUSY: somebody else bound it).
int BindLoop(int loopFd, int imageFd, const std::string& imagePath, bool partScan, uint32_t sectorSize) {
  struct loop_config config;
  std::memset(&config, 0, sizeof config);
  config.fd = static_cast<__u32>(imageFd);
  config.block_size = sectorSize;
  config.info.lo_flags = LO_FLAGS_AUTOCLEAR | (partScan ? LO_FLAGS_PARTSCAN : 0);
  std::strncpy(reinterpret_cast<char*>(config.info.lo_file_name), imagePath.c_str(), LO_NAME_SIZE - 1);
  if (ioctl(loopFd, LOOP_CONFIGURE, &config) == 0) return 0;
  if (errno != EINVAL && errno != ENOTTY) return -1;
  // A kernel without LOOP_CONFIGURE: bind first, then set the flags.
  if (ioctl(loopFd, LOOP_SET_FD, imageFd) != 0) return -1;
  if (ioctl(loopFd, LOOP_SET_STATUS64, &config.info) != 0 ||
      (sectorSize != 512 && ioctl(loopFd, LOOP_SET_BLOCK_SIZE, static_cast<unsigned long>(sectorSize)) != 0)) {
    const int error = errno;
    ioctl(loopFd, LOOP_CLR_FD);
    errno = error;
    return -1;
  }
  return 0;
}

// BLKPG takes start and length in bytes, not sectors. For a deletion only the number matters, and
// RemovePartitions passes 0 for both.
int ChangePartition(int diskFd, int op, int number, long long start, long long length) {
  struct blkpg_partition part;
  std::memset(&part, 0, sizeof part);
  part.start = start;
  part.length = length;
  part.pno = number;
  struct blkpg_ioctl_arg arg;
  std::memset(&arg, 0, sizeof arg);
  arg.op = op;
  arg.datalen = sizeof part;
  arg.data = &part;
  return ioctl(diskFd, BLKPG, &arg);
}

// The numbers of the partitions the kernel lists for a disk.
std::vector<int> ListedPartitions(const std::string& diskName) {
  std::vector<int> numbers;
  std::error_code ec;
  for (auto entry = fs::directory_iterator("/sys/block/" + diskName, ec); !ec && entry != fs::directory_iterator();
       entry.increment(ec)) {
    const std::string number = FirstLine(entry->path() / "partition");
    if (!number.empty()) numbers.push_back(std::atoi(number.c_str()));
  }
  return numbers;
}

// Removes every partition the kernel lists for the disk. One still open (a driver letting go, a
// probe looking at it) is waited for; with strict, one that stays is an error.
void RemovePartitions(int diskFd, const std::string& diskName, bool strict) {
  // The list is read anew in each round, and only an empty list ends the wait successfully. A
  // deletion that reported success is thus confirmed by the kernel's own listing.
  for (int waited = 0;; waited += 10) {
    const std::vector<int> listed = ListedPartitions(diskName);
    if (listed.empty()) return;
    for (const int number : listed) {
      // ENXIO means that the partition has gone in the meantime and EBUSY that it is still open;
      // both are settled by a later round. Another error cannot be waited out, so it throws when
      // strict and gives up quietly otherwise.
      if (ChangePartition(diskFd, BLKPG_DEL_PARTITION, number, 0, 0) == 0 || errno == ENXIO || errno == EBUSY) continue;
      if (strict) Fail("cannot remove partition " + std::to_string(number) + " of /dev/" + diskName);
      return;
    }
    if (waited >= 10000) {
      if (!strict) return;
      errno = EBUSY;
      Fail("cannot remove the partitions of /dev/" + diskName);
    }
    Sleep(10);
  }
}

// Waits until the node exists and is the block device sysfs lists under that name.
void WaitForNode(const std::string& node, const std::string& sysfsDir) {
  // Comparing device numbers, and not just checking that the node exists, rejects a stale node
  // left from an earlier device of the same name. The wait ends after about 5 s.
  for (int waited = 0;; waited += 10) {
    unsigned major = 0, minor = 0;
    if (std::sscanf(FirstLine(sysfsDir + "/dev").c_str(), "%u:%u", &major, &minor) == 2 &&
        RdevOf(node) == makedev(major, minor))
      return;
    if (waited >= 5000) {
      // The timeout is no system error, so what the last lookup left in errno must not appear in
      // the message.
      errno = 0;
      Fail("no device node " + node);
    }
    Sleep(10);
  }
}

}  // namespace

LoopVolume::LoopVolume(uint64_t size, const std::string& fsType, const std::string& label)
    : LoopVolume(LoopVolumeOptions{size, fsType, label, false}) {}

LoopVolume::LoopVolume(const LoopVolumeOptions& options) : dir_("zorvane-loop"), fsType_(options.fsType) {
  image_ = (options.imageFolder.empty() ? dir_.Path() : options.imageFolder) + "/volume.img";
  mountDir_ = dir_.Path() + "/mnt";
  fs::create_directories(mountDir_);
  {
    const int fd = ::open(image_.c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0644);
    if (fd < 0 || ::ftruncate(fd, static_cast<off_t>(options.size)) != 0) Fail("cannot create " + image_);
    ::close(fd);
  }
  const uint64_t bootSize = options.partitioned ? options.bootPartitionSize : 0;
  const uint64_t volumeEnd = options.size - bootSize;
  const uint32_t sector = options.sectorSize;
  sectorSize_ = sector;
  const uint8_t type = options.fsType.rfind("fat", 0) == 0 ? 0x0C : 0x07;
  // The volume and the boot partition, written by sfdisk in the sectors of the device it is given.
  auto writeTable = [&](const std::string& target) {
    char script[256];
    std::snprintf(script, sizeof script, "label: dos\nstart=%llu, size=%llu, type=%x, bootable\nstart=%llu, size=%llu, type=ef\n",
                  static_cast<unsigned long long>(options.partitionStart / sector),
                  static_cast<unsigned long long>((volumeEnd - options.partitionStart) / sector), type,
                  static_cast<unsigned long long>(volumeEnd / sector), static_cast<unsigned long long>(bootSize / sector));
    std::string out;
    if (Run("printf '" + std::string(script) + "' | sfdisk -q --no-reread --no-tell-kernel " + Quote(target), &out) != 0)
      Fail("sfdisk failed on " + target + ": " + out);
  };
  if (options.partitioned) {
    if (bootSize == 0) WriteMbr(image_, options.size, options.partitionStart, type, sector);
    else if (sector == 512) writeTable(image_);  // sfdisk counts an image file in 512-byte sectors
  }
  try {
    Attach(options.partitioned);
    if (options.partitioned && bootSize != 0 && sector != 512) writeTable(disk_);
    device_ = options.partitioned ? disk_ + "p1" : disk_;
    if (options.partitioned) {
      // Declared by hand, as partx -a would: the kernel's own scan may not read an MBR.
      const long long start = static_cast<long long>(options.partitionStart);
      if (ChangePartition(loopFd_, BLKPG_ADD_PARTITION, 1, start, static_cast<long long>(volumeEnd) - start) != 0)
        Fail("cannot add the partition of " + disk_);
      if (bootSize != 0) {
        bootPartition_ = disk_ + "p2";
        if (ChangePartition(loopFd_, BLKPG_ADD_PARTITION, 2, static_cast<long long>(volumeEnd),
                            static_cast<long long>(bootSize)) != 0)
          Fail("cannot add the boot partition of " + disk_);
        WaitForNode(bootPartition_, "/sys/block/" + DiskName() + "/" + DiskName() + "p2");
      }
    }
    size_ = options.partitioned ? volumeEnd - options.partitionStart : options.size;
    WaitForNode(device_, "/sys/block/" + DiskName() + (options.partitioned ? "/" + Name() : std::string()));
    std::string cmd, out;
    const std::string& t = options.fsType;
    const std::string& l = options.label;
    if (t == "ntfs") cmd = "mkntfs -Q -F -q" + (l.empty() ? "" : " -L " + Quote(l));
    else if (t == "fat32") cmd = "mkfs.fat -F 32" + (l.empty() ? "" : " -n " + Quote(l));
    else if (t == "fat16") cmd = "mkfs.fat -F 16" + (l.empty() ? "" : " -n " + Quote(l));
    else if (t == "exfat") cmd = "mkfs.exfat" + (l.empty() ? "" : " -L " + Quote(l));
    else if (t == "ext4") cmd = "mkfs.ext4 -q -F" + (l.empty() ? "" : " -L " + Quote(l));
    else if (!t.empty()) throw std::runtime_error("unknown file-system type " + t);
    if (!cmd.empty() && Run(cmd + " " + device_, &out) != 0) throw std::runtime_error(cmd + " failed: " + out);
  } catch (...) {
    Cleanup();
    throw;
  }
}

LoopVolume::~LoopVolume() { Cleanup(); }

std::string LoopVolume::DiskName() const { return fs::path(disk_).filename(); }
std::string LoopVolume::Name() const { return fs::path(device_).filename(); }

void LoopVolume::Attach(bool partScan) {
  const int image = ::open(image_.c_str(), O_RDWR | O_CLOEXEC);
  if (image < 0) Fail("cannot open " + image_);
  const int control = ::open("/dev/loop-control", O_RDWR | O_CLOEXEC);
  if (control < 0) {
    ::close(image);
    Fail("cannot open /dev/loop-control");
  }
  // Like losetup -f: take a free device. Another process may take the same one between the
  // question and the binding; the kernel then refuses us with EBUSY and we ask again.
  int lastErrno = 0;
  for (int attempt = 0; attempt < 200 && loopFd_ < 0; ++attempt) {
    const int n = ioctl(control, LOOP_CTL_GET_FREE);
    if (n < 0) {
      lastErrno = errno;
      break;
    }
    const std::string node = "/dev/loop" + std::to_string(n);
    int fd = -1;
    // The node of a device just added may take a moment to appear; one removed by somebody
    // else never does, so do not wait long for it.
    for (int waited = 0; (fd = ::open(node.c_str(), O_RDWR | O_CLOEXEC)) < 0 && errno == ENOENT && waited < 500;
         waited += 10)
      Sleep(10);
    if (fd < 0) {
      lastErrno = errno;
      continue;
    }
    if (BindLoop(fd, image, image_, partScan, sectorSize_) == 0) {
      loopFd_ = fd;
      disk_ = node;
      break;
    }
    lastErrno = errno;
    ::close(fd);
    if (lastErrno != EBUSY && lastErrno != ENXIO) break;
    Sleep(attempt < 20 ? 1 : 10);
  }
  ::close(control);
  ::close(image);
  if (loopFd_ < 0) {
    errno = lastErrno;
    Fail("no free loop device for " + image_);
  }
  // A loop number is recycled with whatever partitions its last user declared and left behind:
  // tools then take our fresh volume for a partitioned disk. Start from none.
  try {
    RemovePartitions(loopFd_, DiskName(), true);
  } catch (...) {
    Detach();
    throw;
  }
}

// May be called repeatedly: a negative loopFd_ means that nothing is bound.
void LoopVolume::Detach() {
  if (loopFd_ < 0) return;
  // The kernel forgets partitions declared by hand only when it scanned the disk itself:
  // remove ours so the next user of this number finds none.
  try {
    // Not strict, and exceptions are dropped, because this also runs from the destructor, where
    // the device must be released even if a partition stays.
    RemovePartitions(loopFd_, DiskName(), false);
  } catch (...) {
  }
  ioctl(loopFd_, LOOP_CLR_FD);  // with auto-clear it also goes on our last close
  ::close(loopFd_);
  loopFd_ = -1;
}

// Unmounting comes first, since a mounted file system keeps the device and its partitions busy.
// Its failure is swallowed so that Detach runs in either case and nothing escapes the destructor.
void LoopVolume::Cleanup() {
  try {
    Unmount();
  } catch (...) {
  }
  Detach();
}

const std::string& LoopVolume::Mount() {
  std::string type, out;
  // Probed, not taken from blkid's cache: the cache trusts an entry for two seconds, and a loop
  // number another program used a moment ago may still be listed there with its file system.
  Run("blkid -p -o value -s TYPE " + device_, &type);
  while (!type.empty() && (type.back() == '\n' || type.back() == ' ')) type.pop_back();
  std::string cmd;
  // FAT and exFAT through the kernel's own drivers where it has them, as the platform mounts them.
  const std::string kernel = "mount -t " + type + " " + device_ + " " + Quote(mountDir_);
  if (type == "ntfs") cmd = "ntfs-3g -o big_writes " + device_ + " " + Quote(mountDir_);
  else if (type == "vfat") cmd = kernel + " 2>/dev/null || fusefat -o rw+,fsname=" + device_ + " " + device_ + " " + Quote(mountDir_);
  else if (type == "exfat") cmd = kernel + " 2>/dev/null || mount.exfat-fuse " + device_ + " " + Quote(mountDir_);
  else if (!type.empty()) cmd = kernel;
  else throw std::runtime_error(device_ + " carries no file system to mount");
  if (Run(cmd, &out) != 0) throw std::runtime_error(cmd + " failed: " + out);
  return mountDir_;
}

void LoopVolume::Unmount() {
  // The constructor may fail in Attach before device_ is set; then there is nothing to unmount.
  if (device_.empty()) return;
  bool fuse = false;
  // The mount table is read again in each round and decides when the work is done, so the results
  // of the umount commands are not checked. This also removes several mounts stacked on one
  // folder.
  for (int round = 0; round < 500; ++round) {
    const auto points = MountPointsOf(device_);
    if (points.empty()) break;
    for (const auto& p : points) {
      std::string type;
      Run("findmnt -n -o FSTYPE " + Quote(p), &type);
      // The type has to be noted while the mount still exists. Once one FUSE mount was seen, fuse
      // stays true for the wait at the end.
      fuse |= type.rfind("fuse", 0) == 0;
      // Still busy after 5 s: detach lazily rather than leave a mount behind.
      Run(std::string(round < 400 ? "sync -f " + Quote(p) + "; umount " : "umount -l ") + Quote(p));
    }
    Sleep(round < 400 ? 10 : 50);
  }
  if (!MountPointsOf(device_).empty()) throw std::runtime_error("cannot unmount " + device_);
  const dev_t rdev = RdevOf(device_);
  // A FUSE driver is a process that may keep the device open for a moment after the unmount, and a
  // detach or reformat would then find it busy. The wait ends after about 10 s without an error.
  for (int waited = 0; fuse && rdev && OtherProcessHolds(rdev) && waited < 10000; waited += 10) Sleep(10);
}

DosDevices::DosDevices() : dir_("zorvane-dosdevices"), env_("ZORVANE_DOSDEVICES", dir_.Path()) {}

DosDevices::~DosDevices() = default;

void DosDevices::Add(char letter, const LoopVolume& volume) { Add(letter, volume.Device(), volume.MountDir()); }

// The letter is lowered, so 'C' gives "c:" as a link to the folder and "c::" as a link to the
// device node. Either argument may be empty to leave its link out. Adding a letter twice throws,
// because symlink does not replace an existing link.
void DosDevices::Add(char letter, const std::string& deviceNode, const std::string& folder) {
  const char l = static_cast<char>(std::tolower(static_cast<unsigned char>(letter)));
  const std::string base = dir_.Path() + "/" + l + ":";
  if (!folder.empty() && symlink(folder.c_str(), base.c_str()) != 0) Fail("cannot link " + base);
  if (!deviceNode.empty() && symlink(deviceNode.c_str(), (base + ":").c_str()) != 0) Fail("cannot link " + base + ":");
}

FakeSysfs::FakeSysfs() : dir_("zorvane-sysfs"), env_("ZORVANE_SYSFS", dir_.Path()) {
  fs::create_directories(dir_.Path() + "/class/block");
}

FakeSysfs::~FakeSysfs() {
  // The follower uses the members of this object, so it has to be stopped and joined before they
  // are destroyed. It notices stop_ after its current round, within about 5 ms more.
  stop_ = true;
  if (follower_.joinable()) follower_.join();
}

void FakeSysfs::FollowPartitions() {
  // A second call does nothing while the first thread is there, so there is one follower at most.
  if (follower_.joinable()) return;
  follower_ = std::thread([this] {
    while (!stop_) {
      MirrorPartitions();
      Sleep(5);
    }
  });
}

// Works in two passes per disk: the first adds or updates what the kernel lists, the second
// removes what it no longer lists. The lock keeps it from seeing a disk that AddDevice has only
// half described.
void FakeSysfs::MirrorPartitions() {
  std::lock_guard guard(lock_);
  const std::string root = dir_.Path() + "/";
  for (const auto& [name, disk] : disks_) {
    std::error_code ec;
    const std::string realDisk = fs::canonical("/sys/class/block/" + name, ec);
    // A disk that cannot be resolved is skipped and its copied folder stays as it was.
    if (ec) continue;
    std::set<std::string> real;
    for (const auto& entry : fs::directory_iterator(realDisk, ec)) {
      if (!fs::exists(entry.path() / "partition")) continue;
      const std::string part = entry.path().filename();
      // Recorded before anything is written, so a partition whose update fails in this round is
      // not removed by the second pass.
      real.insert(part);
      const std::string folder = disk + "/" + part;
      const std::string dev = FirstLine(entry.path() / "dev"), size = FirstLine(entry.path() / "size");
      // An unchanged device number and size mean the same partition, so the usual round writes
      // nothing.
      if (FirstLine(root + folder + "/dev") == dev && FirstLine(root + folder + "/size") == size) continue;
      try {
        // The link under class/block is the last thing Describe makes, so its presence shows that
        // the folder was described completely.
        if (fs::exists(root + "class/block/" + part)) {
          // Made anew since (another device number or size): its facts replaced whole, in place,
          // so that a reader never finds the partition missing or half described.
          for (const auto& [file, text] : {std::pair<std::string, std::string>{"dev", dev}, {"size", size},
                                           {"partition", FirstLine(entry.path() / "partition")},
                                           {"start", FirstLine(entry.path() / "start")}}) {
            const std::string path = root + folder + "/" + file;
            WriteFile(path + ".new", text + "\n");
            fs::rename(path + ".new", path);
          }
        } else {
          Describe(folder, entry.path(), true);
        }
      } catch (const std::exception&) {
        // gone again meanwhile: the next round sees it
      }
    }
    for (const auto& entry : fs::directory_iterator(root + disk, ec)) {
      const std::string part = entry.path().filename();
      // Other subfolders, such as holders, have no partition file and are left alone. The link
      // goes before the folder, so no reader finds a link that leads nowhere.
      if (!fs::exists(entry.path() / "partition") || real.count(part)) continue;
      fs::remove(root + "class/block/" + part, ec);
      fs::remove_all(entry.path(), ec);
    }
  }
}

// folder is relative to the root of the private tree and realFolder is the sysfs folder to copy
// from. The link is made last, so an entry appears under class/block only when its files are
// there.
void FakeSysfs::Describe(const std::string& folder, const std::string& realFolder, bool partition) {
  const std::string root = dir_.Path() + "/";
  const std::string name = fs::path(folder).filename();
  WriteFile(root + folder + "/dev", FirstLine(realFolder + "/dev") + "\n");
  WriteFile(root + folder + "/size", FirstLine(realFolder + "/size") + "\n");
  WriteFile(root + folder + "/uevent", "DEVNAME=" + name + "\nDEVTYPE=" + (partition ? "partition" : "disk") + "\n");
  if (partition) {
    WriteFile(root + folder + "/partition", FirstLine(realFolder + "/partition") + "\n");
    WriteFile(root + folder + "/start", FirstLine(realFolder + "/start") + "\n");
  }
  fs::create_directories(root + folder + "/holders");
  // The link lies two levels below the root, hence "../../": class/block/loop3 leads to
  // ../../devices/virtual/block/loop3. Describing the same name twice throws, since the link
  // exists already.
  const std::string link = root + "class/block/" + name;
  if (symlink(("../../" + folder).c_str(), link.c_str()) != 0) Fail("cannot link " + link);
}

void FakeSysfs::Add(const LoopVolume& volume, Bus bus, bool removable) { AddDevice(volume.DiskName(), bus, removable); }

void FakeSysfs::AddDevice(const std::string& diskName, Bus bus, bool removable) {
  const std::string real = "/sys/class/block/" + diskName;
  if (FirstLine(real + "/dev").empty()) throw std::runtime_error("no block device " + diskName);
  // The running number keeps the invented paths of several disks apart. With k = 1 the SCSI part
  // reads host101/target101:0:0/101:0:0:0.
  const int k = next_++;
  const std::string h = std::to_string(100 + k), n = std::to_string(k);
  const std::string scsi = "host" + h + "/target" + h + ":0:0/" + h + ":0:0:0";
  std::string device;  // the device the disk hangs off
  std::string disk;    // the disk's own folder
  // The bus shows only in the path, in the way sysfs nests devices, so the same loop device can
  // appear as a USB stick or an NVMe disk. Bus::Loop has no parent device and therefore gets no
  // vendor, model or device link.
  switch (bus) {
    case Bus::Usb: device = "devices/pci0000:00/0000:00:14.0/usb" + n + "/" + n + "-1/" + n + "-1:1.0/" + scsi; break;
    case Bus::Sata: device = "devices/pci0000:00/0000:00:17.0/ata" + n + "/" + scsi; break;
    case Bus::Scsi: device = "devices/pci0000:00/0000:00:10.0/" + scsi; break;
    case Bus::Nvme: device = "devices/pci0000:00/0000:00:1d.0/0000:3d:00." + n + "/nvme/nvme" + n; break;
    case Bus::Virtio: device = "devices/pci0000:00/0000:00:0" + n + ".0/virtio" + n; break;
    case Bus::Mmc: device = "devices/pci0000:00/0000:00:1e.6/mmc_host/mmc" + n + "/mmc" + n + ":0001"; break;
    case Bus::Loop: device = ""; break;
  }
  disk = bus == Bus::Loop ? "devices/virtual/block/" + diskName
       : bus == Bus::Nvme ? device + "/" + diskName
                          : device + "/block/" + diskName;
  const std::string root = dir_.Path() + "/";
  std::lock_guard guard(lock_);
  // The disk is listed before it is described, but the lock is held to the end of the function, so
  // the follower finds it only when it is complete.
  disks_.emplace_back(diskName, disk);
  auto describe = [&](const std::string& folder, const std::string& realFolder, bool partition) {
    Describe(folder, realFolder, partition);
  };
  describe(disk, real, false);
  WriteFile(root + disk + "/removable", removable ? "1\n" : "0\n");
  if (!device.empty()) {
    WriteFile(root + device + "/vendor", "Zorvane \n");
    WriteFile(root + device + "/model", "Test Disk " + n + "\n");
    WriteFile(root + device + "/rev", "1.0\n");
    if (bus == Bus::Mmc) WriteFile(root + device + "/type", "SD\n");
    // The link has to lead from the disk's folder to its device. An NVMe disk lies directly inside
    // it, the others one level deeper in "block".
    const std::string up = bus == Bus::Nvme ? ".." : "../..";
    if (symlink(up.c_str(), (root + disk + "/device").c_str()) != 0) Fail("cannot link the device of " + disk);
  }
  // The disk's partitions, as sysfs shows them: folders inside the disk's own.
  const std::string realDisk = fs::canonical(real);
  // The real folder is resolved first because the entry under class/block is itself a link.
  // Partitions that appear after this loop are picked up only if FollowPartitions is running.
  for (const auto& entry : fs::directory_iterator(realDisk)) {
    if (fs::exists(entry.path() / "partition"))
      describe(disk + "/" + entry.path().filename().string(), entry.path(), true);
  }
}

std::vector<std::string> MountedAt(const std::string& device) {
  std::string out;
  Run("findmnt -rn -o TARGET -S " + device, &out);
  std::vector<std::string> points;
  size_t pos = 0;
  while (pos < out.size()) {
    size_t end = out.find('\n', pos);
    if (end == std::string::npos) end = out.size();
    if (end > pos) points.push_back(out.substr(pos, end - pos));
    pos = end + 1;
  }
  return points;
}

std::string FsTypeAt(const std::string& folder) {
  std::string out;
  Run("findmnt -n -o FSTYPE --mountpoint " + Quote(folder), &out);
  return TrimEnd(out);
}

}  // namespace ztest
