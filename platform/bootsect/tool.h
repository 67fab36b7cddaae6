// The boot-sector tool's run, in three steps: every check, then the writes, then the report.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "platform/bootsect/boot_images.h"
#include "platform/bootsect/boot_set.h"
#include "platform/bootsect/mbr.h"
#include "platform/bootsect/volume_disk.h"
#include "platform/drives/unique_fd.h"
#include "platform/rtl/translation.h"

namespace bootsect {

inline constexpr const char* kBootLabel = "ZORVANEBOOT";

// Every program the tool runs, in one list; the package depends on the package of each. First
// what writes and reads back the boot partition, then the drivers of its read-only mounts:
// ntfs-3g for X:'s NTFS (what Create makes), the FUSE drivers where the kernel lacks its own,
// mount for the kernel's file systems.
inline constexpr std::array<const char*, 8> kToolsRun = {"mkfs.fat", "mcopy",   "mmd",              "mtype",
                                                         "ntfs-3g",  "fusefat", "mount.exfat-fuse", "mount"};
// The boot partition's tools, each there before the first write.
inline constexpr std::span<const char* const> kFatTools = std::span(kToolsRun).first<4>();
// What /tools asks for before a stick is erased: those, and the driver Create's NTFS is read with.
// The FUSE drivers stand in only for a missing kernel driver, and mount is always there.
inline constexpr std::span<const char* const> kToolsNeeded = std::span(kToolsRun).first<5>();

// One line of the tool's output, flushed at once.
void Say(const std::string& line);
// One line for the program that runs the tool, kept out of its log (platform/core/tool_lines.h).
void Tell(const std::string& words);

// The names of the boot files' copy and of the zeros after it, as the program shows them in its
// status.
inline constexpr const char* kBootFilesPhase = RTL_TEXT_NOOP("bootsect", "Copying the boot files to the boot partition");
inline constexpr const char* kZerosPhase = RTL_TEXT_NOOP("bootsect", "Writing zeros over the rest of the boot partition");
inline constexpr const char* kReadBackPhase = RTL_TEXT_NOOP("bootsect", "Reading the boot files back from the boot partition");
std::string Mb(uint64_t bytes);
std::string WindowsPath(std::string path);

// X:'s files are only read: where X: is mounted already, there; otherwise through a read-only
// mount of the tool's own below the layer's runtime folder, since a writable one makes the driver
// write (ntfs-3g updates access times and its journal). The layer's mount is the last resort.
class VolumeView {
 public:
  VolumeView() = default;
  VolumeView(const VolumeView&) = delete;
  VolumeView& operator=(const VolumeView&) = delete;
  ~VolumeView();

  std::optional<std::string> Open(char letter, const std::string& node);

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

  int Run();

 private:
  // ---- every check, before the first write; the reason for a refusal, or empty ----
  std::string Resolve(Job& job);
  // Sectors 1 up to the first partition (2 MiB at most): where other software may keep itself.
  std::vector<uint8_t> ReadGap(const Job& job);
  std::string ReadVolumeFiles(Job& job);
  BootPartitionContent ProbeBootPartition(Job& job, int index, const PartitionEntry& entry);
  std::string CheckBootSet(Job& job);

  // ---- the writes: the boot partition, the gap, sector 0, the flush ----
  bool Write(Job& job);
  bool FillBootPartition(const Job& job);

  // ---- what was written, read back from the device and compared (read_back.cpp) ----
  bool ReadBack(const Job& job);

  // ---- the last line: exactly the PCs the stick starts on ----
  void Report(const Job& job);
  bool Failed(const std::string& what, const std::string& detail = "");

  std::string drive_;
  char letter_;
};

}  // namespace bootsect
