/*
 * Reads cluster sizes straight from boot sectors, and creates or checks the state of a device held
 * open by another process. A DeviceHolder must outlive the call it is meant to disturb, since its
 * destructor kills the child that keeps the device open.
 */
#include "tests/fmifs/volume_helpers.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <stdexcept>

#include "platform/drives/mounts.h"
#include "platform/win/files.h"
#include "tests/fmifs/harness.h"

namespace fmifs_test {

uint64_t Le(const std::string& bytes, size_t offset, size_t n) {
  uint64_t v = 0;
  // The cast to unsigned char keeps bytes from 0x80 up from being sign-extended over the higher
  // ones. Bytes 00 02 give 0x0200, which is 512.
  for (size_t i = 0; i < n; ++i) v |= uint64_t(static_cast<unsigned char>(bytes.at(offset + i))) << (8 * i);
  return v;
}

uint32_t ClusterSizeOf(const std::string& device) {
  const std::string boot = ReadBytes(device, 0, 512);
  const std::string oem = boot.substr(3, 8);
  // Both bytes are exponents: 9 and 3 give 1 << 12, or 4096 bytes.
  if (oem == "EXFAT   ") return 1u << (Le(boot, 108, 1) + Le(boot, 109, 1));
  const uint32_t sector = static_cast<uint32_t>(Le(boot, 11, 2));
  // For NTFS a value above 0x80 is an exponent: 0xF7 is 247, so a 512-byte sector is shifted by 9,
  // giving 256 KiB.
  const uint32_t perCluster = static_cast<uint32_t>(Le(boot, 13, 1));
  // NTFS writes clusters above 64 KiB as a negative power of two.
  if (oem == "NTFS    " && perCluster > 0x80) return sector << (256 - perCluster);
  if (boot.substr(510, 2) != "\x55\xAA") return 0;
  return sector * perCluster;
}

DeviceHolder::DeviceHolder(const std::string& device) {
  int ready[2];
  if (pipe2(ready, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
  pid_ = fork();
  if (pid_ == 0) {
    const int fd = ::open(device.c_str(), O_RDONLY | O_CLOEXEC);
    const char state = fd >= 0 ? 'y' : 'n';
    if (::write(ready[1], &state, 1) != 1) _exit(1);
    for (;;) pause();
  }
  ::close(ready[1]);
  char state = 0;
  // Waiting for the child's answer means the device is open once the constructor returns. The
  // parent closes its write end first, so a failed fork or a dead child ends the read with 0
  // instead of blocking it.
  const bool ok = ::read(ready[0], &state, 1) == 1 && state == 'y';
  ::close(ready[0]);
  if (!ok) throw std::runtime_error("the holder could not open " + device);
}

DeviceHolder::~DeviceHolder() {
  if (pid_ > 0) {
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
  }
}

bool NobodyElseHolds(const std::string& device) {
  return win::mounts::WaitForRelease(win::mounts::BlockDevice(device), 0);
}

void ExpectExclusiveOpenWorks() {
  HANDLE h = CreateFileW(u"\\\\.\\E:", GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
  EXPECT_NE(h, INVALID_HANDLE_VALUE) << "error " << GetLastError();
  if (h != INVALID_HANDLE_VALUE) CloseHandle(h);
}

}  // namespace fmifs_test
