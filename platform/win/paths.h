// Windows path forms mapped onto Linux paths through the drive table.
#pragma once

#include <optional>
#include <string>

#include "platform/core/ustring.h"

namespace win {

// "X:..." : a path on a lettered drive.
bool UsesDriveLetters(std::u16string_view path);
// "\\.\X:" : the volume device itself; the letter, upper-cased, when it is one.
std::optional<char> DeviceLetter(std::u16string_view path);
// The Linux path for a system path: "X:\a\b" goes below the drive's mount folder, "\\.\X:" to its
// device node, anything else is taken as a Linux path with '\' read as '/'. No value when the
// drive is unknown or cannot be mounted.
std::optional<std::string> NativePath(std::u16string_view path);

}  // namespace win
