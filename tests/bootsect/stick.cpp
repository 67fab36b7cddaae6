/*
 * Fills NTFS volumes with tiny boot managers that print a marker, runs the boot tool on them and
 * boots their images in QEMU, where the marker on the serial port shows which boot manager ran.
 * Files go in through a mount that is dropped again, while sectors are read and written through
 * the disk node. Helpers that prepare or read data throw std::runtime_error when a step fails.
 * RunBootsect hands back the tool's status instead, and BootAndCapture ignores QEMU's, because
 * tests expect failures there.
 */
#include "stick.h"

#include "platform/core/tool_lines.h"
#include "tests/support/pattern.h"
#include "tests/support/qemu_boot.h"

#include <fcntl.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>

namespace bootsect_test {
namespace {

void WriteBytes(const std::string& path, const std::string& bytes) {
  std::filesystem::create_directories(std::filesystem::path(path).parent_path());
  std::ofstream out(path, std::ios::binary);
  out << bytes;
  if (!out) throw std::runtime_error("cannot write " + path);
}

// 16-bit code, loaded by the NTFS boot loader at 2000:0000: the marker to COM1, then QEMU's
// debug-exit port (so the emulator ends at once), then a halt.
std::string BiosBootManager(const std::string& marker) {
  std::string code = "\xBA\xF8\x03";  // mov dx, 0x3F8
  // Three bytes of code per character: the marker "AB" becomes B0 41 EE B0 42 EE. DX keeps the
  // port number throughout, so it is loaded once.
  for (const char* c = marker.c_str(); *c; ++c) code += std::string("\xB0") + *c + "\xEE";  // mov al, c; out dx, al
  code += std::string("\xB0\x0D\xEE\xB0\x0A\xEE", 6);                                   // CR LF
  // The length is given because the code holds a zero byte: without it the string would end after
  // BA F4.
  code += std::string("\xBA\xF4\x00\xB0\x10\xEE", 6);  // mov dx, 0xF4; mov al, 0x10; out dx, al
  // The jump goes back 3 bytes from its own end, onto the hlt, so an interrupt that wakes the CPU
  // cannot run it past the code.
  code += "\xFA\xF4\xEB\xFD";                          // cli; hlt; jmp to the hlt
  return code;
}

// An EFI application standing in for Windows' EFI boot manager: a GRUB image whose embedded
// configuration echoes the marker and powers the machine off.
std::string EfiBootManager(const std::string& marker) {
  ztest::TempDir dir("zorvane-efimgr");
  const std::string cfg = dir.Path() + "/mgr.cfg", efi = dir.Path() + "/bootx64.efi";
  WriteBytes(cfg, "echo " + marker + "\nhalt\n");
  std::string out;
  // The words after the output name are the GRUB modules built into the image; the configuration
  // uses both commands, and there is no module folder to load them from.
  if (ztest::Run("grub-mkimage -O x86_64-efi -p / -c " + cfg + " -o " + efi + " echo halt", &out) != 0)
    throw std::runtime_error("grub-mkimage failed: " + out);
  return ztest::ReadWhole(efi);
}

// Splits at newlines and keeps blank lines: "a\n\nb" gives "a", "" and "b". A newline at the very
// end adds no empty line, so the last element is the last line printed.
std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  size_t pos = 0;
  while (pos < text.size()) {
    size_t nl = text.find('\n', pos);
    // Without this, pos would become npos + 1, which wraps to 0, and the loop would start over for
    // ever.
    if (nl == std::string::npos) nl = text.size();
    lines.push_back(text.substr(pos, nl - pos));
    pos = nl + 1;
  }
  return lines;
}

}  // namespace

void PutBootManagers(ztest::LoopVolume& volume, const std::string& biosMarker, const std::string& efiMarker) {
  const std::string root = volume.Mount();
  WriteBytes(root + "/bootmgr", BiosBootManager(biosMarker));
  WriteBytes(root + "/efi/boot/bootx64.efi", EfiBootManager(efiMarker));
  // Unmounted so that the files are on the device before ntfscat, the tool or QEMU reads it there.
  volume.Unmount();
}

std::unique_ptr<SampleTree> PutSampleTree(ztest::LoopVolume& volume) {
  auto tree = std::make_unique<SampleTree>();
  std::string out;
  if (ztest::RunSampleLib("zorvane_sample_tree '" + tree->Path() + "'", &out) != 0)
    throw std::runtime_error("cannot make the sample tree: " + out);
  const std::string root = volume.Mount();
  // The "/." copies what the folder holds, hidden files included, and not the folder itself.
  if (ztest::Run("cp -r '" + tree->Path() + "/.' '" + root + "/'", &out) != 0)
    throw std::runtime_error("cannot copy the sample tree: " + out);
  volume.Unmount();
  return tree;
}

// Only the program path is quoted; the arguments reach the shell as they are, so a caller quotes
// what the shell would change. A failure status is returned, not thrown.
ToolResult RunBootsect(const std::string& args) {
  ToolResult r;
  std::string raw;
  r.status = ztest::Run(ztest::Quote(std::string(ZORVANE_PROGRAM_DIR) + "/boot/bootsect") + " " + args, &raw);
  for (const std::string& line : Lines(raw)) {
    // Marked lines go to told without their first character and stay out of lines and output, so
    // LastLine() answers the last line meant for a person.
    if (!line.empty() && line[0] == tool_lines::kToolMark) {
      r.told.push_back(line.substr(1));
      continue;
    }
    r.lines.push_back(line);
    r.output += line + "\n";
  }
  return r;
}

// Counts in units of 512 bytes whatever the stick's logical sector size: lba 128 with count 1920
// reads 983040 bytes from offset 65536. A short read, as past the end of the disk, throws like a
// failed one.
std::vector<uint8_t> ReadSectors(const std::string& disk, uint64_t lba, uint64_t count) {
  std::vector<uint8_t> bytes(count * 512);
  const int fd = ::open(disk.c_str(), O_RDONLY | O_CLOEXEC);
  const bool ok = fd >= 0 && ::pread(fd, bytes.data(), bytes.size(), off_t(lba * 512)) == ssize_t(bytes.size());
  if (fd >= 0) ::close(fd);
  if (!ok) throw std::runtime_error("cannot read " + disk);
  return bytes;
}

SectorBytes ReadSector(const std::string& disk, uint64_t lba) {
  const auto bytes = ReadSectors(disk, lba, 1);
  SectorBytes s;
  std::copy(bytes.begin(), bytes.end(), s.begin());
  return s;
}

void WriteSector(const std::string& disk, uint64_t lba, const SectorBytes& bytes) {
  const int fd = ::open(disk.c_str(), O_RDWR | O_CLOEXEC);
  // The fsync brings the sector down to the image file, which the tests then hash and boot by its
  // own path.
  const bool ok = fd >= 0 && ::pwrite(fd, bytes.data(), 512, off_t(lba * 512)) == 512 && ::fsync(fd) == 0;
  if (fd >= 0) ::close(fd);
  if (!ok) throw std::runtime_error("cannot write " + disk);
}

std::string FileHash(const std::string& path) {
  std::string out;
  if (ztest::Run("sha256sum " + ztest::Quote(path), &out) != 0) throw std::runtime_error("sha256sum failed: " + out);
  // sha256sum prints 64 hex digits and then the file name, which must not take part in
  // comparisons.
  return out.substr(0, 64);
}

std::string NtfsFileHash(const std::string& device, const std::string& path) {
  ztest::TempDir dir("zorvane-ntfscat");
  const std::string copy = dir.Path() + "/file";
  std::string out;
  // Reads the file from the NTFS structures on the device, with no mount that could change the
  // volume. The contents go to a file since they are binary and may be large.
  if (ztest::RunForStdout("ntfscat " + device + " " + ztest::Quote(path) + " > " + copy, &out) != 0)
    throw std::runtime_error("ntfscat " + path + " failed");
  return FileHash(copy);
}

Stick::Stick(uint64_t size, uint64_t partitionStart, bool withBootManagers, uint64_t bootPartitionSize,
             const std::string& fsType, uint32_t sectorSize)
    : volume_(ztest::LoopVolumeOptions{size, fsType, "ZORVANE", true, partitionStart, bootPartitionSize, {}, sectorSize}) {
  table_.Add('E', volume_);
  // Such a stick gets no payload either, so its volume holds none of the files the tests hash.
  if (!withBootManagers) return;
  PutBootManagers(volume_, kBiosMarker, kEfiMarker);
  const std::string root = volume_.Mount();
  // The odd 123 bytes make the file end inside a sector, and the seed gives sticks of another size
  // or partition start other contents.
  WriteBytes(root + "/sources/install.wim", ztest::Pattern(3 * MiB + 123, size ^ partitionStart));
  volume_.Unmount();
}

std::string BootAndCapture(const std::string& image, Firmware firmware, int seconds, const std::string& pcDisk) {
  ztest::TempDir dir("zorvane-qemu");
  const std::string serial = dir.Path() + "/serial.txt";
  std::string cmd = "timeout " + std::to_string(seconds) +
                    " qemu-system-x86_64 -display none -no-reboot -nic none -serial file:" + serial;
  if (firmware == Firmware::Bios) {
    cmd += " -m 256 -device isa-debug-exit,iobase=0xf4,iosize=0x04"
           " -drive if=none,id=stick,format=raw,snapshot=on,file=" + image +
           " -device ide-hd,drive=stick,bus=ide.1,bootindex=1";
    if (!pcDisk.empty())
      cmd += " -drive if=none,id=pc,format=raw,snapshot=on,file=" + pcDisk + " -device ide-hd,drive=pc,bus=ide.0";
  } else {
    const std::string vars = dir.Path() + "/vars.fd";
    // The firmware writes to its variable store, so each boot gets its own copy and starts from
    // the same state.
    std::filesystem::copy_file("/usr/share/OVMF/OVMF_VARS_4M.fd", vars);
    cmd += " -machine q35 -m 512"
           " -drive if=pflash,format=raw,readonly=on,file=/usr/share/OVMF/OVMF_CODE_4M.fd"
           " -drive if=pflash,format=raw,file=" + vars +
           " -device qemu-xhci";
    // Plugged in before the stick, the PC's disk is the first one the loaders enumerate.
    if (!pcDisk.empty())
      cmd += " -drive if=none,id=pc,format=raw,readonly=on,file=" + pcDisk + " -device usb-storage,drive=pc";
    cmd += " -drive if=none,id=stick,format=raw,readonly=on,file=" + image + " -device usb-storage,drive=stick";
  }
  std::string out;
  ztest::Run(cmd, &out);  // ends by the guest's exit, its power-off, or the time bound
  // What QEMU itself printed is added after the guest's text, so a test that logs the result also
  // shows why a machine did not start.
  return ztest::ReadWhole(serial) + (out.empty() ? "" : "\n[qemu] " + out);
}

}  // namespace bootsect_test
