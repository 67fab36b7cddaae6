// A virtual USB stick for the boot tests: a sparse image on a loop device with an MBR and one NTFS
// partition, drive E: in a test drive table, the tool run on it, and QEMU booting the image.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/drives/partition_table.h"
#include "tests/support/loop_volume.h"
#include "tests/support/util.h"

namespace bootsect_test {

using ztest::MiB;
using ztest::GiB;

// What the test boot managers write to the serial port once they run.
constexpr const char* kBiosMarker = "ZORVANE-TEST-BOOTMGR-BIOS";
constexpr const char* kEfiMarker = "ZORVANE-TEST-BOOTMGR-EFI";

struct ToolResult {
  int status = -1;
  std::string output;               // what a person reads in the log
  std::vector<std::string> lines;
  std::vector<std::string> told;    // the lines for the program that runs the tool, without their mark
  std::string LastLine() const { return lines.empty() ? std::string() : lines.back(); }
};

// Runs the built boot/bootsect with the arguments (a shell word list).
ToolResult RunBootsect(const std::string& args);

using SectorBytes = std::array<uint8_t, 512>;

// Reads and writes sectors through the loop device's disk node, the way the tool sees them.
SectorBytes ReadSector(const std::string& disk, uint64_t lba);
std::vector<uint8_t> ReadSectors(const std::string& disk, uint64_t lba, uint64_t count);
void WriteSector(const std::string& disk, uint64_t lba, const SectorBytes& bytes);

// The entries of the partition table in a first sector, as the engine reads and writes them.
using win::mbr::Entry;
using win::mbr::ReadEntry;
using win::mbr::WriteEntry;

// The SHA-256 of a file's contents (a whole image), or of a file on an NTFS volume.
std::string FileHash(const std::string& path);
std::string NtfsFileHash(const std::string& device, const std::string& path);

// A stick of `size` bytes whose NTFS partition starts at `partitionStart` bytes, as drive E:.
// With boot managers, it holds the two test boot managers and a large file as its payload.
// With a boot partition size, it is laid out as Create lays it out: the volume from 1 MiB, a
// blank type-0xEF partition of that size at the end. Its logical sectors are `sectorSize` bytes.
class Stick {
 public:
  Stick(uint64_t size, uint64_t partitionStart = MiB, bool withBootManagers = true, uint64_t bootPartitionSize = 0,
        const std::string& fsType = "ntfs", uint32_t sectorSize = 512);
  const ztest::LoopVolume& Volume() const { return volume_; }
  ztest::LoopVolume& Volume() { return volume_; }
  const std::string& Disk() const { return volume_.Disk(); }
  ztest::DosDevices& Table() { return table_; }

 private:
  ztest::LoopVolume volume_;
  ztest::DosDevices table_;
};

enum class Firmware { Bios, Uefi };

// Boots the image in QEMU (software emulation) for at most `seconds` and answers what the guest
// wrote to its first serial port. BIOS: SeaBIOS from an IDE disk; UEFI: OVMF on q35 from a USB
// storage device, with a fresh copy of the variable store. A PC's own disk, if given, sits on the
// first IDE channel, where the firmware and the loaders meet it before the stick. No image is written.
std::string BootAndCapture(const std::string& image, Firmware firmware, int seconds, const std::string& pcDisk = "");

// Copies the sample installation tree of scripts/lib/sample_image.sh (with its signed stand-in
// EFI boot manager and its BIOS boot manager) onto the volume; answers the tree's folder, which
// lives as long as the returned object.
struct SampleTree {
  ztest::TempDir dir{"zorvane-tree"};
  std::string Path() const { return dir.Path() + "/tree"; }
};
std::unique_ptr<SampleTree> PutSampleTree(ztest::LoopVolume& volume);

// Puts test boot managers with these markers on the NTFS volume: \bootmgr and \efi\boot\bootx64.efi.
void PutBootManagers(ztest::LoopVolume& volume, const std::string& biosMarker, const std::string& efiMarker);

}  // namespace bootsect_test
