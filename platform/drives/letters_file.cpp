#include "platform/drives/letters_file.h"

#include <errno.h>
#include <fcntl.h>
#include <stdlib.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <sstream>

#include "platform/drives/drive_letter.h"
#include "platform/drives/own_setting.h"
#include "platform/drives/runtime_folder.h"
#include "platform/drives/unique_fd.h"

namespace win::drives {
namespace {

constexpr const char* kVariable = "ZORVANE_LETTERS_FILE";

struct Family {
  std::string path;
  bool ours = false;  // this process named the file: it removes it when it ends
  pid_t owner = 0;

  ~Family() {
    if (!ours || getpid() != owner) return;  // a forked child does not own the file
    ::unlink(path.c_str());
    ::unlink((path + ".lock").c_str());
    ::rmdir(RuntimeFolder().c_str());  // fails, as it should, while mounts of ours are below it
  }
};

Family& TheFamily() {
  static Family family = [] {
    Family f;
    // A parent's file counts only when it is ours to trust: else this process starts a family.
    if (auto inherited = OwnPathSetting(kVariable, true)) {
      f.path = *inherited;
      return f;
    }
    RemoveLeftRuntimeFolders();
    f.path = RuntimeFolder() + "/letters";
    f.ours = true;
    f.owner = getpid();
    ::setenv(kVariable, f.path.c_str(), 1);
    return f;
  }();
  return family;
}

// The variable is set while the library loads: before main, so before any thread of ours.
[[maybe_unused]] const bool kNamedAtLoad = (TheFamily(), true);

std::string FolderOf(const std::string& path) {
  const size_t slash = path.rfind('/');
  return slash == 0 || slash == std::string::npos ? "/" : path.substr(0, slash);
}

// "E loop3" per line.
LetterMap Parse(const std::string& text) {
  LetterMap letters;
  std::istringstream in(text);
  std::string letter, name;
  while (in >> letter >> name)
    if (letter.size() == 1 && IsDriveLetter(static_cast<unsigned char>(letter[0]))) letters[name] = UpperLetter(letter[0]);
  return letters;
}

std::string Format(const LetterMap& letters) {
  std::string text;
  for (const auto& [name, letter] : letters) text += std::string(1, letter) + " " + name + "\n";
  return text;
}

std::string ReadFile(const std::string& path) {
  std::string text;
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
  if (!fd) return text;
  char buf[4096];
  ssize_t n;
  while ((n = ::read(fd.get(), buf, sizeof buf)) > 0) text.append(buf, static_cast<size_t>(n));
  return text;
}

// Written beside the file, then renamed over it: a reader sees the old table or the new one.
bool WriteFile(const std::string& path, const std::string& text) {
  const std::string temp = path + "." + std::to_string(getpid()) + ".new";
  ::unlink(temp.c_str());  // one left by a process that had our pid: never written through
  UniqueFd fd(::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644));
  if (!fd) return false;
  const bool written = ::write(fd.get(), text.data(), text.size()) == static_cast<ssize_t>(text.size());
  fd.reset();
  if (!written || ::rename(temp.c_str(), path.c_str()) != 0) {
    ::unlink(temp.c_str());
    return false;
  }
  return true;
}

}  // namespace

const std::string& LettersFilePath() { return TheFamily().path; }

void UpdateSharedLetters(const std::function<void(LetterMap& letters)>& update) {
  const std::string& path = LettersFilePath();
  if (TheFamily().ours) MakePrivateFolder(FolderOf(path));
  // Without the lock (a folder we may not write) the letters still work within this process.
  UniqueFd lock(::open((path + ".lock").c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0644));
  if (lock) {
    while (::flock(lock.get(), LOCK_EX) != 0 && errno == EINTR) {
    }
  }
  const std::string before = ReadFile(path);
  LetterMap letters = Parse(before);
  update(letters);
  const std::string after = Format(letters);
  if (after != before) WriteFile(path, after);
}

}  // namespace win::drives
