// The tool's checks: everything it finds out about X: and its disk, before the first write.
#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <limits>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/bootsect/tool.h"
#include "platform/core/ustring.h"
#include "platform/drives/drive_table.h"
#include "platform/drives/fs_probe.h"
#include "platform/drives/mount_on_demand.h"
#include "platform/drives/mounts.h"
#include "platform/drives/posix.h"
#include "platform/drives/runtime_folder.h"
#include "platform/drives/unique_fd.h"
#include "platform/rtl/sysutils.h"
#include "platform/win/disk_claim.h"

#include <blkid.h>

namespace bootsect {

namespace {

constexpr uint64_t kMaxGapEnd = 2ull << 20;  // what is read of the gap: from sector 1 to 2 MiB at most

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
    // blkid_do_safeprobe returns 0 when it found something, 1 when it found nothing and -2 when
    // several signatures conflict. A conflict therefore counts as not blank, while any other
    // negative result leaves the answer without a value, so a failed read is never taken for an
    // empty partition.
    if (rc >= 0 || rc == -2) blank = rc == 1;
  }
  // The probe works on the descriptor that fd owns, so it is freed here, before fd closes at the
  // end of the function.
  blkid_free_probe(probe);
  return blank;
}

}  // namespace

// Undoes only a mount that Open made itself, since ours_ stays empty for a volume that was already
// mounted. The folder can be removed only once nothing is mounted on it, hence the order.
VolumeView::~VolumeView() {
  if (ours_.empty()) return;
  win::mounts::UnmountPoint(ours_);
  win::mounts::WaitForRelease(win::mounts::BlockDevice(node_), 5000);
  ::rmdir(ours_.c_str());
}

// Prefers a mount point that already exists, then a read-only mount in a folder of its own, whose
// name holds the process id so that two runs do not collide.
std::optional<std::string> VolumeView::Open(char letter, const std::string& node) {
  if (const auto points = win::drives::MountPoints(node); !points.empty()) return points.front();
  const std::string folder =
      win::drives::RuntimeFolder() + "/bootsect-" + std::string(1, letter) + "-" + std::to_string(::getpid());
  std::string why;
  if (win::drives::MountVolume(node, folder, win::drives::MountAccess::kReadOnly, &why)) {
    node_ = node;
    // Setting ours_ hands the mount to the destructor; node_ must be set with it, because the
    // destructor waits on that device.
    return ours_ = folder;
  }
  ::rmdir(folder.c_str());
  // The last resort leaves ours_ empty, so a folder obtained this way is not unmounted by this
  // object.
  return win::drives::MountFolder(letter);
}

// Returns the reason for refusing, or an empty string when the job may go ahead. The steps fill
// job in order and later ones read what earlier ones stored: the disk needs where, the gap and the
// plan need mbr and sectorBytes, and the boot set needs root and bootPartition.
std::string Tool::Resolve(Job& job) {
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
    // LoadBootImages throws on a missing or wrong image. Doing this before the disk is claimed and
    // opened means such a failure leaves the disk alone.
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
  // Setting errno lets the shared message below give a fitting reason, as the open itself
  // succeeded. If the query fails, readOnly stays 0 and the disk is accepted.
  if (job.disk && ::ioctl(job.disk.get(), BLKROGET, &readOnly) == 0 && readOnly) errno = EROFS;
  if (!job.disk || readOnly) return "cannot open " + where->disk + " for writing: " + std::strerror(errno);
  // The table counts the disk's sectors; the boot partition's FAT32 and the gap ESP take its size.
  int sectorSize = 0;
  if (::ioctl(job.disk.get(), BLKSSZGET, &sectorSize) == 0) {
    if (sectorSize != 512 && sectorSize != 4096)
      return where->disk + " has " + std::to_string(sectorSize) +
             "-byte sectors; this tool writes disks of 512- or 4096-byte sectors only";
    job.where.sectorBytes = uint32_t(sectorSize);
  }
  Sector sector0{};
  if (!win::mbr::ReadRecord(job.disk.get(), sector0))
    return "cannot read the master boot record of " + where->disk + ": " + std::strerror(errno);
  job.mbr.emplace(sector0);
  if (std::string table = CheckTable(*job.mbr, job.where); !table.empty()) return table;

  std::vector<uint8_t> gap = ReadGap(job);
  if (std::string files = ReadVolumeFiles(job); !files.empty()) return files;

  // The callback captures job by reference, so while PlanBoot runs it can store the accepted
  // partition in job.bootPartition.
  PlanInput input{drive_, *job.mbr, job.where, job.images.core, std::move(gap), job.files,
                  [&](int index, const PartitionEntry& entry) { return ProbeBootPartition(job, index, entry); }};
  job.plan = PlanBoot(input);
  if (!job.plan.refusal.empty()) return job.plan.refusal;
  if (job.plan.uefi == UefiPath::kBootPartition) return CheckBootSet(job);
  return {};
}

// Reads the sectors between the partition table and the lowest start among the used entries.
// Entries of type 0, without sectors or starting at sector 0 are passed over, so first is at least
// 1 and first - 1 cannot wrap.
std::vector<uint8_t> Tool::ReadGap(const Job& job) {
  const uint64_t sector = job.where.sectorBytes;
  uint64_t first = std::numeric_limits<uint64_t>::max();
  for (int i = 0; i < kEntries; ++i) {
    const PartitionEntry e = job.mbr->Entry(i);
    if (e.type != 0 && e.count != 0 && e.start > 0) first = std::min<uint64_t>(first, e.start);
  }
  // With 512-byte sectors and a first partition at 2048 this is min(2047, 4095) = 2047 sectors.
  // With 4096-byte sectors the limit is 511. With no used entry the limit alone decides.
  std::vector<uint8_t> gap(std::min<uint64_t>(first - 1, kMaxGapEnd / sector - 1) * sector);
  // A failed read gives an empty gap, the same as a first partition at sector 1, and not an error.
  if (!ReadAt(job.disk.get(), sector, gap.data(), gap.size())) gap.clear();
  return gap;
}

std::string Tool::ReadVolumeFiles(Job& job) {
  const auto facts = win::ProbeFileSystem(job.node);
  job.files.fat = facts && facts->type == "vfat";
  if (!facts) return {};  // no file system: no boot files, which the plan says
  const auto root = job.view.Open(letter_, job.node);
  if (!root) return "cannot read the files of " + drive_ + ": " + win::drives::LastMountError();
  job.root = *root;
  // A path that was not found, or one that names a folder, answers false.
  auto isFile = [&](const std::optional<std::string>& relative) {
    struct stat st;
    return relative && ::stat((job.root + "/" + *relative).c_str(), &st) == 0 && S_ISREG(st.st_mode);
  };
  job.files.bootManager = isFile(FindIgnoringCase(job.root, "bootmgr"));
  const auto efi = FindIgnoringCase(job.root, "efi/boot/bootx64.efi");
  job.files.efiLoader = isFile(efi);
  // The && also guards *efi: efiLoader is true only when efi has a value.
  job.files.efiSigned = job.files.efiLoader && HasSignature(job.root + "/" + *efi);
  return {};
}

// Sorts a table entry into blank, ours or foreign, with text for the messages. Whatever cannot be
// matched, read or recognised is foreign, so doubt never makes a partition usable.
BootPartitionContent Tool::ProbeBootPartition(Job& job, int index, const PartitionEntry& entry) {
  using Kind = BootPartitionContent::Kind;
  const auto part = FindPartition(job.where, index + 1);
  if (!part) return {Kind::kForeign, "is not known to the system (it shows no device for it)"};
  // On a 4096-byte disk units is 8, so an entry starting at sector 256 must show up at 2048 in the
  // system's count.
  const uint64_t units = job.where.sectorBytes / 512;  // the system counts 512-byte units
  if (part->start != entry.start * units || part->sectors != entry.count * units)
    return {Kind::kForeign, "does not match what the system sees (" + std::to_string(part->sectors / units) +
                                " sectors from sector " + std::to_string(part->start / units) + ")"};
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
    // Both the FAT type and the label must match; a FAT volume with another label is someone's
    // data.
    if (facts->type != "vfat" || facts->label != kBootLabel) return {Kind::kForeign, "holds " + what};
    kind = Kind::kOurs;
  }
  // Only blank and ours get this far, and the first one accepted is kept. CheckBootSet
  // dereferences this value, so it relies on a probe having come through here.
  if (!job.bootPartition) job.bootPartition = part;
  return {kind, what};
}

std::string Tool::CheckBootSet(Job& job) {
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
  const uint32_t sectorBytes = job.where.sectorBytes;
  // part.sectors counts 512-byte units, while ChooseFat32 wants the disk's own sectors: 2,097,152
  // units become 262,144 sectors of 4096 bytes.
  const auto layout = ChooseFat32(part.sectors * 512 / sectorBytes, sectorBytes);
  if (!layout)
    return "the boot partition " + part.node + " (" + Mb(part.sectors * 512) + ") is too small for FAT32";
  job.layout = *layout;
  const uint64_t clusterBytes = uint64_t(layout->sectorsPerCluster) * sectorBytes;
  // Both sides count whole clusters, so a 1-byte file costs 4096 bytes with 4 KiB clusters. The
  // root folder's first cluster is left out of both needed and Capacity.
  const uint64_t needed = BytesOnFat(job.set, clusterBytes);
  if (needed > layout->Capacity())
    return "the boot set of " + drive_ + " (" + std::to_string(job.set.files) + " files, " + Mb(job.set.bytes) +
           ", " + Mb(needed) + " on FAT32) does not fit its boot partition " + part.node + " (" +
           Mb(part.sectors * 512) + ", room for " + Mb(layout->Capacity()) + ")";
  for (const char* tool : kFatTools)
    if (!win::posix::FindTool(tool)) return std::string("the tool ") + tool + " is missing";
  return {};
}

}  // namespace bootsect
