// The runtime folder of a process of ours: where its letters file lives and its mounts go. It is
// ours alone (made by us, mode 0700, no link), below a base no one else may write into.
#pragma once

#include <string>

namespace win::drives {

// The folder below which volumes are mounted on demand: $XDG_RUNTIME_DIR/zorvane-<pid>, made by
// the first call with mode 0700. XDG_RUNTIME_DIR counts only when it is the effective user's own
// folder that no one else may write; else /run (root, or a user who may write there), else /tmp.
// When something not ours already has the name, a fresh folder zorvane-<pid>.XXXXXX is made.
std::string RuntimeFolder();
// Makes a folder of mode 0700, or accepts one already there when it is the effective user's,
// reached without a link and closed to everyone else.
bool MakePrivateFolder(const std::string& folder);
// Removes the runtime folders of our processes that ended without removing theirs; a folder a
// file system is still mounted on stays.
void RemoveLeftRuntimeFolders();

}  // namespace win::drives
