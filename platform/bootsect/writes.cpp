// The tool's writes: the boot partition's files, the gap, sector 0 last, and the flush.
#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <fstream>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/bootsect/tool.h"
#include "platform/core/tool_lines.h"
#include "platform/drives/block_devices.h"
#include "platform/drives/fat_space.h"
#include "platform/drives/mounts.h"
#include "platform/drives/posix.h"
#include "platform/drives/unique_fd.h"

namespace bootsect {

namespace {

// The range includes its last sector: first 128 and count 1920 give "sectors 128-2047". The count
// must be at least 1.
std::string Sectors(uint64_t first, uint64_t count) {
  return "sectors " + std::to_string(first) + "-" + std::to_string(first + count - 1);
}

bool WriteAt(int fd, uint64_t offset, const uint8_t* data, size_t size) {
  return win::posix::WriteAllAt(fd, data, size, offset);
}

// The bytes a running process has written so far (to files, devices and pipes alike); 0 when
// that cannot be read.
uint64_t BytesWrittenBy(pid_t pid) {
  std::ifstream io("/proc/" + std::to_string(pid) + "/io");
  std::string key;
  uint64_t value = 0;
  while (io >> key >> value)
    if (key == "wchar:") return value;
  return 0;
}

// The boot files' copy as one phase, told to the program that runs the tool: each tool run is
// one share of it, moved on by what the run has written so far.
//
// mcopy writes the partition through the device's cache, and the last close of a device writes
// all of that out: on a slow stick the files were read first and written only when mcopy ended
// (240 MB at 30 MB/s: 5 s reading and copying, then 8.5 s in the close). So the partition is held
// open here while the tools run, and its writeback started at every look at them: the stick
// writes while mcopy reads.
class CopyProgress {
 public:
  CopyProgress(uint64_t total, const std::string& partition)
      : total_(total), partition_(::open(partition.c_str(), O_RDONLY | O_CLOEXEC)) {
    Tell(std::string(tool_lines::kPhase) + " " + std::to_string(total) + " " + kBootFilesPhase);
  }
  void During(pid_t pid, uint64_t share) {
    if (partition_) sync_file_range(partition_.get(), 0, 0, SYNC_FILE_RANGE_WRITE);
    Done(ended_ + std::min(BytesWrittenBy(pid), share));
  }
  void Ended(uint64_t share) { Done(ended_ += share); }

 private:
  void Done(uint64_t bytes) { Tell(std::string(tool_lines::kDone) + " " + std::to_string(std::min(bytes, total_))); }
  uint64_t total_, ended_ = 0;
  win::UniqueFd partition_;
};

// A tool run to its end; its status and last error line. With progress, the run is that share of
// the copy.
bool RunTool(const std::vector<std::string>& argv, std::string* error, CopyProgress* progress = nullptr,
             uint64_t share = 0) {
  std::string text;
  const int status = progress ? win::mounts::RunTool(argv, &text, [&](pid_t pid) { progress->During(pid, share); })
                              : win::mounts::RunTool(argv, &text);
  if (progress && status == 0) progress->Ended(share);
  if (status == 0) return true;
  *error = argv[0] + (status < 0 ? " could not start" : " ended with status " + std::to_string(status)) +
           (text.empty() ? std::string() : ": " + text);
  return false;
}

uint64_t FileBytes(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 ? static_cast<uint64_t>(st.st_size) : 0;
}

// Zeros over every cluster the copy left free and the sectors past the last cluster, as a full
// format leaves them, told to the program that runs the tool as a phase of its own; the bytes
// written. No value, with errno set, when they cannot be written.
std::optional<uint64_t> ZeroFreeSpace(const std::string& node) {
  const win::UniqueFd fd(::open(node.c_str(), O_RDWR | O_CLOEXEC));
  if (!fd) return std::nullopt;
  const auto fat = win::ReadFatClusters(fd.get());
  const auto geometry = win::GeometryOf(fd.get());
  if (!fat || !geometry) return std::nullopt;
  std::vector<std::pair<uint64_t, uint64_t>> ranges;  // offset, length
  const uint64_t clusters = fat->free.size();
  for (uint64_t c = 0; c < clusters;) {
    if (!fat->free[c]) {
      ++c;
      continue;
    }
    uint64_t end = c + 1;
    while (end < clusters && fat->free[end]) ++end;
    ranges.emplace_back(fat->dataOffset + c * fat->clusterBytes, (end - c) * fat->clusterBytes);
    c = end;
  }
  const uint64_t clustersEnd = fat->dataOffset + clusters * fat->clusterBytes;
  if (geometry->bytes > clustersEnd) ranges.emplace_back(clustersEnd, geometry->bytes - clustersEnd);
  uint64_t total = 0, written = 0;
  for (const auto& [offset, length] : ranges) total += length;
  Tell(std::string(tool_lines::kPhase) + " " + std::to_string(total) + " " + kZerosPhase);
  constexpr uint64_t kPiece = 8u << 20;
  for (const auto& [offset, length] : ranges) {
    for (uint64_t at = 0; at < length; at += kPiece) {
      const uint64_t piece = std::min(kPiece, length - at);
      if (!win::posix::ZeroAt(fd.get(), offset + at, piece)) return std::nullopt;
      written += piece;
      Tell(std::string(tool_lines::kDone) + " " + std::to_string(written));
    }
  }
  return written;
}

// The file system tools wrote through descriptors of their own, so the node is opened again here.
// An fsync on a block device covers its dirty pages whoever wrote them, and BLKFLSBUF also drops
// the cached buffers.
bool FlushDevice(const std::string& node) {
  win::UniqueFd fd(::open(node.c_str(), O_RDWR | O_CLOEXEC));
  return fd && ::fsync(fd.get()) == 0 && ::ioctl(fd.get(), BLKFLSBUF, 0) == 0;
}

}  // namespace

bool Tool::Write(Job& job) {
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
  const EspPlace esp = EspOn(job.where.sectorBytes);
  if (plan.espIndex) {
    const std::vector<uint8_t>& image = job.images.EspFor(job.where.sectorBytes);
    if (!WriteAt(job.disk.get(), kEspOffset, image.data(), image.size()))
      return Failed("writing the EFI System Partition to " + disk);
    Say("Wrote the EFI System Partition (FAT12 with \\EFI\\BOOT\\BOOTX64.EFI) to " + Sectors(esp.start, esp.count) +
        ".");
    mbr.SetEntry(*plan.espIndex, PartitionEntry{0, kTypeEfiSystem, esp.start, esp.count});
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
          Sectors(esp.start, esp.count) + ".");
    if (plan.removeEspIndex)
      Say("Removed partition table entry " + std::to_string(*plan.removeEspIndex + 1) +
          ": the EFI System Partition in " + Sectors(esp.start, esp.count) + " is not needed any more.");
    if (plan.biosPath)
      Say("Marked partition " + std::to_string(job.where.partition) + " active and every other entry inactive.");
  }
  if (::fsync(job.disk.get()) != 0) return Failed("flushing " + disk);
  if (::ioctl(job.disk.get(), BLKFLSBUF, 0) != 0) return Failed("flushing the buffers of " + disk);
  Say("Flushed " + disk + ".");
  return true;
}

bool Tool::FillBootPartition(const Job& job) {
  const PartitionNode& part = *job.bootPartition;
  const std::string number = std::to_string(*job.plan.bootPartitionIndex + 1);
  Say("Boot partition: partition " + number + " of " + job.where.disk + " (" + part.node + ", " +
      Mb(part.sectors * 512) + "), " + (job.plan.bootPartitionBlank ? "blank" : "made by this tool before") +
      "; it gets a new FAT32 file system and " + drive_ + "'s boot set.");
  std::string error;
  // Sectors of the disk's size; hidden sectors, the partition's start in them.
  const uint32_t sectorBytes = job.where.sectorBytes;
  const std::vector<std::string> mkfs = {"mkfs.fat", "-F", "32", "-n", kBootLabel, "-S", std::to_string(sectorBytes),
                                         "-s", std::to_string(job.layout.sectorsPerCluster), "-h",
                                         std::to_string(part.start * 512 / sectorBytes), part.node};
  if (!RunTool(mkfs, &error)) return Failed("making FAT32 on " + part.node, error);
  const BootSet& set = job.set;
  Say("Copying the boot set (everything outside \\sources, and \\sources\\boot.wim): " +
      std::to_string(set.files) + " files in " + std::to_string(set.folders) + " folders, " + Mb(set.bytes) + ".");
  const uint64_t bootWimBytes = set.bootWim.empty() ? 0 : FileBytes(job.root + "/" + set.sourcesFolder + "/" + set.bootWim);
  CopyProgress progress(set.bytes, part.node);
  std::vector<std::string> copy = {"mcopy", "-i", part.node, "-s", "-m", "-Q", "-D", "o"};
  const size_t sources = copy.size();
  for (const BootSetItem& item : set.items)
    if (item.path.find('/') == std::string::npos && item.path != set.sourcesFolder)
      copy.push_back(job.root + "/" + item.path);
  if (copy.size() > sources) {
    copy.push_back("::/");
    if (!RunTool(copy, &error, &progress, set.bytes - std::min(set.bytes, bootWimBytes)))
      return Failed("copying the boot set to " + part.node, error);
  }
  if (!set.bootWim.empty()) {
    if (!RunTool({"mmd", "-i", part.node, "::/" + set.sourcesFolder}, &error) ||
        !RunTool({"mcopy", "-i", part.node, "-m", "-D", "o", job.root + "/" + set.sourcesFolder + "/" + set.bootWim,
                  "::/" + set.sourcesFolder + "/" + set.bootWim},
                 &error, &progress, bootWimBytes))
      return Failed("copying " + WindowsPath(set.sourcesFolder + "/" + set.bootWim) + " to " + part.node, error);
  }
  const auto zeroed = ZeroFreeSpace(part.node);
  if (!zeroed) return Failed("writing zeros over the free space of " + part.node);
  if (!FlushDevice(part.node)) return Failed("flushing " + part.node);
  Say("Copied " + std::to_string(set.files) + " files (" + Mb(set.bytes) + ") to the boot partition " + part.node +
      " (FAT32, labelled " + kBootLabel + ").");
  Say("Wrote zeros over the rest of the boot partition (" + Mb(*zeroed) + ").");
  return true;
}

}  // namespace bootsect
