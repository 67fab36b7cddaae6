/*
 * Runs functions of the sample-image shell library from C++, sourcing it in a new bash for each
 * call, and turns a QEMU boot's exit status and serial log into a BootResult.
 */
#include "tests/support/qemu_boot.h"

#include <fstream>
#include <iterator>

#include "tests/support/loop_volume.h"

namespace ztest {

int RunSampleLib(const std::string& commands, std::string* output) {
  const std::string script = std::string(ZORVANE_SOURCE_DIR) + "/scripts/lib/sample_image.sh";
  return Run(Sh("source '" + script + "'; " + commands), output);
}

BootResult BootInQemu(const std::string& image, Firmware firmware, int seconds, uint32_t sectorBytes) {
  TempDir dir("zorvane-qemu");
  const std::string log = dir.Path() + "/serial.txt";
  const char* name = firmware == Firmware::Bios ? "bios" : firmware == Firmware::Uefi ? "uefi" : "secureboot";
  BootResult result;
  result.marker = RunSampleLib("zorvane_boot_in_qemu '" + image + "' '" + log + "' " + std::to_string(seconds) + " " +
                               name + " " + std::to_string(sectorBytes)) == 0;
  // The log lies in dir, which is deleted on return, so it is read whole here; with no log file,
  // serial stays empty.
  std::ifstream in(log, std::ios::binary);
  result.serial.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  return result;
}

}  // namespace ztest
