// bootsect /nt60 X: makes the disk under drive X: start Windows from X:'s volume.
//
// UEFI PCs, Secure Boot on or off: Windows' own signed boot files, copied from X: to the FAT32
// boot partition that follows X:'s partition (type 0xEF, blank or made by this tool). Legacy BIOS
// PCs: GRUB's boot code in the master boot record and its core image in the gap before the first
// partition, which start X:'s \bootmgr. Without a boot partition a FAT X: is started by the firmware
// itself; any other X: gets GRUB's unsigned EFI loader in a small EFI System Partition in the gap.
//
// Every check runs before the first write; then the boot partition's files, the gap, sector 0 last,
// and the flush before the last line, which names the PCs the stick starts on. Exit status 0 only
// when everything said was written and flushed.
#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/bootsect/boot_images.h"
#include "platform/bootsect/boot_set.h"
#include "platform/bootsect/mbr.h"
#include "platform/bootsect/volume_disk.h"
#include "platform/core/ustring.h"
#include "platform/drives/drive_letter.h"
#include "platform/drives/drive_table.h"
#include "platform/drives/fs_probe.h"
#include "platform/drives/mounts.h"
#include "platform/drives/posix.h"
#include "platform/drives/unique_fd.h"
#include "platform/rtl/sysutils.h"
#include "platform/win/disk_claim.h"

#include <blkid.h>

namespace {

using namespace bootsect;

constexpr const char* kUsage = "Usage: bootsect /nt60 X:   (X: the drive whose disk shall start \\bootmgr)";
constexpr const char* kBootLabel = "ZORVANEBOOT";
constexpr uint64_t kMaxGapSectors = 4095;  // what is read of the gap: sectors 1 to 2 MiB at most

void Say(const std::string& line) {
  std::fputs((line + "\n").c_str(), stdout);
  std::fflush(stdout);
}

bool SameText(const std::string& a, const char* b) {
  return a.size() == std::strlen(b) && strncasecmp(a.c_str(), b, a.size()) == 0;
}

std::string Sectors(uint64_t first, uint64_t count) {
  return "sectors " + std::to_string(first) + "-" + std::to_string(first + count - 1);
}

std::string Mb(uint64_t bytes) {
  char text[32];
  std::snprintf(text, sizeof text, "%.1f MB", double(bytes) / (1024.0 * 1024.0));
  return text;
}

std::string WindowsPath(std::string path) {
  for (char& c : path)
    if (c == '/') c = '\\';
  return "\\" + path;
}

bool WriteAt(int fd, uint64_t offset, const uint8_t* data, size_t size) {
  return win::posix::WriteAllAt(fd, data, size, offset);
}

bool ReadAt(int fd, uint64_t offset, uint8_t* data, size_t size) { return win::posix::ReadAllAt(fd, data, size, offset); }

// Whether anything at all is on the partition: a file system, a container, a partition table.
// Only a partition where libblkid finds nothing counts as blank.
std::optional<bool> IsBlank(const std::string& node) {
  win::UniqueFd fd(::open(node.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd) return std::nullopt;
  blkid_probe probe = blkid_new_probe();
  if (!probe) return std::nullopt;
  std::optional<bool> blank;
  if (blkid_probe_set_device(probe, fd.get(), 0, 0) == 0) {
    blkid_probe_enable_superblocks(probe, 1);
    blkid_probe_enable_partitions(probe, 1);
    const int rc = blkid_do_safeprobe(probe);
    if (rc >= 0 || rc == -2) blank = rc == 1;
  }
  blkid_free_probe(probe);
  return blank;
}

// A tool run to its end; its status and last error line.
bool RunTool(const std::vector<std::string>& argv, std::string* error) {
  std::string text;
  const int status = win::mounts::RunTool(argv, &text);
  if (status == 0) return true;
  *error = argv[0] + (status < 0 ? " could not start" : " ended with status " + std::to_string(status)) +
           (text.empty() ? std::string() : ": " + text);
  return false;
}

bool FlushDevice(const std::string& node) {
  win::UniqueFd fd(::open(node.c_str(), O_RDWR | O_CLOEXEC));
  return fd && ::fsync(fd.get()) == 0 && ::ioctl(fd.get(), BLKFLSBUF, 0) == 0;
}

// X:'s files are only read: where X: is mounted already, there; otherwise through a read-only
// mount of the tool's own below the layer's runtime folder, since a writable one makes the driver
// write (ntfs-3g updates access times and its journal). The layer's mount is the last resort.
class VolumeView {
 public:
  VolumeView() = default;
  VolumeView(const VolumeView&) = delete;
  VolumeView& operator=(const VolumeView&) = delete;
  ~VolumeView() {
    if (ours_.empty()) return;
    win::mounts::UnmountPoint(ours_);
    win::mounts::WaitForRelease(win::mounts::BlockDevice(node_), 5000);
    ::rmdir(ours_.c_str());
  }

  std::optional<std::string> Open(char letter, const std::string& node, const std::string& type) {
    if (const auto points = win::drives::MountPoints(node); !points.empty()) return points.front();
    node_ = node;
    const std::string runtime = win::drives::RuntimeFolder();
    const std::string folder = runtime + "/bootsect-" + std::string(1, letter) + "-" + std::to_string(::getpid());
    std::vector<std::string> argv;
    if (type == "ntfs") argv = {"ntfs-3g", "-o", "ro", node, folder};
    else if (type == "vfat") argv = {"fusefat", "-o", "fsname=" + node, node, folder};  // read-only unless rw+
    else if (type == "exfat") argv = {"mount.exfat-fuse", "-o", "ro", node, folder};
    else argv = {"mount", "-o", "ro", "-t", type, node, folder};
    ::mkdir(runtime.c_str(), 0700);
    if (::mkdir(folder.c_str(), 0700) == 0 || errno == EEXIST) {
      std::string why;
      if (win::mounts::RunTool(argv, &why) == 0) {
        for (const std::string& point : win::drives::MountPoints(node))
          if (point == folder) return ours_ = folder;
      }
      ::rmdir(folder.c_str());
    }
    return win::drives::MountFolder(letter);
  }

 private:
  std::string node_, ours_;
};

// Everything the tool found out before it writes.
struct Job {
  std::string node;  // X:'s volume
  VolumeLocation where;
  BootImages images;
  win::UniqueFd disk;
  std::optional<MasterBootRecord> mbr;
  VolumeView view;
  std::string root;  // where X:'s file system is mounted; empty when it has none
  VolumeFiles files;
  BootPlan plan;
  std::optional<PartitionNode> bootPartition;
  Fat32Layout layout;
  BootSet set;
};

class Tool {
 public:
  explicit Tool(char letter) : drive_(std::string(1, letter) + ":"), letter_(letter) {}

  int Run() {
    Job job;
    const std::string refusal = Resolve(job);
    if (!refusal.empty()) {
      Say(drive_ + " was not made bootable: " + refusal + ". Nothing was written.");
      return 1;
    }
    if (!Write(job)) return 1;
    Report(job);
    return 0;
  }

 private:
  // ---- every check, before the first write; the reason for a refusal, or empty ----
  std::string Resolve(Job& job) {
    const auto node = win::drives::DeviceNode(letter_);
    if (!node) return "there is no volume with this letter";
    job.node = *node;
    if (win::drives::HoldsRunningSystem(letter_))
      return "its disk holds the running system (" + *node + "); its boot code is not changed";
    std::string why;
    const auto where = LocateVolume(*node, &why);
    if (!where) return why;
    if (where->partition == 0)
      return *node + " is a whole disk without a partition table: there is no room for boot code";
    job.where = *where;
    Say("Drive " + drive_ + " is " + *node + ", partition " + std::to_string(where->partition) + " of disk " +
        where->disk + ".");

    try {
      job.images = LoadBootImages(rtl::ToUtf8(rtl::ProgramFolder()));
    } catch (const std::exception& e) {
      return e.what();
    }

    // One command per disk: a disk another program has claimed is left alone; the claim of the
    // command that started this tool is inherited and holds for it.
    const win::DiskClaim claim = win::ClaimDisk(where->disk);
    if (claim == win::DiskClaim::kInUse) return where->disk + " is in use by another program, which has claimed it";
    if (claim == win::DiskClaim::kFailed) return "cannot claim " + where->disk + ": " + std::strerror(errno);

    job.disk = win::UniqueFd(::open(where->disk.c_str(), O_RDWR | O_CLOEXEC));
    // A write-protected device opens for writing all the same; only its writes would fail.
    int readOnly = 0;
    if (job.disk && ::ioctl(job.disk.get(), BLKROGET, &readOnly) == 0 && readOnly) errno = EROFS;
    if (!job.disk || readOnly) return "cannot open " + where->disk + " for writing: " + std::strerror(errno);
    // GRUB's images and every offset here count 512-byte sectors.
    int sectorSize = 0;
    if (::ioctl(job.disk.get(), BLKSSZGET, &sectorSize) == 0 && sectorSize != int(kSectorSize))
      return where->disk + " has " + std::to_string(sectorSize) + "-byte sectors; this tool writes disks of " +
             std::to_string(kSectorSize) + "-byte sectors only";
    Sector sector0{};
    if (!ReadAt(job.disk.get(), 0, sector0.data(), sector0.size()))
      return "cannot read the master boot record of " + where->disk + ": " + std::strerror(errno);
    job.mbr.emplace(sector0);
    if (std::string table = CheckTable(*job.mbr, job.where); !table.empty()) return table;

    std::vector<uint8_t> gap = ReadGap(job);
    if (std::string files = ReadVolumeFiles(job); !files.empty()) return files;

    PlanInput input{drive_, *job.mbr, job.where, job.images.core, std::move(gap), job.files,
                    [&](int index, const PartitionEntry& entry) { return ProbeBootPartition(job, index, entry); }};
    job.plan = PlanBoot(input);
    if (!job.plan.refusal.empty()) return job.plan.refusal;
    if (job.plan.uefi == UefiPath::kBootPartition) return CheckBootSet(job);
    return {};
  }

  // Sectors 1 up to the first partition (2 MiB at most): where other software may keep itself.
  std::vector<uint8_t> ReadGap(const Job& job) {
    uint64_t first = std::numeric_limits<uint64_t>::max();
    for (int i = 0; i < kEntries; ++i) {
      const PartitionEntry e = job.mbr->Entry(i);
      if (e.type != 0 && e.count != 0 && e.start > 0) first = std::min<uint64_t>(first, e.start);
    }
    std::vector<uint8_t> gap(std::min<uint64_t>(first - 1, kMaxGapSectors) * kSectorSize);
    if (!ReadAt(job.disk.get(), kSectorSize, gap.data(), gap.size())) gap.clear();
    return gap;
  }

  std::string ReadVolumeFiles(Job& job) {
    const auto facts = win::ProbeFileSystem(job.node);
    job.files.fat = facts && facts->type == "vfat";
    if (!facts) return {};  // no file system: no boot files, which the plan says
    const auto root = job.view.Open(letter_, job.node, facts->type);
    if (!root) return "cannot read the files of " + drive_ + ": " + win::drives::LastMountError();
    job.root = *root;
    auto isFile = [&](const std::optional<std::string>& relative) {
      struct stat st;
      return relative && ::stat((job.root + "/" + *relative).c_str(), &st) == 0 && S_ISREG(st.st_mode);
    };
    job.files.bootManager = isFile(FindIgnoringCase(job.root, "bootmgr"));
    const auto efi = FindIgnoringCase(job.root, "efi/boot/bootx64.efi");
    job.files.efiLoader = isFile(efi);
    job.files.efiSigned = job.files.efiLoader && HasSignature(job.root + "/" + *efi);
    return {};
  }

  BootPartitionContent ProbeBootPartition(Job& job, int index, const PartitionEntry& entry) {
    using Kind = BootPartitionContent::Kind;
    const auto part = FindPartition(job.where, index + 1);
    if (!part) return {Kind::kForeign, "is not known to the system (it shows no device for it)"};
    if (part->start != entry.start || part->sectors != entry.count)
      return {Kind::kForeign, "does not match what the system sees (" + std::to_string(part->sectors) +
                                  " sectors from sector " + std::to_string(part->start) + ")"};
    if (const auto points = win::drives::MountPoints(part->node); !points.empty())
      return {Kind::kForeign, "is mounted at " + points.front()};
    const auto blank = IsBlank(part->node);
    if (!blank) return {Kind::kForeign, "cannot be read (" + part->node + ")"};
    Kind kind = Kind::kBlank;
    std::string what = "blank";
    if (!*blank) {
      const auto facts = win::ProbeFileSystem(part->node);
      if (!facts) return {Kind::kForeign, "holds something that is no file system"};
      what = (facts->version.empty() ? facts->type : facts->version) +
             (facts->label.empty() ? std::string() : " labelled " + facts->label);
      if (facts->type != "vfat" || facts->label != kBootLabel) return {Kind::kForeign, "holds " + what};
      kind = Kind::kOurs;
    }
    if (!job.bootPartition) job.bootPartition = part;
    return {kind, what};
  }

  std::string CheckBootSet(Job& job) {
    const PartitionNode& part = *job.bootPartition;
    try {
      job.set = ListBootSet(job.root);
    } catch (const std::exception& e) {
      return e.what();
    }
    if (const auto clash = NameClash(job.set))
      return drive_ + " holds \"" + WindowsPath(clash->first) + "\" and \"" + WindowsPath(clash->second) +
             "\", which FAT32 cannot tell apart";
    if (const std::string large = TooLargeForFat(job.set); !large.empty())
      return WindowsPath(large) + " on " + drive_ + " is 4 GiB or larger, which FAT32 cannot hold";
    const auto layout = ChooseFat32(part.sectors);
    if (!layout)
      return "the boot partition " + part.node + " (" + Mb(part.sectors * 512) + ") is too small for FAT32";
    job.layout = *layout;
    const uint64_t clusterBytes = uint64_t(layout->sectorsPerCluster) * 512;
    const uint64_t needed = BytesOnFat(job.set, clusterBytes);
    if (needed > layout->Capacity())
      return "the boot set of " + drive_ + " (" + std::to_string(job.set.files) + " files, " + Mb(job.set.bytes) +
             ", " + Mb(needed) + " on FAT32) does not fit its boot partition " + part.node + " (" +
             Mb(part.sectors * 512) + ", room for " + Mb(layout->Capacity()) + ")";
    for (const char* tool : {"mkfs.fat", "mcopy", "mmd"})
      if (!win::posix::FindTool(tool)) return std::string("the tool ") + tool + " is missing";
    return {};
  }

  // ---- the writes: the boot partition, the gap, sector 0, the flush ----
  bool Write(Job& job) {
    const BootPlan& plan = job.plan;
    if (plan.uefi == UefiPath::kBootPartition && !FillBootPartition(job)) return false;
    const std::string& disk = job.where.disk;
    if (plan.biosPath) {
      if (!WriteAt(job.disk.get(), kSectorSize, job.images.core.data(), job.images.core.size()))
        return Failed("writing the boot loader core to " + disk);
      Say("Wrote the GRUB core image (" + std::to_string(plan.coreSectors) +
          " sectors, with NTFS, FAT and exFAT) to " + Sectors(1, plan.coreSectors) + " of " + disk + ".");
    }
    MasterBootRecord& mbr = *job.mbr;
    if (plan.espIndex) {
      if (!WriteAt(job.disk.get(), uint64_t(kEspStart) * kSectorSize, job.images.esp.data(), job.images.esp.size()))
        return Failed("writing the EFI System Partition to " + disk);
      Say("Wrote the EFI System Partition (FAT12 with \\EFI\\BOOT\\BOOTX64.EFI) to " +
          Sectors(kEspStart, kEspSectors) + ".");
      mbr.SetEntry(*plan.espIndex, PartitionEntry{0, kTypeEfiSystem, kEspStart, kEspSectors});
    }
    if (plan.removeEspIndex) mbr.ClearEntry(*plan.removeEspIndex);
    if (plan.biosPath) {
      mbr.SetBootCode(job.images.bootSector.data());
      mbr.SetActive(plan.volumeIndex);
    }
    if (plan.WritesSector0()) {
      if (!WriteAt(job.disk.get(), 0, mbr.Bytes().data(), mbr.Bytes().size()))
        return Failed("writing the master boot record of " + disk);
      if (plan.biosPath)
        Say("Wrote GRUB's boot code to the master boot record; the disk signature and partition table are kept.");
      if (plan.espIndex)
        Say(std::string(plan.espWasThere ? "Kept" : "Added") + " partition table entry " +
            std::to_string(*plan.espIndex + 1) + ": EFI System Partition (type 0xEF), " +
            Sectors(kEspStart, kEspSectors) + ".");
      if (plan.removeEspIndex)
        Say("Removed partition table entry " + std::to_string(*plan.removeEspIndex + 1) +
            ": the EFI System Partition in " + Sectors(kEspStart, kEspSectors) + " is not needed any more.");
      if (plan.biosPath)
        Say("Marked partition " + std::to_string(job.where.partition) + " active and every other entry inactive.");
    }
    if (::fsync(job.disk.get()) != 0) return Failed("flushing " + disk);
    if (::ioctl(job.disk.get(), BLKFLSBUF, 0) != 0) return Failed("flushing the buffers of " + disk);
    Say("Flushed " + disk + ".");
    return true;
  }

  bool FillBootPartition(const Job& job) {
    const PartitionNode& part = *job.bootPartition;
    const std::string number = std::to_string(*job.plan.bootPartitionIndex + 1);
    Say("Boot partition: partition " + number + " of " + job.where.disk + " (" + part.node + ", " +
        Mb(part.sectors * 512) + "), " + (job.plan.bootPartitionBlank ? "blank" : "made by this tool before") +
        "; it gets a new FAT32 file system and " + drive_ + "'s boot set.");
    std::string error;
    const std::vector<std::string> mkfs = {"mkfs.fat", "-F", "32", "-n", kBootLabel, "-S", "512", "-s",
                                           std::to_string(job.layout.sectorsPerCluster), "-h",
                                           std::to_string(part.start), part.node};
    if (!RunTool(mkfs, &error)) return Failed("making FAT32 on " + part.node, error);
    const BootSet& set = job.set;
    Say("Copying the boot set (everything outside \\sources, and \\sources\\boot.wim): " +
        std::to_string(set.files) + " files in " + std::to_string(set.folders) + " folders, " + Mb(set.bytes) + ".");
    std::vector<std::string> copy = {"mcopy", "-i", part.node, "-s", "-m", "-Q", "-D", "o"};
    const size_t sources = copy.size();
    for (const BootSetItem& item : set.items)
      if (item.path.find('/') == std::string::npos && item.path != set.sourcesFolder)
        copy.push_back(job.root + "/" + item.path);
    if (copy.size() > sources) {
      copy.push_back("::/");
      if (!RunTool(copy, &error)) return Failed("copying the boot set to " + part.node, error);
    }
    if (!set.bootWim.empty()) {
      if (!RunTool({"mmd", "-i", part.node, "::/" + set.sourcesFolder}, &error) ||
          !RunTool({"mcopy", "-i", part.node, "-m", "-D", "o", job.root + "/" + set.sourcesFolder + "/" + set.bootWim,
                    "::/" + set.sourcesFolder + "/" + set.bootWim},
                   &error))
        return Failed("copying " + WindowsPath(set.sourcesFolder + "/" + set.bootWim) + " to " + part.node, error);
    }
    if (!FlushDevice(part.node)) return Failed("flushing " + part.node);
    Say("Copied " + std::to_string(set.files) + " files (" + Mb(set.bytes) + ") to the boot partition " + part.node +
        " (FAT32, labelled " + kBootLabel + ").");
    return true;
  }

  // ---- the last line: exactly the PCs the stick starts on ----
  void Report(const Job& job) {
    const BootPlan& plan = job.plan;
    const VolumeFiles& files = job.files;
    if (!plan.noBootPartition.empty()) Say("No boot partition: " + plan.noBootPartition + ".");
    if (plan.uefi == UefiPath::kNone) Say("No UEFI boot path: " + plan.noUefiReason + ".");
    if (!plan.biosPath) Say("No legacy BIOS boot path: " + drive_ + " holds no \\bootmgr.");
    std::vector<std::string> pcs;
    if (plan.biosPath) pcs.push_back("legacy BIOS PCs");
    const bool secureBootOn = plan.uefi != UefiPath::kGapEsp && files.efiSigned;
    if (plan.uefi != UefiPath::kNone)
      pcs.push_back(secureBootOn ? "UEFI PCs with Secure Boot on or off" : "UEFI PCs with Secure Boot turned off");
    std::string line = drive_ + " now starts on " + pcs[0] + (pcs.size() > 1 ? " and on " + pcs[1] : "");
    if (plan.uefi == UefiPath::kNone) line += ", not on UEFI PCs";
    if (!plan.biosPath) line += ", not on legacy BIOS PCs";
    line += ".";
    if (plan.uefi != UefiPath::kNone && !secureBootOn)
      line += std::string(" Secure Boot must be turned off to start it on UEFI PCs: ") +
              (plan.uefi == UefiPath::kGapEsp ? "its UEFI loader is not signed."
                                              : "its \\efi\\boot\\bootx64.efi is not signed.");
    // A stick Create lays out anew has a boot partition: it starts with Secure Boot on.
    if (plan.uefi == UefiPath::kGapEsp || (plan.uefi == UefiPath::kNone && files.efiLoader && !files.fat))
      line += " Create with the format box ticked makes a stick that starts on UEFI PCs with Secure Boot on.";
    Say(line);
  }

  bool Failed(const std::string& what, const std::string& detail = "") {
    Say(drive_ + " may not boot: " + what + " failed: " + (detail.empty() ? std::strerror(errno) : detail) + ".");
    return false;
  }

  std::string drive_;
  char letter_;
};

}  // namespace

int main(int argc, char** argv) {
  // The boot partition need not start on a track of the geometry mtools would check.
  ::setenv("MTOOLS_SKIP_CHECK", "1", 1);
  const std::vector<std::string> args(argv + 1, argv + argc);
  std::optional<char> letter;
  if (args.size() == 2) letter = win::RootDriveLetter(rtl::FromUtf8(args[1]));
  std::string problem;
  if (args.empty() || !SameText(args[0], "/nt60"))
    problem = args.empty() ? "No arguments were given." : "Unknown option \"" + args[0] + "\".";
  else if (args.size() < 2)
    problem = "No drive was given.";
  else if (args.size() > 2)
    problem = "Too many arguments.";
  else if (!letter)
    problem = "\"" + args[1] + "\" is not a drive name such as E:.";
  if (!problem.empty()) {
    Say(problem + " " + kUsage);
    return 2;
  }
  return Tool(*letter).Run();
}
