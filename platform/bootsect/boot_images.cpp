#include "platform/bootsect/boot_images.h"

#include <cerrno>
#include <cstring>
#include <fstream>
#include <iterator>
#include <stdexcept>

#include "platform/bootsect/mbr.h"

namespace bootsect {
namespace {

// Fields of GRUB's i386-pc boot.img.
constexpr size_t kKernelSector = 0x5C;  // 64-bit sector of the core's first sector
constexpr size_t kBootDrive = 0x64;     // 0xFF: the drive the BIOS passed in DL
constexpr size_t kDriveCheck = 0x66;    // a short jump that skips the hard-disk fix-up of DL
// The last 12 bytes of the core's first sector: where the rest of the core lies.
constexpr size_t kBlocklist = kSectorSize - 12;
constexpr uint16_t kCoreSegment = 0x820;  // the rest of the core loads behind its first sector

uint64_t Le(const std::vector<uint8_t>& b, size_t at, int bytes) {
  uint64_t v = 0;
  for (int i = bytes - 1; i >= 0; --i) v = v << 8 | b[at + i];
  return v;
}

void PutLe(std::vector<uint8_t>& b, size_t at, uint64_t v, int bytes) {
  for (int i = 0; i < bytes; ++i) b[at + i] = uint8_t(v >> (8 * i));
}

std::vector<uint8_t> ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + path + ": " + std::strerror(errno));
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

[[noreturn]] void Bad(const std::string& path, const std::string& why) {
  throw std::runtime_error(path + " is not the image this tool was built with: " + why);
}

bool BootSignature(const std::vector<uint8_t>& image) {
  return image.size() >= win::mbr::kRecordBytes && win::mbr::HasBootSignature(win::mbr::ConstBytes(image.data(), win::mbr::kRecordBytes));
}

// The ESP's file system: the whole partition, in sectors of the disk's size, placed at kEspOffset.
std::vector<uint8_t> ReadEsp(const std::string& path, uint32_t sectorBytes) {
  std::vector<uint8_t> esp = ReadAll(path);
  const EspPlace place = EspOn(sectorBytes);
  if (esp.size() != kEspBytes || !BootSignature(esp) || Le(esp, 0x0B, 2) != sectorBytes || Le(esp, 0x1C, 4) != place.start)
    Bad(path, "not a FAT file system of " + std::to_string(place.count) + " sectors of " + std::to_string(sectorBytes) +
                  " bytes placed at sector " + std::to_string(place.start));
  return esp;
}

}  // namespace

void PrepareBootSector(std::vector<uint8_t>& bootImg) {
  PutLe(bootImg, kKernelSector, 1, 8);
  bootImg[kBootDrive] = 0xFF;
  // A stick boots as a hard disk: let the code force DL to 0x80 when a BIOS passes a floppy number.
  if (bootImg[kDriveCheck] == 0xEB) bootImg[kDriveCheck] = bootImg[kDriveCheck + 1] = 0x90;
}

void PrepareCore(std::vector<uint8_t>& coreImg) {
  coreImg.resize((coreImg.size() + kSectorSize - 1) / kSectorSize * kSectorSize, 0);
  PutLe(coreImg, kBlocklist, 2, 8);
  PutLe(coreImg, kBlocklist + 8, coreImg.size() / kSectorSize - 1, 2);
  PutLe(coreImg, kBlocklist + 10, kCoreSegment, 2);
}

BootImages LoadBootImages(const std::string& folder) {
  BootImages images;
  const std::string bootPath = folder + "boot.img", corePath = folder + "core.img";
  images.bootSector = ReadAll(bootPath);
  if (images.bootSector.size() != kSectorSize || !BootSignature(images.bootSector)) Bad(bootPath, "not one boot sector");
  if (images.bootSector[kDriveCheck] != 0xEB && images.bootSector[kDriveCheck] != 0x90)
    Bad(bootPath, "no drive check at its place");
  images.core = ReadAll(corePath);
  if (images.core.size() <= kSectorSize) Bad(corePath, "too short");
  const uint64_t sectors = (images.core.size() + kSectorSize - 1) / kSectorSize;
  if (Le(images.core, kBlocklist + 8, 2) != sectors - 1 || Le(images.core, kBlocklist + 10, 2) != kCoreSegment)
    Bad(corePath, "its first sector has no block list for " + std::to_string(sectors - 1) + " sectors");
  images.esp = ReadEsp(folder + "esp.img", kSectorSize);
  images.esp4k = ReadEsp(folder + "esp4k.img", 4096);
  PrepareBootSector(images.bootSector);
  PrepareCore(images.core);
  return images;
}

}  // namespace bootsect
