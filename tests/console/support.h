// What the console tests share: tool paths, a scratch folder, and counts of what a process holds.
#pragma once

#include <functional>
#include <string>

#include "platform/core/ustring.h"

namespace console_test {

// The full path of a helper tool (zcon_*), built beside the test programs.
std::string ToolPath(const std::string& name);

// Open file descriptors of this process, and its children (zombies included).
int OpenFdCount();
int ChildCount();

// Runs until `done` is true or the limit passes; for things another process does on its own time.
bool WaitUntil(const std::function<bool()>& done, int limitMs);

// A scratch folder, removed with everything in it.
class TempFolder {
 public:
  TempFolder();
  ~TempFolder();
  TempFolder(const TempFolder&) = delete;
  TempFolder& operator=(const TempFolder&) = delete;
  const std::string& Path() const { return path_; }
  std::string File(const std::string& name) const { return path_ + "/" + name; }
  // Writes bytes to a file in the folder; answers its path.
  std::string Write(const std::string& name, const std::string& bytes) const;
  // Copies a helper tool into the folder (under another name if asked); answers the copy's path.
  std::string CopyTool(const std::string& tool, const std::string& as = "") const;

 private:
  std::string path_;
};

// A short name for a test case made of letters, digits and '_' only.
std::string Slug(const std::string& text);

// The bytes zcon_write writes for a count.
std::string Pattern(size_t count);

}  // namespace console_test
