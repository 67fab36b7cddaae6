// A stick that Create left half made (stopped during its zeros, or a write that failed there) is
// made again by the next Create with the format box ticked: it is judged by the stick's own size,
// whatever its half-made volume measures. Through the real window, on sticks the program
// discovers itself.
#include <gtest/gtest.h>

#include <QApplication>
#include <QTimer>
#include <optional>

#include "app/zorvane_Src.h"
#include "platform/drives/drive_table.h"
#include "tests/e2e/stick.h"
#include "tests/e2e/window_user.h"

namespace {

using namespace e2e::window;
using e2e::UsbStick;

class Remake : public DiscoveredSticks {};

// Just over the 3 GB minimum, so that only the stick's own size lets it pass.
constexpr uint64_t kStickBytes = 3100 * MiB;
const char* const kFat32 = "printf 'start=2048, type=c\\n' | sfdisk -q --no-reread --no-tell-kernel $D; "
                           "partx -a $D; mkfs.fat -F 32 -n STICK ${D}p1 >/dev/null";

enum class Fault { Stopped, WriteFails };
struct RemakeRow {
  const char* name;
  Fault fault;
  QString zeros;   // the phase the first Create ends in; %1 the drive
  QString ending;  // the first Create's last line; %1 the drive
};

TEST_F(Remake, AStickLeftHalfMadeDuringTheZerosIsMadeAgain) {
  SampleImage image;
  const RemakeRow rows[] = {
      {"stopped during the zeros of the file table's space", Fault::Stopped,
       QStringLiteral("Writing zeros over the space USB Drive %1 keeps for its file table"),
       QStringLiteral("Stopped: the USB drive is incomplete and must be made again.")},
      // The store behind the stick holds the format, the file table's zeros and the copy, not
      // the zeros over the rest of the free space.
      {"a write that fails during the zeros of the free space", Fault::WriteFails,
       QStringLiteral("Writing zeros over the free space of USB Drive %1"),
       QStringLiteral("The USB drive %1 is NOT ready: Zeroing the free space of %1 failed.")},
  };
  for (const RemakeRow& row : rows) {
    SCOPED_TRACE(row.name);
    std::optional<e2e::SmallTmpfs> store;
    if (row.fault == Fault::WriteFails) store.emplace(768 * MiB);
    ztest::FakeSysfs sysfs;
    sysfs.FollowPartitions();
    UsbStick stick(kFat32, sysfs, kStickBytes, 512, store ? store->Path() : std::string());
    const char letter = OfferedOnce(stick.Disk());
    ASSERT_NE(letter, '?');
    const QString drive = QString(QChar(letter)) + ':';
    const QString zeros = QString(row.zeros).replace(QStringLiteral("%1"), drive);
    const QString ending = QString(row.ending).replace(QStringLiteral("%1"), drive);

    // The first Create, to the fault.
    bool stopped = false;
    QTimer closer;
    QObject::connect(&closer, &QTimer::timeout, [&] {
      if (row.fault != Fault::Stopped || stopped || QApplication::activeModalWidget()) return;
      if (Log().isEmpty() || !Log().back().startsWith(zeros)) return;
      if (Form1->ProgressBar1->Position() < 1) return;
      stopped = true;
      Form1->Widget()->close();  // the close box; the question whether to stop is answered Yes
    });
    closer.start(0);
    {
      BoxWatch boxes;
      CreateWith(image);
      closer.stop();
      const QStringList log = Log();
      EXPECT_EQ(stopped, row.fault == Fault::Stopped);
      ASSERT_GE(log.size(), 2) << log.join('\n').toStdString();
      EXPECT_TRUE(log.last().startsWith(ending)) << log.join('\n').toStdString();
      EXPECT_TRUE(log.filter(zeros).size() == 1) << log.join('\n').toStdString();
      EXPECT_FALSE(log.contains(kBootable)) << "the boot tool ran on a half-made stick";
      for (const SeenBox& box : boxes.Seen()) EXPECT_NE(box.text, kDone);
    }
    ASSERT_NE(Form1, nullptr) << "the window went with the fault";

    // The stick is whole again (the store has room now), and Create is run again as it stands.
    if (store) store->Grow(kStickBytes + 512 * MiB);
    const int linesBefore = Log().size();
    BoxWatch boxes;
    Click(Form1->Button2);
    const QStringList log = Log().mid(linesBefore);
    EXPECT_FALSE(log.contains(QStringLiteral("Your USB drive doesn't have minimum disk size, at least 3GB!")))
        << log.join('\n').toStdString();
    ASSERT_EQ(boxes.Questions().size(), 1u) << log.join('\n').toStdString();
    EXPECT_TRUE(boxes.Questions()[0].text.contains(QStringLiteral("Everything on it will be erased")));
    ASSERT_EQ(boxes.Seen().size(), 1u) << log.join('\n').toStdString();
    EXPECT_EQ(boxes.Seen()[0].text.section('\n', 0, 0), kDone) << log.join('\n').toStdString();
    EXPECT_TRUE(log.contains(kBootable));
    const auto root = win::drives::MountFolder(letter);
    ASSERT_TRUE(root) << win::drives::LastMountError();
    ExpectImageFiles(image, *root);
    CloseWindow();
  }
}

}  // namespace
