// The boot loader images the build puts beside the tool, read and made ready to write.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace bootsect {

struct BootImages {
  std::vector<uint8_t> bootSector;  // GRUB's boot.img, set to load the core from sector 1
  std::vector<uint8_t> core;        // GRUB's core image for sector 1 on, padded to whole sectors
  // The FAT file system of the EFI System Partition, for disks of 512-byte sectors (esp.img) and
  // of 4096-byte ones (esp4k.img): the same loader in sectors of the disk's size.
  std::vector<uint8_t> esp, esp4k;
  const std::vector<uint8_t>& EspFor(uint32_t sectorBytes) const { return sectorBytes == 4096 ? esp4k : esp; }
};

// Reads boot.img, core.img, esp.img and esp4k.img from the folder. Throws std::runtime_error naming the
// file and the reason when one is missing or not what the build makes.
BootImages LoadBootImages(const std::string& folder);

// The parts of the images the loader needs patched for this place on the disk, applied to the raw
// images as GRUB's own installer would: boot.img reads the core from sector 1 of the drive the
// BIOS booted, whatever number it reports; the core's first sector reads the rest from sector 2.
void PrepareBootSector(std::vector<uint8_t>& bootImg);
void PrepareCore(std::vector<uint8_t>& coreImg);

}  // namespace bootsect
