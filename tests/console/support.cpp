/*
 * Builds helper tool paths and expected output for the console tests, and reads /proc to count
 * what this process holds, so a test can compare counts around a run. CopyTool starts from
 * ToolPath's result, and Pattern takes its bytes from the same PatternByte as zcon_write, so
 * expected and written output follow one formula.
 */
#include "support.h"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

#include "tools/pattern.h"

namespace console_test {

std::string ToolPath(const std::string& name) { return std::string(ZORVANE_TEST_BIN_DIR) + "/" + name; }

int OpenFdCount() {
  int count = 0;
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
    (void)entry;
    ++count;
  }
  return count - 1;  // the iterator's own
}

int ChildCount() {
  const std::string self = std::to_string(getpid());
  int count = 0;
  for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
    const std::string name = entry.path().filename();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::ifstream stat(entry.path() / "stat");
    std::string line;
    // A process can end between the listing and this read; it is then skipped.
    if (!std::getline(stat, line)) continue;
    // pid (comm) state ppid ...: the name may hold blanks, so read from the last ')'.
    const auto close = line.rfind(')');
    if (close == std::string::npos) continue;
    std::string state, ppid;
    std::istringstream rest(line.substr(close + 1));
    rest >> state >> ppid;
    // A zombie keeps its stat entry until it is waited for, so an unreaped child still counts.
    if (ppid == self) ++count;
  }
  return count;
}

bool WaitUntil(const std::function<bool()>& done, int limitMs) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(limitMs);
  // The condition is tested before the clock, so a limit of 0 still gives it one try.
  while (!done()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return true;
}

std::string CopyTool(const ztest::TempDir& folder, const std::string& tool, const std::string& as) {
  const std::string target = folder.File(as.empty() ? tool : as);
  std::filesystem::create_directories(std::filesystem::path(target).parent_path());
  std::filesystem::copy_file(ToolPath(tool), target, std::filesystem::copy_options::overwrite_existing);
  return target;
}

std::string Slug(const std::string& text) {
  std::string slug;
  for (unsigned char c : text) {
    if (slug.size() >= 40) break;
    // Works byte by byte: "a b" gives "a_b", and different texts can share a slug.
    slug.push_back(std::isalnum(c) ? static_cast<char>(c) : '_');
  }
  return slug.empty() ? "empty" : slug;
}

std::string Pattern(size_t count) {
  std::string bytes(count, '\0');
  for (size_t i = 0; i < count; ++i) bytes[i] = PatternByte(i);
  return bytes;
}

}  // namespace console_test
