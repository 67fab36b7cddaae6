// The status by the bar through a whole Create with the format box ticked, sampled as a person
// reads it: during each long phase (the capacity check, the format and its zeroing, the copy, the
// boot files, the verification) it names the phase and shows its percent and MB done of MB, and
// its speed and time left once a phase has run long enough to judge; the boot tool's progress
// records (0x1E) never reach the log.
#include <gtest/gtest.h>

#include <QAccessible>
#include <QApplication>
#include <QMessageBox>
#include <QRegularExpression>
#include <QTimer>
#include <map>

#include "tests/e2e/window_user.h"

extern "C" const char* __lsan_default_suppressions() { return "leak:libfontconfig.so\n"; }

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

class PhaseStatus : public e2e::window::Commands {};

TEST_F(PhaseStatus, EachLongPhaseOfCreateShowsItsNameAndNumbers) {
  SampleImage image(1024 * MiB);  // random bytes: a copy and a verification of some seconds
  ztest::DosDevices dos;
  ztest::FakeSysfs sysfs;
  Stick stick('E', e2e::window::kRoomy, dos, sysfs);
  OpenWindow();
  ChooseDrive('E');
  TypeImage(image.Iso());
  SetTicked(true);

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
  // The formatter's own phase, by its percent.
  EXPECT_TRUE(seen.count(QStringLiteral("Formatting USB Drive E:"))) << shown;
  // The copy, which runs for seconds on this stick, says how fast it goes and how long it has left
  // once the meter can judge (the others end here sooner than the meter's first estimate; where
  // they show a speed, the pattern above holds it to its form).
  EXPECT_TRUE(seen[QStringLiteral("Copying the image's files")].judged) << shown;
  // The boot tool's progress records are read by its runner and never shown.
  EXPECT_TRUE(recordMarks.isEmpty()) << recordMarks.join('\n').toStdString();
  EXPECT_FALSE(Form1->Memo1->Text().find(u'\x1e') != String::npos);
}

}  // namespace
