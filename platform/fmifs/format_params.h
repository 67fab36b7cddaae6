// What a format request asks for, judged before the volume is locked or a byte of it written:
// the formatters check some of it only after they have begun to write.
#pragma once

#include <string_view>

#include "platform/fmifs/fs_tools.h"
#include "platform/win/wintypes.h"

namespace fmifs {

// The two media flags the library formats for: a hard disk (12) and a floppy (8).
bool KnownMediaFlag(DWORD mediaFlag);

// True when the file system can hold the label as it is given: NTFS up to 32 characters, exFAT
// up to 11 (UTF-16 units both), FAT up to 11 bytes in the OEM code page without the characters a
// FAT label cannot hold. An empty label always fits.
bool LabelFits(FsKind fs, std::u16string_view label);

}  // namespace fmifs
