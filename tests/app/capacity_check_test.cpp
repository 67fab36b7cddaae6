// Create's capacity check on sticks the program finds itself: loop devices over the tests' FUSE
// file system, which keeps what it claims, or wraps, caches or misreads as a cheap stick does.
#include "app/capacity_check.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <string>
#include <unordered_set>
#include <vector>

#include "platform/core/ustring.h"
#include "tests/support/collected_report.h"
#include "tests/support/fake_stick.h"
#include "tests/support/util.h"

namespace {

using ztest::GiB;
using ztest::MiB;

using TestReport = ztest::CollectedReport;

// A stick on a fake USB bus as drive E:, an MBR with one partition from 1 MiB (the volume).
struct StickAtE {
  explicit StickAtE(const ztest::FakeStickOptions& options, ztest::LoopVolumeOptions layout = {.partitioned = true})
      : stick('E', options, layout, dos, sysfs) {}
  ztest::DosDevices dos;
  ztest::FakeSysfs sysfs;
  ztest::FakeStick stick;
};

// The runs of the check cover a stick of every size so that any wrap puts two of the check's
// sectors on one place of the store: the check cannot miss it, whatever the stick keeps. The first
// stretch comes last, long enough to push every block out of a stick's cache of its latest writes.
TEST(CapacityCheckRuns, EveryWrapLandsTwoSectorsOnOnePlace) {
  for (const uint64_t claims : {64 * MiB, 4 * GiB, 8 * GiB + 512 * 9, 2048 * GiB}) {
    const auto runs = CheckRuns(claims, 512);
    uint64_t written = 0, end = 0;
    for (const auto& run : runs) {
      written += run.Length;
      end = std::max(end, run.Start + run.Length);
    }
    ASSERT_EQ(runs.back().Start, 0u) << "the first stretch is written last";
    ASSERT_GE(runs.back().Length, std::min<uint64_t>(48 * MiB, claims)) << "longer than a stick's cache";
    ASSERT_EQ(end, claims) << "the last sector";
    ASSERT_EQ(runs.front().Start + runs.front().Length, claims) << "the last stretch is written first";
    ASSERT_GE(runs.front().Length, std::min<uint64_t>(MiB, claims)) << "the last MiB";
    EXPECT_LE(written, std::max<uint64_t>(64 * MiB, claims / 4000)) << claims;
    const uint64_t keeps[] = {512,         4096,         MiB,           16 * MiB,      48 * MiB - 512,
                              claims / 2,  claims / 4,   claims - MiB,  claims - 512,  claims / 3,
                              claims * 5 / 7 + 512};
    for (uint64_t kept : keeps) {
      kept = kept / 512 * 512;  // a stick keeps whole sectors
      if (kept >= claims) continue;
      std::unordered_set<uint64_t> places;
      bool twice = false;
      for (const auto& run : runs)
        for (uint64_t at = run.Start; !twice && at < run.Start + run.Length; at += 512) twice = !places.insert(at % kept).second;
      EXPECT_TRUE(twice) << "claims " << claims << ", keeps " << kept;
    }
  }
  EXPECT_LE([] {
    uint64_t w = 0;
    for (const auto& run : CheckRuns(4 * GiB, 512)) w += run.Length;
    return w;
  }(), 56 * MiB) << "a 4 GB stick takes 56 MiB of test data";
}

TEST(CapacityCheck, ASoundStickPassesAndKeepsItsTable) {
  StickAtE e({.claims = 256 * MiB});
  const auto& file = e.stick.File();
  const std::string head = file.StoreBytes(0, MiB), tail = file.StoreBytes(255 * MiB, MiB);
  TestReport report;
  ASSERT_TRUE(CheckCapacity(u"E", report));
  ASSERT_EQ(report.lines.size(), 2u);
  EXPECT_EQ(report.lines[0].rfind("Checking that USB Drive E: keeps the 256 MB it claims (", 0), 0u) << report.lines[0];
  EXPECT_EQ(report.lines[1], "USB Drive E: keeps the 256 MB it claims");
  EXPECT_TRUE(report.failures.empty());
  EXPECT_TRUE(report.ranAside);
  EXPECT_GT(report.total, 0u);
  EXPECT_EQ(report.done, report.total) << "written, then read back";
  // Across the whole disk; its first and last MiB, which the check wrote too, as they were.
  EXPECT_EQ(file.StoreBytes(MiB, 8), "ZORVCHK1");
  EXPECT_EQ(file.StoreBytes(254 * MiB, 8), "ZORVCHK1");
  EXPECT_EQ(file.StoreBytes(0, MiB), head) << "the partition table";
  EXPECT_EQ(file.StoreBytes(255 * MiB, MiB), tail);
}

// Sticks that wrap, some with a cache of their latest writes that answers reads of them (32 MiB:
// more than all the test data of a check that read back what it had just written): the check names
// what each really keeps.
struct Counterfeit {
  uint64_t claims, keeps, cache;
  const char* line;
};

TEST(CapacityCheck, ACounterfeitStickIsCaughtAndItsRealSizeNamed) {
  const Counterfeit cases[] = {
      {8 * GiB, 2 * GiB, 0, "USB Drive E: claims 8192 MB but keeps only about 2048 MB"},
      {8 * GiB, 2 * GiB, 4 * MiB, "USB Drive E: claims 8192 MB but keeps only about 2048 MB"},
      {8 * GiB, 2 * GiB, 32 * MiB, "USB Drive E: claims 8192 MB but keeps only about 2048 MB"},
      {256 * MiB, 255 * MiB, 0, "USB Drive E: claims 256 MB but keeps only about 255 MB"},
      {256 * MiB, 255 * MiB, 32 * MiB, "USB Drive E: claims 256 MB but keeps only about 255 MB"},
      {1 * GiB, 700 * MiB + 4096 + 512, 0, "USB Drive E: claims 1024 MB but keeps only about 700 MB"},
      {1 * GiB, 16 * MiB, 32 * MiB, "USB Drive E: claims 1024 MB but keeps only about 16 MB"},
      {64 * MiB, 512 * 1024, 0, "USB Drive E: claims 64 MB but keeps only about 512 KB"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.claims) + " keeps " + std::to_string(c.keeps) + " cache " + std::to_string(c.cache));
    StickAtE e({.claims = c.claims, .keeps = c.keeps, .cache = c.cache});
    TestReport report;
    EXPECT_FALSE(CheckCapacity(u"E", report));
    const std::string what = std::string(c.line) + ": it is a counterfeit or failing stick. Use another stick.";
    ASSERT_EQ(report.lines.size(), 2u);
    EXPECT_EQ(report.lines[1], what);
    ASSERT_EQ(report.failures.size(), 1u);
    EXPECT_EQ(report.failures[0], "E: | Checking the capacity of E: | " + what +
                                      " Test data was written to it, so what it held before may be lost.");
  }
}

// A stick that returns other bytes than it stores, here the check's own marks, is caught: the
// check reads the device, not what a cache of the system kept of its writes. It returns no sector
// as given, so the line says that rather than a size.
TEST(CapacityCheck, AStickThatMisreadsIsCaught) {
  StickAtE e({.claims = 128 * MiB, .corruptMarker = "ZORVCHK1"});
  TestReport report;
  EXPECT_FALSE(CheckCapacity(u"E", report));
  ASSERT_EQ(report.lines.size(), 2u);
  EXPECT_EQ(report.lines[1], "USB Drive E: claims 128 MB but returns other bytes than it was given from its first "
                             "sector on: it is a counterfeit or failing stick. Use another stick.");
  EXPECT_EQ(report.failures.size(), 1u);
  EXPECT_EQ(e.stick.File().StoreBytes(MiB, 8), "ZORVCHK1") << "the stick stored it right";
}

TEST(CapacityCheck, AStopAskedDuringTheCheckEndsItEarlyWithoutAVerdict) {
  StickAtE e({.claims = 1 * GiB});
  TestReport report;
  report.stopAfter = 1 * MiB;
  EXPECT_FALSE(CheckCapacity(u"E", report));
  EXPECT_TRUE(report.failures.empty());
  ASSERT_EQ(report.lines.size(), 1u) << "only the line that the check began";
  EXPECT_LT(report.done, report.total / 2) << "it stopped while writing";
  EXPECT_GE(report.done, 1 * MiB);
}

// A stick in use (a file open on its volume) cannot be checked: a line says so, nothing is
// written, and Create goes on to find the drive as it is.
TEST(CapacityCheck, AStickInUseIsLeftAsItIs) {
  StickAtE e({.claims = 128 * MiB}, {.fsType = "ntfs", .label = "BUSY", .partitioned = true});
  std::ofstream open(e.stick.Volume().Mount() + "/held.txt");
  ASSERT_TRUE(open << "held" << std::flush);
  const std::string head = e.stick.File().StoreBytes(0, MiB);
  TestReport report;
  EXPECT_TRUE(CheckCapacity(u"E", report));
  EXPECT_EQ(report.lines, std::vector<std::string>{"The capacity of USB Drive E: cannot be checked: it is in use."});
  EXPECT_TRUE(report.failures.empty());
  EXPECT_EQ(report.done, 0u);
  EXPECT_EQ(e.stick.File().StoreBytes(0, MiB), head);
}

// A stick that also holds another volume of the user's: the check writes inside the drive's own
// volume only; the MBR, the gap before the volume and the other volume keep every byte.
TEST(CapacityCheck, WritesOnlyInsideTheVolumeWhenTheDiskKeepsAnother) {
  ztest::LoopVolumeOptions layout{.partitioned = true, .bootPartitionSize = 64 * MiB};
  StickAtE e({.claims = 256 * MiB}, layout);
  const std::string disk = e.stick.Volume().Disk();
  // The second partition becomes a data volume of the user's (type 0x07), filled with its data.
  {
    const int fd = ::open(disk.c_str(), O_RDWR | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    const char type = 0x07;
    ASSERT_EQ(::pwrite(fd, &type, 1, 446 + 16 + 4), 1);
    const std::string data(64 * MiB, 'u');
    ASSERT_EQ(::pwrite(fd, data.data(), data.size(), 192 * MiB), static_cast<ssize_t>(data.size()));
    const std::string gap(MiB - 512, 'g');
    ASSERT_EQ(::pwrite(fd, gap.data(), gap.size(), 512), static_cast<ssize_t>(gap.size()));
    ASSERT_EQ(::fsync(fd), 0);
    ::close(fd);
  }
  const auto& file = e.stick.File();
  const std::string mbr = file.StoreBytes(0, 512);
  TestReport report;
  ASSERT_TRUE(CheckCapacity(u"E", report));
  ASSERT_EQ(report.lines.size(), 2u);
  EXPECT_EQ(report.lines[1], "USB Drive E: keeps the 191 MB it claims") << "the volume's size";
  EXPECT_EQ(file.StoreBytes(0, 512), mbr);
  EXPECT_EQ(file.StoreBytes(512, MiB - 512), std::string(MiB - 512, 'g'));
  EXPECT_EQ(file.StoreBytes(192 * MiB, 64 * MiB), std::string(64 * MiB, 'u'));
  EXPECT_EQ(file.StoreBytes(2 * MiB, 8), "ZORVCHK1") << "the volume's second MiB";
  EXPECT_EQ(file.StoreBytes(190 * MiB, 8), "ZORVCHK1") << "the volume's last but one MiB";
}

}  // namespace
