// Settings of ours that name a file or folder: ZORVANE_DOSDEVICES and ZORVANE_SYSFS (what the
// program takes for the machine's drives), ZORVANE_LETTERS_FILE (which drive a letter is, for the
// boot tool too), ZORVANE_SYSTEM_LIBRARY_DIRS (where libraries are loaded from).
//
// Whoever may change what such a setting names chooses the disk the program erases or the code it
// runs. A root started with a user's environment (sudo -E, su without -) must not take that from
// the user, so a setting counts only when what it names is the effective user's own: owned by the
// effective user and writable by no one else, and every folder above it owned by root or that user
// and writable by no one else (a sticky folder such as /tmp excepted, where no one may replace what
// is not theirs). Links are followed and their targets held to the same rule; the resolved path is
// what counts from then on, so a link changed later changes nothing. A setting that does not count
// is said once on standard error, and the program goes on as if it were not set.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace win::drives {

// The resolved path the variable names, when it is set and what it names is the effective user's
// own; nothing otherwise. With mayBeMissing, a file that does not exist yet counts when its folder
// is the user's own (the file will be made there).
std::optional<std::string> OwnPathSetting(const char* variable, bool mayBeMissing = false);
// The folders of a colon-separated list that are the user's own, in order; nothing when the
// variable is not set. Folders that are not are left out (and said).
std::optional<std::vector<std::string>> OwnFolderListSetting(const char* variable);
// The folder of links that is the whole drive table (ZORVANE_DOSDEVICES), when set and the
// effective user's own.
std::optional<std::string> DosDevicesFolder();
// The check itself: the resolved path when `path` (absolute) is the effective user's own as above;
// otherwise nothing, and why in `why`.
std::optional<std::string> OwnPath(const std::string& path, bool mayBeMissing, std::string* why);

}  // namespace win::drives
