// Nothing is erased that the job cannot finish: Create judges the image against the room the job
// will have before it asks to erase the stick, and a refusal names both sizes (or what stands in
// the way) and leaves the stick byte for byte as it was. Through the real window, on sticks the
// program discovers itself.
#include <gtest/gtest.h>

#include <QMessageBox>
#include <fstream>
#include <optional>

#include "app/zorvane_Src.h"
#include "platform/drives/drive_table.h"
#include "tests/e2e/stick.h"
#include "tests/e2e/window_user.h"

namespace {

using namespace e2e::window;
using e2e::UsbStick;

class Refusals : public DiscoveredSticks {};

const char* const kFat32 = "printf 'start=2048, type=c\\n' | sfdisk -q --no-reread --no-tell-kernel $D; "
                           "partx -a $D; mkfs.fat -F 32 -n STICK ${D}p1 >/dev/null";
const char* const kExfat = "printf 'start=2048, type=7\\n' | sfdisk -q --no-reread --no-tell-kernel $D; "
                           "partx -a $D; mkfs.exfat -L STICK ${D}p1 >/dev/null";

enum class Where { Elsewhere, OnTheStick };
struct RefusalRow {
  const char* name;
  const char* state;
  uint64_t stickBytes;
  bool ticked;
  const SampleImage* iso;
  Where image;
  QStringList words;  // in the refusal
  uint32_t sector = 512;  // the stick's logical sectors
};

TEST_F(Refusals, ComeBeforeTheQuestionAndLeaveTheStickAsItWas) {
  SampleImage small;
  SampleImage big(4097 * MiB, true);  // with a file of 4 GiB and 1 MiB
  SampleImage startsNothing(0, false, {"bootmgr", "efi/boot/bootx64.efi"});
  SampleImage biosOnly(0, false, {"efi/boot/bootx64.efi"});
  const QString neither = QStringLiteral("has neither \\bootmgr nor \\efi\\boot\\bootx64.efi");
  const RefusalRow rows[] = {
      {"an image larger than the stick, ticked", kFat32, 3000 * MiB, true, &big, Where::Elsewhere,
       {QStringLiteral("The image needs about 4"), QStringLiteral("the NTFS volume Create would lay out there holds "
                                                                  "only 2"),
        QStringLiteral("Nothing was written.")}},
      {"a FAT32 volume kept, a file of 4 GiB", kFat32, 8192 * MiB, false, &big, Where::Elsewhere,
       {QStringLiteral("holds FAT32, which cannot hold a file of 4 GB or more, and the image's sources/install.wim has "
                       "4097 MB")}},
      {"more than the free space, not ticked", kExfat, 4096 * MiB, false, &big, Where::Elsewhere,
       {QStringLiteral("The image needs about 409"), QStringLiteral("MB of free space on USB Drive "),
        QStringLiteral(" MB free.")}},
      {"the image on the stick it would erase", kFat32, 4096 * MiB, true, &small, Where::OnTheStick,
       {QStringLiteral("lies on USB Drive "), QStringLiteral("which Create would erase")}},
      {"an image that starts nothing, ticked", kFat32, 4096 * MiB, true, &startsNothing, Where::Elsewhere,
       {neither, QStringLiteral("could never start a PC"), QStringLiteral("Nothing was written.")}},
      {"an image that starts nothing, not ticked", kFat32, 4096 * MiB, false, &startsNothing, Where::Elsewhere,
       {neither}},
      {"4096-byte sectors, an image without a UEFI loader", kFat32, 4096 * MiB, true, &biosOnly, Where::Elsewhere,
       {QStringLiteral("has 4096-byte sectors, from which only UEFI PCs start"),
        QStringLiteral("has no \\efi\\boot\\bootx64.efi"), QStringLiteral("Nothing was written.")},
       4096},
  };
  for (const RefusalRow& row : rows) {
    SCOPED_TRACE(row.name);
    ztest::FakeSysfs sysfs;
    sysfs.FollowPartitions();
    UsbStick stick(row.state, sysfs, row.stickBytes, row.sector);
    const char letter = OfferedOnce(stick.Disk());
    ASSERT_NE(letter, '?');
    std::string imagePath = row.iso->Iso();
    if (row.image == Where::OnTheStick) {
      const auto folder = win::drives::MountFolder(letter);
      ASSERT_TRUE(folder);
      ASSERT_EQ(ztest::Run("cp '" + imagePath + "' '" + *folder + "/win.iso'"), 0);
      imagePath = *folder + "/win.iso";
    }
    TypeImage(imagePath);
    SetTicked(row.ticked);
    // As the stick stands once chosen (its summary mounted it): everything written out.
    ASSERT_EQ(ztest::Run("sync"), 0);
    const std::string before = stick.Fingerprint();
    const uint64_t writes = stick.Writes();

    BoxWatch boxes;
    Click(Form1->Button2);

    EXPECT_TRUE(boxes.Questions().empty()) << "asked to erase a stick the job cannot be done on";
    ASSERT_EQ(boxes.Seen().size(), 1u) << Log().join('\n').toStdString();
    const SeenBox& box = boxes.Seen()[0];
    EXPECT_EQ(box.icon, QMessageBox::Warning);
    for (const QString& words : row.words) EXPECT_TRUE(box.text.contains(words)) << box.text.toStdString();
    EXPECT_EQ(Log().value(Log().size() - 1), box.text) << "the refusal is the log's last line";
    EXPECT_EQ(Log(), QStringList{box.text}) << "the refusal is the log's one line";
    CloseWindow();
    ASSERT_EQ(ztest::Run("sync"), 0);
    // Reading the image through fusefat rewrites a sector of the stick with the bytes it holds.
    if (row.image == Where::Elsewhere) {
      EXPECT_EQ(stick.Writes(), writes);
    }
    EXPECT_EQ(stick.Fingerprint(), before) << "the stick was written to";
  }
}

// What the job runs is asked for before anything is written: a stick is never erased for a job a
// missing tool would leave half done. The program runs in a process of its own whose view of the
// machine lacks the tool (/dev/null bound over it), on a stick shown to it as E:.
struct MissingToolRow {
  const char* tool;  // a program on the PATH, or a file of the program's folder
  bool ticked;
  QString words;  // in the refusal
};

TEST_F(Commands, AMissingToolIsNamedBeforeAnythingIsWritten) {
  SampleImage image;
  const std::string folder = std::string(ZORVANE_TEST_BIN_DIR) + "/ending";
  for (const char* name : {"fmifs.so", "boot"}) PlaceInProgramFolder(name, true, folder);
  const QString bootTool = QStringLiteral("The boot tool cannot make a USB drive bootable");
  const MissingToolRow rows[] = {
      {"mkntfs", true, QStringLiteral("cannot format the USB drive as NTFS")},
      {"ntfs-3g", true, QStringLiteral("cannot format the USB drive as NTFS")},
      {"mcopy", true, bootTool},
      {"mmd", false, bootTool},
      // The boot partition's files are read back with it after they are written.
      {"mtype", true, bootTool},
      {"boot/esp.img", true, bootTool},
  };
  for (const MissingToolRow& row : rows) {
    SCOPED_TRACE(row.tool);
    ztest::DosDevices dos;
    ztest::FakeSysfs sysfs;
    e2e::Stick stick('E', kRoomy, dos, sysfs);
    const std::string before = e2e::ImageFingerprint(stick.Volume().Image(), stick.Volume().Disk());
    const bool inProgramFolder = std::string(row.tool).find('/') != std::string::npos;
    const std::string hide =
        inProgramFolder ? "mount --bind /dev/null " + folder + "/" + row.tool + "; exec \"$0\" \"$@\""
                        : std::string("for d in /usr/sbin /sbin /usr/bin /bin; do [ -e $d/") + row.tool +
                              " ] && mount --bind /dev/null $d/" + row.tool + "; done; exec \"$0\" \"$@\"";
    std::string out;
    ztest::Run("QT_QPA_PLATFORM=offscreen unshare --mount --propagation private sh -c '" + hide + "' " + folder +
                   "/create_child " + (row.ticked ? "--format " : "") + image.Iso() + " 2>&1",
               &out);
    const QStringList said = QString::fromStdString(out).split('\n');
    QStringList boxes, log;
    for (const QString& line : said) {
      if (line.startsWith(QStringLiteral("box "))) boxes << line.mid(4);
      if (line.startsWith(QStringLiteral("question "))) ADD_FAILURE() << "asked: " << line.toStdString();
      if (line.startsWith(QStringLiteral("log "))) log << line.mid(4);
    }
    ASSERT_EQ(boxes.size(), 1) << out;
    EXPECT_TRUE(boxes[0].contains(row.words)) << boxes[0].toStdString();
    EXPECT_TRUE(log.join('\n').contains(QString::fromUtf8(row.tool))) << "the missing tool is named:\n" << out;
    EXPECT_EQ(log.value(log.size() - 1), boxes[0]);
    // Byte for byte as it was (the fixture's own ntfs-3g mount of the volume may write the bytes
    // it holds again on its own schedule, so writes are not counted here).
    EXPECT_EQ(e2e::ImageFingerprint(stick.Volume().Image(), stick.Volume().Disk()), before) << "the stick was written to";
  }
}

}  // namespace
