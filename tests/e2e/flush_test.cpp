// How the commands end: the flush of the volume handle leaves nothing in the system's cache, and
// a stick that left after it was chosen is never reported ready.
#include "tests/e2e/window_user.h"

namespace {

using namespace e2e::window;

// The call the commands end with: FlushFileBuffers on the volume handle "\\.\E:". Files written
// through the mounted file system sit in the system's cache until then (a sync afterwards still
// writes); after it, a sync has nothing left to write.
TEST_F(Commands, FlushingTheVolumeHandleLeavesNothingUnwritten) {
  ztest::DosDevices dos;
  ztest::FakeSysfs sysfs;
  Stick stick('E', 64 * MiB, dos, sysfs);
  const std::string root = stick.Volume().Mount();
  const std::string syncAll = "sync && blockdev --flushbufs " + stick.Volume().Device() + " " + stick.Volume().Disk();
  auto writeFile = [&](const char* name) {
    std::ofstream(root + "/" + name, std::ios::binary) << std::string(4 * MiB, 'z');
  };

  writeFile("cached.bin");
  const Stick::Counters cached = stick.Stat();
  ASSERT_EQ(ztest::Run(syncAll), 0);
  EXPECT_GT(stick.Stat().writes, cached.writes) << "the data was not in the cache: this test shows nothing";

  writeFile("flushed.bin");
  const Stick::Counters before = stick.Stat();
  const HANDLE volume = CreateFileW(u"\\\\.\\E:", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                    nullptr, OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(volume, INVALID_HANDLE_VALUE) << GetLastError();
  EXPECT_TRUE(FlushFileBuffers(volume));
  CloseHandle(volume);
  const Stick::Counters after = stick.Stat();
  EXPECT_GT(after.writes, before.writes);
  EXPECT_GT(after.flushes, before.flushes);
  ASSERT_EQ(ztest::Run(syncAll), 0);
  EXPECT_EQ(stick.Stat().writes, after.writes);

  // A handle without write access may not flush, as on Windows.
  const HANDLE query = CreateFileW(u"\\\\.\\E:", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                   OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(query, INVALID_HANDLE_VALUE);
  EXPECT_FALSE(FlushFileBuffers(query));
  EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
  CloseHandle(query);
}

// A stick that leaves after it was chosen is no finished stick: the command says it is not ready,
// naming the step that found it gone, and never "Completed!". With a boot tool that succeeds (a
// stand-in that writes nothing), the flush is that step, and its advice is true to the case: the
// data has nowhere to go, so it is lost, not waiting in a cache.
TEST_F(Commands, AStickThatLeavesIsNeverReportedReady) {
  ztest::TempDir standIn("zorvane-boot");
  {
    std::ofstream tool(standIn.Path() + "/bootsect");
    tool << "#!/bin/sh\necho 'stand-in boot tool: nothing written'\nexit 0\n";
  }
  ASSERT_EQ(::chmod((standIn.Path() + "/bootsect").c_str(), 0755), 0);
  struct Row {
    const char* name;
    bool realBootTool;
    QStringList lines;
    QString box;
  };
  const Row rows[] = {
      {"the boot tool finds no volume", true,
       {kBootable, QStringLiteral("G: was not made bootable: there is no volume with this letter. Nothing was written."),
        QStringLiteral("The USB drive G: is NOT ready: Making G: bootable failed.")},
       QStringLiteral("Making G: bootable failed: the boot tool ended with exit code 1; its lines in the log say why.")},
      {"the flush finds no volume", false,
       {kBootable, QStringLiteral("stand-in boot tool: nothing written"),
        QStringLiteral("Could not write the cached data of G: to the drive: The system cannot find the file "
                       "specified. Data written to it is lost: make the drive again."),
        QStringLiteral("The USB drive G: is NOT ready: Writing the data to G: failed.")},
       QStringLiteral("Writing the data to G: failed: The system cannot find the file specified. Data written to it "
                      "is lost: make the drive again.")},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    ztest::DosDevices dos;
    ztest::FakeSysfs sysfs;
    Stick stick('G', 64 * MiB, dos, sysfs);
    const fs::path boot = fs::path(ProgramFolder()) / "boot";
    fs::remove(boot);
    fs::create_symlink(row.realBootTool ? fs::path(ZORVANE_PROGRAM_DIR) / "boot" : fs::path(standIn.Path()), boot);
    OpenWindow();
    ChooseDrive('G');
    // The stick leaves after it was chosen: its letter no longer leads to a device.
    ASSERT_TRUE(fs::remove(fs::path(dos.Path()) / "g::"));
    BoxWatch boxes;
    Click(Form1->Button4);

    EXPECT_TRUE(e2e::LinesMatch(Log(), row.lines)) << Log().join('\n').toStdString();
    ASSERT_EQ(boxes.Seen().size(), 1u);
    EXPECT_EQ(boxes.Seen()[0].icon, QMessageBox::Critical);
    EXPECT_EQ(boxes.Seen()[0].text, row.box);
    // Below the cause, what to try.
    EXPECT_EQ(boxes.Seen()[0].details,
              QStringLiteral("What to try: read the log's last lines for the cause. Then plug the stick in again (into "
                             "another USB port if you can) and start again, with the format box ticked. If it fails "
                             "again, use another stick."));
    // Its claim on the disk went with the command, though the letter no longer leads there.
    EXPECT_EQ(ztest::Run("flock --exclusive --nonblock " + stick.Volume().Disk() + " true"), 0)
        << "the disk is still claimed";
    CloseWindow();
  }
  PlaceInProgramFolder("boot", true);
}

}  // namespace
