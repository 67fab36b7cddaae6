// The sample-image library (scripts/lib/sample_image.sh) from C++: its sample tree, its test boot
// managers and its QEMU boot, so every test boots a stick the same way the demo does.
#pragma once

#include <cstdint>
#include <string>

namespace ztest {

// Runs shell commands after sourcing the library; answers their exit status.
int RunSampleLib(const std::string& commands, std::string* output = nullptr);

enum class Firmware { Bios, Uefi, SecureBoot };

// What the guest wrote to its serial port, and whether that was the test boot managers' marker.
struct BootResult {
  bool marker = false;
  std::string serial;
};

// Boots the disk image (never changing it) in QEMU under the firmware, for at most `seconds`:
// SeaBIOS; OVMF; OVMF with the test keys enrolled and Secure Boot enforced (which starts only
// what the library's signed stand-in is signed with). The disk has logical sectors of
// `sectorBytes`: 512, or 4096 (then it is a USB stick of such sectors).
BootResult BootInQemu(const std::string& image, Firmware firmware, int seconds, uint32_t sectorBytes = 512);

}  // namespace ztest
