// A component over the scripted library, aimed at a drive letter that names nothing, so its size
// reads as -1 and no volume is touched.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "tests/diskformat/harness.h"
#include "tests/support/loop_volume.h"

namespace diskformat_test {

// The message of the FmtChkException the call raises, or a note that it raised none.
std::string FmtChkMessage(const std::function<void()>& call);

class NoDriveTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(fake.Loaded()) << "fmifs.so must lie beside the test program"; }

  // A default format of Q:, NTFS on a hard disk, label "ZORVANE", after the given script.
  bool Format(const std::vector<FakeStep>& steps, const String& root = u"Q:\\") {
    fake.Script(steps);
    return component.FormatDisk(root, qevfmtdisk::mtHardDisk, qevfmtdisk::fsNTFS, u"ZORVANE", false, 0);
  }

  ztest::DosDevices table;
  FakeLibrary fake;
  qevfmtdisk::TQevFmtChkDsk component{nullptr};
  EventRecorder recorder{component};
};

// The lines FormatDisk reports on Q: before the library's own.
inline const std::vector<std::string> kNoDrivePrefix = {"Q:\\ Appears to be Unformatted or No Drive",
                                                        "Q:\\ Starting to Format Drive"};

std::vector<std::string> Concat(std::vector<std::string> a, const std::vector<std::string>& b);

}  // namespace diskformat_test
