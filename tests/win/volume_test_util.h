// Small helpers shared by the drive-table and volume tests.
#pragma once

#include <string>
#include <vector>

#include "tests/support/loop_volume.h"

namespace wintest {

// Where the kernel says a device is mounted now (findmnt, independent of the layer under test).
inline std::vector<std::string> MountedAt(const std::string& device) {
  std::string out;
  ztest::Run("findmnt -rn -o TARGET -S " + device, &out);
  std::vector<std::string> points;
  size_t pos = 0;
  while (pos < out.size()) {
    size_t end = out.find('\n', pos);
    if (end == std::string::npos) end = out.size();
    if (end > pos) points.push_back(out.substr(pos, end - pos));
    pos = end + 1;
  }
  return points;
}

inline std::string FsTypeAt(const std::string& folder) {
  std::string out;
  ztest::Run("findmnt -n -o FSTYPE --mountpoint '" + folder + "'", &out);
  return ztest::TrimEnd(out);
}

// Runs the drive-table child program with the given commands; answers its output.
inline std::string RunChild(const std::string& commands) {
  std::string out;
  ztest::Run("exec " ZORVANE_TEST_BIN_DIR "/drive_table_child " + commands, &out);
  return out;
}

}  // namespace wintest
