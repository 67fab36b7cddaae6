/*
 * Takes its counts live, from /proc for descriptors and children and from the handle layer for
 * handles; ExpectNothingLeft compares them with what Start stored, so Start must run first.
 */
#include "tests/support/leak_check.h"

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

#include "platform/win/handles.h"

namespace ztest {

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
    // A process may end between the listing and this read; it is skipped, not counted.
    if (!std::getline(stat, line)) continue;
    // pid (comm) state ppid ...: the name may hold blanks, so read from the last ')'.
    const auto close = line.rfind(')');
    if (close == std::string::npos) continue;
    std::string state, ppid;
    // From "12 (a b) S 7" this leaves " S 7": state S, parent 7.
    std::istringstream rest(line.substr(close + 1));
    rest >> state >> ppid;
    if (ppid == self) ++count;
  }
  return count;
}

void LeakCheck::Start() {
  fds_ = OpenFdCount();
  handles_ = win::OpenHandleCount();
}

// Equality, so a count that fell fails too. Children have no baseline: one running before Start
// also fails.
void LeakCheck::ExpectNothingLeft() const {
  EXPECT_EQ(OpenFdCount(), fds_) << "descriptors";
  EXPECT_EQ(win::OpenHandleCount(), handles_) << "handles";
  EXPECT_EQ(ChildCount(), 0) << "children";
}

}  // namespace ztest
