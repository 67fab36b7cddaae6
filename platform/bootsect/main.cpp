// bootsect /nt60 X: makes the disk under drive X: start the Windows boot manager \bootmgr on
// that volume: on a legacy BIOS through GRUB's boot code in the master boot record and its core
// image before the first partition, and on UEFI through GRUB's EFI loader in a small EFI System
// Partition placed in the same gap. It writes nothing before every check has passed.
#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/bootsect/boot_images.h"
#include "platform/bootsect/mbr.h"
#include "platform/bootsect/volume_disk.h"
#include "platform/rtl/sysutils.h"
#include "platform/rtl/ustring.h"
#include "platform/win/disk_claim.h"
#include "platform/win/drive_table.h"
#include "platform/win/unique_fd.h"

namespace {

using namespace bootsect;

constexpr const char* kUsage = "Usage: bootsect /nt60 X:   (X: the drive whose disk shall start \\bootmgr)";

void Say(const std::string& line) {
  std::fputs((line + "\n").c_str(), stdout);
  std::fflush(stdout);
}

// "E:", "e:" or "E:\" -> 'E'.
std::optional<char> DriveLetter(const std::string& arg) {
  if (arg.size() < 2 || arg.size() > 3 || !std::isalpha(static_cast<unsigned char>(arg[0])) || arg[1] != ':')
    return std::nullopt;
  if (arg.size() == 3 && arg[2] != '\\') return std::nullopt;
  return char(std::toupper(static_cast<unsigned char>(arg[0])));
}

bool SameText(const std::string& a, const char* b) {
  return a.size() == std::strlen(b) && strncasecmp(a.c_str(), b, a.size()) == 0;
}

std::string Sectors(uint64_t first, uint64_t count) {
  return "sectors " + std::to_string(first) + "-" + std::to_string(first + count - 1);
}

bool WriteAt(int fd, uint64_t offset, const uint8_t* data, size_t size) {
  while (size > 0) {
    const ssize_t n = ::pwrite(fd, data, size, off_t(offset));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      if (n == 0) errno = EIO;
      return false;
    }
    data += n, offset += uint64_t(n), size -= size_t(n);
  }
  return true;
}

class Tool {
 public:
  explicit Tool(char letter) : drive_(std::string(1, letter) + ":"), letter_(letter) {}

  int Run() {
    const auto node = win::drives::DeviceNode(letter_);
    if (!node) return Refuse("there is no volume with this letter");
    if (win::drives::HoldsRunningSystem(letter_))
      return Refuse("its disk holds the running system (" + *node + "); its boot code is not changed");
    std::string why;
    const auto where = LocateVolume(*node, &why);
    if (!where) return Refuse(why);
    if (where->partition == 0)
      return Refuse(*node + " is a whole disk without a partition table: there is no room for boot code");
    Say("Drive " + drive_ + " is " + *node + ", partition " + std::to_string(where->partition) + " of disk " +
        where->disk + ".");

    BootImages images;
    try {
      images = LoadBootImages(rtl::ToUtf8(rtl::ProgramFolder()));
    } catch (const std::exception& e) {
      return Refuse(e.what());
    }

    // One command per disk: a disk another program has claimed is left alone; the claim of the
    // command that started this tool is inherited and holds for it.
    const win::DiskClaim claim = win::ClaimDisk(where->disk);
    if (claim == win::DiskClaim::kInUse)
      return Refuse(where->disk + " is in use by another program, which has claimed it");
    if (claim == win::DiskClaim::kFailed)
      return Refuse("cannot claim " + where->disk + ": " + std::strerror(errno));

    win::UniqueFd disk(::open(where->disk.c_str(), O_RDWR | O_CLOEXEC));
    // A write-protected device opens for writing all the same; only its writes would fail.
    int readOnly = 0;
    if (disk && ::ioctl(disk.get(), BLKROGET, &readOnly) == 0 && readOnly) errno = EROFS;
    if (!disk || readOnly) return Refuse("cannot open " + where->disk + " for writing: " + std::strerror(errno));
    Sector sector0{};
    if (::pread(disk.get(), sector0.data(), sector0.size(), 0) != ssize_t(sector0.size()))
      return Refuse("cannot read the master boot record of " + where->disk + ": " + std::strerror(errno ? errno : EIO));
    MasterBootRecord mbr(sector0);
    const BootPlan plan = PlanBoot(mbr, *where, images.core.size());
    if (!plan.refusal.empty()) return Refuse(plan.refusal);

    // The core first and the master boot record last: until that, the disk boots as it did.
    if (!WriteAt(disk.get(), kSectorSize, images.core.data(), images.core.size()))
      return Failed("writing the boot loader core to " + where->disk);
    Say("Wrote the GRUB core image (" + std::to_string(plan.coreSectors) + " sectors, with NTFS, FAT and exFAT) to " +
        Sectors(1, plan.coreSectors) + " of " + where->disk + ".");
    if (plan.espIndex) {
      if (!WriteAt(disk.get(), uint64_t(kEspStart) * kSectorSize, images.esp.data(), images.esp.size()))
        return Failed("writing the EFI System Partition to " + where->disk);
      Say("Wrote the EFI System Partition (FAT12 with \\EFI\\BOOT\\BOOTX64.EFI) to " + Sectors(kEspStart, kEspSectors) +
          ".");
      mbr.SetEntry(*plan.espIndex, PartitionEntry{0, kTypeEfiSystem, kEspStart, kEspSectors});
    }
    mbr.SetBootCode(images.bootSector.data());
    mbr.SetActive(plan.volumeIndex);
    if (!WriteAt(disk.get(), 0, mbr.Bytes().data(), mbr.Bytes().size()))
      return Failed("writing the master boot record of " + where->disk);
    Say("Wrote GRUB's boot code to the master boot record; the disk signature and partition table are kept.");
    if (plan.espIndex)
      Say(std::string(plan.espWasThere ? "Kept" : "Added") + " partition table entry " +
          std::to_string(*plan.espIndex + 1) + ": EFI System Partition (type 0xEF), " +
          Sectors(kEspStart, kEspSectors) + ".");
    Say("Marked partition " + std::to_string(where->partition) + " active and every other entry inactive.");

    if (::fsync(disk.get()) != 0) return Failed("flushing " + where->disk);
    if (::ioctl(disk.get(), BLKFLSBUF, 0) != 0) return Failed("flushing the buffers of " + where->disk);
    Say("Flushed " + where->disk + ".");
    if (plan.espIndex) {
      Say(drive_ + " is now bootable on legacy BIOS and UEFI PCs. UEFI Secure Boot must be turned off to start "
                   "from it: its loader is not signed.");
    } else {
      Say("No UEFI boot path: " + plan.biosOnlyReason + ".");
      Say(drive_ + " is now bootable on legacy BIOS PCs only, not on PCs that start in UEFI mode.");
    }
    return 0;
  }

 private:
  int Refuse(const std::string& reason) {
    Say(drive_ + " was not made bootable: " + reason + ". Nothing was written.");
    return 1;
  }

  int Failed(const std::string& what) {
    Say(drive_ + " may not boot: " + what + " failed: " + std::strerror(errno) + ".");
    return 1;
  }

  std::string drive_;
  char letter_;
};

}  // namespace

int main(int argc, char** argv) {
  const std::vector<std::string> args(argv + 1, argv + argc);
  std::string problem;
  if (args.empty() || !SameText(args[0], "/nt60"))
    problem = args.empty() ? "No arguments were given." : "Unknown option \"" + args[0] + "\".";
  else if (args.size() < 2)
    problem = "No drive was given.";
  else if (args.size() > 2)
    problem = "Too many arguments.";
  else if (!DriveLetter(args[1]))
    problem = "\"" + args[1] + "\" is not a drive name such as E:.";
  if (!problem.empty()) {
    Say(problem + " " + kUsage);
    return 2;
  }
  return Tool(*DriveLetter(args[1])).Run();
}
