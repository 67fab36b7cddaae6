#include "support.h"

#include <cctype>
#include <chrono>
#include <filesystem>
#include <thread>

namespace console_test {

std::string ToolPath(const std::string& name) { return std::string(ZORVANE_TEST_BIN_DIR) + "/" + name; }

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

}  // namespace console_test
