// The drive letters a program and the tools it starts share.
//
// A child of ours (the boot-sector tool, a test helper) must see the letters its parent gave,
// including letters given after the child started. They live in one file, in the runtime folder of
// the first process of the family, named by ZORVANE_LETTERS_FILE: that process sets the variable
// once, while this library loads and before any thread of it runs; its children inherit it and
// use the same file. Each change is written whole to a new file that then replaces the old one,
// under a lock, so a reader never sees half a table.
#pragma once

#include <functional>
#include <map>
#include <string>

namespace win::drives {

// Volume name (its name under /sys/class/block, or "/" for a root without a block device) -> letter.
using LetterMap = std::map<std::string, char>;

// The family's letters file.
const std::string& LettersFilePath();
// Reads the file's letters into `letters` and lets `update` change them, holding the family's lock;
// writes the result back when it differs from what the file held.
void UpdateSharedLetters(const std::function<void(LetterMap& letters)>& update);

}  // namespace win::drives
