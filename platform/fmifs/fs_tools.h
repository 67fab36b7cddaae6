// Which tool formats or checks each file system, and with which arguments.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/fmifs/volume_facts.h"

namespace fmifs {

enum class FsKind { Ntfs, Fat, Fat32, ExFat };

// "NTFS", "FAT", "FAT32", "EXFAT" in any case; no value for any other name.
std::optional<FsKind> ParseFileSystem(std::u16string_view name);

// Every tool FormatCommand and CheckCommand name. The package depends on the package of each.
inline constexpr std::array<const char*, 6> kTools = {"mkntfs", "ntfsfix",    "mkfs.fat",
                                                      "fsck.fat", "mkfs.exfat", "fsck.exfat"};

struct ToolCall {
  std::string Tool;  // the tool's name, looked up with FindTool
  std::vector<std::string> Args;
};

// True when the file system can be built with clusters of this many bytes on the volume; 0
// means "let the tool choose" and always fits.
bool ClusterSizeFits(FsKind fs, uint32_t clusterSize, const VolumeFacts& volume);

// The formatter's command line. The volume is zeroed already or a quick format is asked for,
// so it never zeroes it again. label is UTF-8.
ToolCall FormatCommand(FsKind fs, const std::string& device, const std::string& label, uint32_t clusterSize,
                       const VolumeFacts& volume);

struct CheckOptions {
  bool Fix = false;      // repair what is found; otherwise change nothing
  bool Verbose = false;  // list every file the checker looks at, where it can
  bool Scan = false;     // also read the whole volume for bad sectors, where it can
};

// The checker's command line.
ToolCall CheckCommand(FsKind fs, const std::string& device, const CheckOptions& options);

// What a checker's exit code says.
enum class CheckVerdict {
  Clean,      // no problem found
  Corrected,  // problems found and repaired
  Problems,   // problems found and left as they are
  Failed      // the check itself could not be made
};
CheckVerdict ReadCheckExit(FsKind fs, bool fix, int exitCode);

// True when a checker's line says that clusters no file uses are marked as in use.
bool MeansFreeSpaceAllocated(FsKind fs, std::string_view line);

}  // namespace fmifs
