// The status by the bar through a whole Create with the format box ticked, sampled as a person
// reads it: during each long phase (the capacity check, the format and its zeroing, the copy, the
// boot files, the verification) it names the phase and shows its percent and MB done of MB, and
// its speed and time left once the phase has run long enough to judge (the stick is slowed to a
// pace per phase, so that each lasts some seconds); the boot tool's progress records (0x1E) never
// reach the log.
#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <gtest/gtest.h>

#include <QAccessible>
#include <QApplication>
#include <QMessageBox>
#include <QRegularExpression>
#include <QTimer>
#include <fstream>
#include <map>
#include <string>

#include "tests/e2e/window_user.h"

namespace {

using e2e::MiB;
using e2e::SampleImage;
using e2e::Stick;

QString StatusText() {
  QAccessibleInterface* a = QAccessible::queryAccessibleInterface(Form1->Label4->Widget());
  return a ? a->text(QAccessible::Name) : QString();
}

// A status the meter writes for a phase counted in bytes: its name, percent and MB done of MB, and
// once the phase has run long enough to judge, its speed and the time left.
const QRegularExpression kByteStatus(QStringLiteral(
    R"(^(.+) · (\d+) % · (\d+) of (\d+) MB(?: · (\d+\.\d) MB/s · ((?:\d+ h )?(?:\d+ min )?\d+ (?:s|min)) left)?$)"));
// The formatter's own phase, which knows its percent only.
const QRegularExpression kPercentStatus(QStringLiteral(R"(^(.+) · (\d+) %(?: · (.+) left)?$)"));

struct PhaseSeen {
  QStringList statuses;
  bool numbers = false;  // percent and MB done of MB
  bool judged = false;   // speed and time left too
};

// The stick's disk slowed down to a phase's pace through the block layer's throttle (cgroup v1
// blkio, the rule of that one device), so that each phase lasts long enough for the meter to judge
// its speed; lifted when the object goes.
class DiskThrottle {
 public:
  explicit DiskThrottle(const std::string& disk) {
    struct stat st {};
    if (::stat(disk.c_str(), &st) == 0) rule_ = std::to_string(major(st.st_rdev)) + ":" + std::to_string(minor(st.st_rdev));
  }
  ~DiskThrottle() { Set(0, 0); }
  DiskThrottle(const DiskThrottle&) = delete;
  DiskThrottle& operator=(const DiskThrottle&) = delete;
  // Bytes per second read and written; 0 lifts the limit.
  bool Set(uint64_t readBps, uint64_t writeBps) {
    return Write("read", readBps) && Write("write", writeBps);
  }

 private:
  bool Write(const char* what, uint64_t bps) {
    std::ofstream rule(std::string("/sys/fs/cgroup/blkio/blkio.throttle.") + what + "_bps_device");
    rule << rule_ << ' ' << bps << std::endl;
    return !rule_.empty() && bool(rule);
  }
  std::string rule_;
};

// How fast the stick goes during each phase: slow enough to last some seconds, each as long as
// the meter needs to judge. The copy goes through the page cache, which a throttle of the device
// does not slow, and lasts long enough by its size.
struct Pace {
  const char* phase;
  uint64_t readMBps, writeMBps;
};
constexpr Pace kPaces[] = {
    {"Checking the capacity of E:", 8, 8},                  // 24 MB written and read back
    {"Zeroing the space E: keeps for its file table", 0, 120},  // 504 MB
    {"Zeroing the free space of E:", 0, 600},               // 2482 MB
    {"Verifying the files on E:", 200, 0},                  // 1025 MB
};

class PhaseStatus : public e2e::window::Commands {};

TEST_F(PhaseStatus, EachLongPhaseOfCreateShowsItsNameAndNumbers) {
  SampleImage image(1024 * MiB);  // random bytes: a copy and a verification of some seconds
  ztest::DosDevices dos;
  ztest::FakeSysfs sysfs;
  Stick stick('E', e2e::window::kRoomy, dos, sysfs);
  ReadyToCreate('E', image.Iso(), true);
  DiskThrottle throttle(stick.Volume().Disk());
  ASSERT_TRUE(throttle.Set(kPaces[0].readMBps * MiB, kPaces[0].writeMBps * MiB));
  QString paced = QString::fromUtf8(kPaces[0].phase);

  std::map<QString, PhaseSeen> seen;  // by the phase's name
  QStringList malformed, recordMarks;
  QTimer sample;
  QObject::connect(&sample, &QTimer::timeout, [&] {
    if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget()); box && box->isVisible()) {
      box->button(box->button(QMessageBox::Yes) ? QMessageBox::Yes : QMessageBox::Ok)->click();
      return;
    }
    for (const QString& line : Log())
      if (line.contains(QChar(0x1E)) && !recordMarks.contains(line)) recordMarks << line;
    const QString status = StatusText();
    if (status.isEmpty()) return;
    // The stick at the pace of the phase now running (at full speed for any other).
    const QString name = status.section(QStringLiteral(" · "), 0, 0);
    if (name != paced) {
      paced = name;
      uint64_t read = 0, write = 0;
      for (const Pace& pace : kPaces)
        if (name == QString::fromUtf8(pace.phase)) read = pace.readMBps * MiB, write = pace.writeMBps * MiB;
      throttle.Set(read, write);
    }
    if (const QRegularExpressionMatch m = kByteStatus.match(status); m.hasMatch()) {
      PhaseSeen& phase = seen[m.captured(1)];
      if (!phase.statuses.contains(status)) phase.statuses << status;
      const int percent = m.captured(2).toInt();
      const qint64 done = m.captured(3).toLongLong(), total = m.captured(4).toLongLong();
      if (percent > 100 || done > total || total == 0) malformed << status;
      phase.numbers = true;
      if (!m.captured(5).isEmpty()) phase.judged = true;
    } else if (const QRegularExpressionMatch p = kPercentStatus.match(status); p.hasMatch()) {
      PhaseSeen& phase = seen[p.captured(1)];
      if (!phase.statuses.contains(status)) phase.statuses << status;
      if (p.captured(2).toInt() > 100) malformed << status;
    } else if (!status.contains(QStringLiteral(" · "))) {
      seen[status].statuses << status;  // a phase that knows nothing yet shows its name alone
    } else if (!malformed.contains(status)) {
      malformed << status;
    }
  });
  sample.start(50);
  Click(Form1->Button2);
  sample.stop();

  std::string shown;
  for (const auto& [name, phase] : seen) shown += name.toStdString() + ": " + phase.statuses.join(" | ").toStdString() + "\n";
  const QStringList log = Log();
  ASSERT_TRUE(log.contains(QStringLiteral("Verified: the 9 files (1025 MB) on USB Drive E: match the image.")))
      << log.join('\n').toStdString();
  EXPECT_TRUE(malformed.isEmpty()) << malformed.join('\n').toStdString();
  // Each long phase, named as a person reads it, with its percent and MB done of MB.
  for (const char* name : {"Checking the capacity of E:", "Zeroing the space E: keeps for its file table",
                           "Copying the image's files", "Zeroing the free space of E:",
                           "Copying the boot files to the boot partition", "Verifying the files on E:"}) {
    const auto phase = seen.find(QString::fromUtf8(name));
    ASSERT_NE(phase, seen.end()) << name << " never showed; shown:\n" << shown;
    EXPECT_TRUE(phase->second.numbers) << name << ": " << shown;
  }
  // The formatter's own phase, by its name and its percent once it tells one.
  EXPECT_TRUE(seen.count(QStringLiteral("Formatting USB Drive E:"))) << shown;
  // Each that lasts some seconds says how fast it goes and how long it has left once the meter can
  // judge. The boot files (1.3 MB here, into the page cache) are done sooner than it can.
  for (const char* name : {"Checking the capacity of E:", "Zeroing the space E: keeps for its file table",
                           "Copying the image's files", "Zeroing the free space of E:", "Verifying the files on E:"})
    EXPECT_TRUE(seen[QString::fromUtf8(name)].judged) << name << ": " << shown;
  // The boot tool's progress records are read by its runner and never shown.
  EXPECT_TRUE(recordMarks.isEmpty()) << recordMarks.join('\n').toStdString();
  EXPECT_FALSE(Form1->Memo1->Text().find(u'\x1e') != String::npos);
}

}  // namespace
