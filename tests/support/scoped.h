// What a test sets up for its own life only: an environment variable, a scratch folder.
#pragma once

#include <optional>
#include <string>

namespace ztest {

// Sets (or, with no value, unsets) an environment variable for the life of the object.
class ScopedEnv {
 public:
  ScopedEnv(std::string name, std::optional<std::string> value);
  ~ScopedEnv();
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  std::string name_;
  std::optional<std::string> old_;
};

// A temporary folder below /tmp, deleted with everything in it (mounts below it are not followed).
class TempDir {
 public:
  explicit TempDir(const std::string& prefix = "zorvane-test");
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::string& Path() const { return path_; }
  // The path of an entry in the folder (it need not exist).
  std::string File(const std::string& name) const { return path_ + "/" + name; }
  // Writes bytes to a file in the folder; answers its path.
  std::string Write(const std::string& name, const std::string& bytes) const;

 private:
  std::string path_;
};

}  // namespace ztest
