// Small tools for tests on real volumes.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <string>
#include <vector>

#include "platform/fmifs/fmifs_abi.h"

namespace fmifs_test {

// The library's answer to a refused request: the one command, then done.
inline std::vector<DWORD> Refusal(DWORD command) { return {command, FMIFS_DONE}; }

// A little-endian number of n bytes at an offset of a sector.
uint64_t Le(const std::string& bytes, size_t offset, size_t n);
// The cluster size an NTFS, FAT or exFAT boot sector records; 0 for anything else.
uint32_t ClusterSizeOf(const std::string& device);

// Another program holding the device open (read only, no mount) while the object lives.
class DeviceHolder {
 public:
  explicit DeviceHolder(const std::string& device);
  ~DeviceHolder();
  DeviceHolder(const DeviceHolder&) = delete;
  DeviceHolder& operator=(const DeviceHolder&) = delete;

 private:
  pid_t pid_ = -1;
};

// True when no other process has the device open.
bool NobodyElseHolds(const std::string& device);
// Opens "\\.\E:" for writing with no sharing, expects success, and closes it again.
void ExpectExclusiveOpenWorks();

}  // namespace fmifs_test
