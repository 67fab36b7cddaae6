// Which files of a Windows installation image start a PC: every file outside the folder
// "sources", and "sources\boot.wim" (the image's own names, in any case, with '\' or '/' between
// them). The program sizes the stick's boot partition by it; the boot tool copies it there.
#pragma once

#include "platform/core/ustring.h"

namespace boot_set {

// A path of the image as paths are compared: ASCII letters in lower case, '\' between its names,
// none in front ("/EFI/Boot/BOOTX64.EFI" is "efi\boot\bootx64.efi").
String PathKey(const String& Path);

// Whether Name, a name in the image's root, is the folder "sources".
bool IsSourcesFolder(const String& Name);

// Whether the file at Path, from the image's root (a leading separator allowed), is of the boot set.
bool Contains(const String& Path);

}  // namespace boot_set
