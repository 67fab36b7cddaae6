/*
 * Each constructor changes the process environment or the disk and its destructor undoes that. Two
 * ScopedEnv objects on one variable must end in reverse order, since each puts back the value it
 * found.
 */
#include "tests/support/scoped.h"

#include <stdlib.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <stdexcept>

#include "tests/support/util.h"

namespace ztest {

ScopedEnv::ScopedEnv(std::string name, std::optional<std::string> value) : name_(std::move(name)) {
  // Copied before setenv, which may invalidate the pointer getenv gave. An empty old_ means the
  // variable was unset, unlike one set to "".
  if (const char* old = std::getenv(name_.c_str())) old_ = old;
  if (value) setenv(name_.c_str(), value->c_str(), 1);
  else unsetenv(name_.c_str());
}

ScopedEnv::~ScopedEnv() {
  if (old_) setenv(name_.c_str(), old_->c_str(), 1);
  else unsetenv(name_.c_str());
}

TempDir::TempDir(const std::string& prefix) {
  std::string templ = "/tmp/" + prefix + "-XXXXXX";
  // mkdtemp replaces the six X in place, so templ then holds the real name.
  if (!mkdtemp(templ.data())) throw std::runtime_error(std::string("mkdtemp: ") + std::strerror(errno));
  path_ = templ;
}

TempDir::~TempDir() {
  // Never into a mount that is still there: that would empty somebody's volume.
  Run("rm -rf --one-file-system " + Quote(path_));
}

std::string TempDir::Write(const std::string& name, const std::string& bytes) const {
  const std::string path = File(name);
  std::ofstream out(path, std::ios::binary);
  out << bytes;
  if (!out) throw std::runtime_error("cannot write " + path);
  return path;
}

}  // namespace ztest
