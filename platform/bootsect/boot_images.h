// The boot loader images the build puts beside the tool, read and made ready to write.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace bootsect {

struct BootImages {
  std::vector<uint8_t> bootSector;  // GRUB's boot.img, set to load the core from sector 1
  std::vector<uint8_t> core;        // GRUB's core image for sector 1 on, padded to whole sectors
  std::vector<uint8_t> esp;         // the FAT file system of the EFI System Partition
};

// Reads boot.img, core.img and esp.img from the folder. Throws std::runtime_error naming the
// file and the reason when one is missing or not what the build makes.
BootImages LoadBootImages(const std::string& folder);

// The parts of the images the loader needs patched for this place on the disk, applied to the raw
// images as GRUB's own installer would: boot.img reads the core from sector 1 of the drive the
// BIOS booted, whatever number it reports; the core's first sector reads the rest from sector 2.
void PrepareBootSector(std::vector<uint8_t>& bootImg);
void PrepareCore(std::vector<uint8_t>& coreImg);

}  // namespace bootsect
