// The work behind FormatEx and Chkdsk. Both report only through the callback, always end with
// the done command, and never let an exception out: the library's boundary is C.
#pragma once

#include <cstdint>
#include <string>

#include "platform/fmifs/fmifs_abi.h"

namespace fmifs {

struct FormatRequest {
  std::u16string Root;        // "X:\" (or "X:")
  DWORD MediaFlag = FMIFS_MEDIA_HARDDISK;
  std::u16string FileSystem;  // "NTFS", "FAT", "FAT32", "EXFAT"
  std::u16string Label;
  bool Quick = false;
  DWORD ClusterSize = 0;      // bytes; 0 lets the formatter choose
};

struct CheckRequest {
  std::u16string Root;
  std::u16string FileSystem;
  bool Fix = false;
  bool Verbose = false;
  bool OnlyIfDirty = false;
  bool Scan = false;
};

void Format(const FormatRequest& request, PFMIFSCALLBACK callback);
void Check(const CheckRequest& request, PFMIFSCALLBACK callback);

}  // namespace fmifs
