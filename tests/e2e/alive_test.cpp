// The window during a command, through the real window under the offscreen platform: the copy
// moves the bar and lets the window paint while the notice lines are on screen; 退出 or the close
// box asks whether to stop, and a stop ends the command without the final box while the window
// stays; drives that come and go while the window is up appear in and leave the drive box.
#include <gtest/gtest.h>

#include <QApplication>
#include <QComboBox>
#include <QLineEdit>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollBar>
#include <QTextBlock>
#include <QTimer>
#include <QtTest/QTest>
#include <chrono>
#include <filesystem>
#include <memory>

#include "app/zorvane_Src.h"
#include "platform/vcl/qt_text.h"
#include "platform/vcl/themes.h"
#include "tests/e2e/stick.h"
#include "tests/e2e/window_user.h"
#include "tests/vcl/testing.h"

namespace {

namespace fs = std::filesystem;
using e2e::MiB;
using e2e::SampleImage;
using e2e::Stick;
using e2e::window::PlaceInProgramFolder;
using vcl::Application;
using Clock = std::chrono::steady_clock;

const QString kDone = QStringLiteral("Task completed, be sure to review the log text!");
const QString kCopy1 = QStringLiteral("Copying files to USB, this will take long...");
const QString kCopy2 = QStringLiteral("THIS APPLICATION MIGHT APPEAR UNRESPONSIVE, IT'S NORMAL!!!");
const QString kCopy3 = QStringLiteral("SEE YOUR PENDRIVE ACTIVITY");
const QString kBootable = QStringLiteral("Making USB drive bootable...");
const QString kStopped = QStringLiteral("Stopped: the USB drive is incomplete and must be made again.");
const QString kStopQuestion =
    QStringLiteral("The USB drive is not finished yet. Stop now? It will be incomplete and must be made again.");

// More than 3000 MB free without a format: the copy goes onto the stick's own NTFS.
constexpr uint64_t kRoomy = 4096 * MiB;
// A copy long enough to be seen at work.
constexpr uint64_t kBigFile = 192 * MiB;

QStringList Log() {
  QStringList lines;
  for (int i = 3; i < Form1->Memo1->Lines()->Count(); ++i) lines << vcl::ToQ(Form1->Memo1->Lines()->Get(i));
  return lines;
}

QString LastLine() {
  const int n = Form1->Memo1->Lines()->Count();
  return n ? vcl::ToQ(Form1->Memo1->Lines()->Get(n - 1)) : QString();
}

// Handles the window's messages until the condition holds or the time is up.
bool WaitFor(const std::function<bool()>& condition, int ms) {
  const auto end = Clock::now() + std::chrono::milliseconds(ms);
  while (!condition()) {
    if (Clock::now() > end) return false;
    QTest::qWait(20);
  }
  return true;
}

QStringList Offered() {
  QStringList items;
  for (int i = 0; i < Form1->ComboBox1->Items()->Count(); ++i) items << vcl::ToQ(Form1->ComboBox1->Items()->Get(i));
  return items;
}

class Alive : public vcl_testing::WindowTest {
 protected:
  void SetUp() override {
    PlaceInProgramFolder("fmifs.so", true);
    PlaceInProgramFolder("boot", true);
  }
  void TearDown() override {
    if (Application->Initialized()) {
      delete Form1;
      if (Application->Terminated()) Application->Finalize();  // a test that ended the loop
    }
    Application->Initialize();  // where Run ended the program and freed the window
    Form1 = nullptr;
    vcl_testing::WindowTest::TearDown();
  }

  void OpenWindow() { e2e::window::StartProgramWindow(); }

  // The user's choices for a Create without a format.
  static void Prepare(char letter, const std::string& iso) {
    auto* combo = qobject_cast<QComboBox*>(Form1->ComboBox1->Widget());
    const int target = combo->findData(QString(QChar(letter)));
    ASSERT_GE(target, 0) << letter << " is not offered";
    combo->setFocus();
    QTest::keyClick(combo, Qt::Key_Home);
    while (combo->currentIndex() < target) QTest::keyClick(combo, Qt::Key_Down);
    ASSERT_EQ(Form1->ComboBox1->Text(), std::u16string(1, static_cast<char16_t>(letter)));
    auto* edit = qobject_cast<QLineEdit*>(Form1->Edit1->Widget());
    edit->setFocus();
    QTest::keyClicks(edit, QString::fromStdString(iso));
    ASSERT_FALSE(Form1->CheckBox1->Checked());
  }
};

// What a sampler sees at the window's turns while the copy runs.
struct CopySample {
  double at = 0;  // seconds since the click
  int bar = 0;
  bool noticeShown = false;  // the three notice lines are the log's last and lie in its visible part
};

// Every message box: the question about stopping answered as told, any other box with OK.
class Answerer {
 public:
  explicit Answerer(QMessageBox::StandardButton stopAnswer) : stopAnswer_(stopAnswer), timer_(new QTimer(qApp)) {
    QObject::connect(timer_, &QTimer::timeout, [this] {
      auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
      if (!box || !box->isVisible()) return;
      texts_ << box->text();
      if (box->text() == kStopQuestion) {
        icons_ << box->icon();
        box->button(stopAnswer_)->click();
      } else if (auto* ok = box->button(QMessageBox::Ok)) {
        ok->click();
      } else {
        box->close();
      }
    });
    timer_->start(5);
  }
  ~Answerer() { delete timer_; }
  const QStringList& Texts() const { return texts_; }
  const QList<int>& QuestionIcons() const { return icons_; }

 private:
  QMessageBox::StandardButton stopAnswer_;
  QPointer<QTimer> timer_;
  QStringList texts_;
  QList<int> icons_;
};

TEST_F(Alive, TheCopyMovesTheBarAndTheNoticeLinesAreOnScreenWhileItRuns) {
  SampleImage image(kBigFile);
  ztest::DosDevices dos;
  ztest::FakeSysfs sysfs;
  Stick stick('E', kRoomy, dos, sysfs);
  OpenWindow();
  Prepare('E', image.Iso());

  auto* memo = qobject_cast<QPlainTextEdit*>(Form1->Memo1->Widget());
  // Paints of the log after the notice lines were added and before the copy ended.
  int paintsDuringCopy = 0;
  bool copying = false;
  struct PaintCounter : QObject {
    std::function<void()> onPaint;
    bool eventFilter(QObject*, QEvent* e) override {
      if (e->type() == QEvent::Paint) onPaint();
      return false;
    }
  } counter;
  counter.onPaint = [&] {
    if (copying) ++paintsDuringCopy;
  };
  memo->viewport()->installEventFilter(&counter);

  std::vector<CopySample> samples;
  const Clock::time_point start = Clock::now();
  QTimer sampler;
  QObject::connect(&sampler, &QTimer::timeout, [&] {
    copying = LastLine() == kCopy3;
    if (!copying) return;
    CopySample s;
    s.at = std::chrono::duration<double>(Clock::now() - start).count();
    s.bar = Form1->ProgressBar1->Position();
    const int last = memo->document()->blockCount() - 1;
    bool visible = last >= 3;
    for (int i = last - 2; visible && i <= last; ++i) {
      const QTextBlock block = memo->document()->findBlockByNumber(i);
      QTextCursor cursor(block);
      visible = memo->viewport()->rect().contains(memo->cursorRect(cursor).center());
    }
    const QStringList log = Log();
    s.noticeShown = visible && log.size() >= 3 && log.mid(log.size() - 3) == QStringList({kCopy1, kCopy2, kCopy3});
    samples.push_back(s);
  });
  sampler.start(0);
  Answerer boxes(QMessageBox::No);
  Form1->Button2->Click();
  sampler.stop();
  memo->viewport()->removeEventFilter(&counter);

  ASSERT_EQ(boxes.Texts(), QStringList{kDone}) << Log().join('\n').toStdString();
  ASSERT_GE(samples.size(), 5u) << "the window hardly had a turn during the copy";
  int rises = 0;
  for (size_t i = 0; i < samples.size(); ++i) {
    EXPECT_TRUE(samples[i].noticeShown) << "sample " << i;
    if (i > 0) {
      EXPECT_GE(samples[i].bar, samples[i - 1].bar) << "sample " << i;
      if (samples[i].bar > samples[i - 1].bar) ++rises;
    }
  }
  EXPECT_GE(rises, 3) << "the bar did not rise with the copy";
  EXPECT_GT(samples.back().bar, 50);
  EXPECT_LE(samples.back().bar, 100);
  EXPECT_GT(paintsDuringCopy, 0) << "the log was not drawn while the copy ran";
  double longest = 0;
  for (size_t i = 1; i < samples.size(); ++i) longest = std::max(longest, samples[i].at - samples[i - 1].at);
  std::printf("copy: %zu turns of the window, longest gap %.0f ms\n", samples.size(), longest * 1000);
  // The copy's end puts the bar back, as around the format.
  EXPECT_EQ(Form1->ProgressBar1->Position(), 0);
  const QStringList log = Log();
  ASSERT_GE(log.indexOf(kBootable), 0);
  EXPECT_EQ(log.indexOf(kCopy3) + 1, log.indexOf(kBootable));
  bool ok = false;
  EXPECT_TRUE(ztest::ReadWhole(stick.Volume().MountDir() + "/sources/install.wim", &ok) ==
              image.Files().at("sources/install.wim"));
}

// 退出 or the close box during the copy asks once; Yes ends the command at its next progress point
// without the final box, No lets it finish; either way the window then stays, the user's again,
// and 退出 ends the program.
struct StopCase {
  const char* name;
  bool viaExitButton;  // else the window's close box
  QMessageBox::StandardButton answer;
};

class Stopping : public Alive, public ::testing::WithParamInterface<StopCase> {};

TEST_P(Stopping, DuringTheCopy) {
  const StopCase& c = GetParam();
  SampleImage image(kBigFile);
  ztest::DosDevices dos;
  ztest::FakeSysfs sysfs;
  Stick stick('E', kRoomy, dos, sysfs);
  OpenWindow();
  Prepare('E', image.Iso());

  int closeRequests = 0;
  int barAtRequest = -1;
  QTimer* closer = new QTimer(qApp);  // goes with the application when the program ends
  QObject::connect(closer, &QTimer::timeout, [&] {
    if (!Form1 || QApplication::activeModalWidget()) return;
    const int bar = Form1->ProgressBar1->Position();
    // Twice during the copy: once to be asked, once more (Yes: not asked again; No: asked again).
    if (closeRequests >= 2 || LastLine() != kCopy3 || bar < 5 + 10 * closeRequests) return;
    ++closeRequests;
    if (barAtRequest < 0) barAtRequest = bar;
    if (c.viaExitButton) QTest::mouseClick(Form1->Button3->Widget(), Qt::LeftButton);
    else Form1->Widget()->close();
  });
  Answerer boxes(c.answer);
  bool commandReturned = false;
  bool endedByCommand = true;
  bool tickTaken = false;
  QStringList logAtReturn, logAtExit;
  QTimer::singleShot(0, [&] {
    closer->start(0);
    Form1->Button2->Click();
    closer->stop();
    commandReturned = true;
    logAtReturn = Log();
    endedByCommand = Application->Terminated();
    // The window is the user's again: a click reaches the format box...
    QTest::mouseClick(Form1->CheckBox1->Widget(), Qt::LeftButton);
    tickTaken = Form1->CheckBox1->Checked();
    logAtExit = Log();
    // ...and 退出, with no command running, ends the program without asking.
    QTest::mouseClick(Form1->Button3->Widget(), Qt::LeftButton);
  });
  Application->Run();

  EXPECT_TRUE(commandReturned);
  EXPECT_FALSE(endedByCommand) << "the command's end ended the program";
  EXPECT_TRUE(tickTaken) << "the window took no input after the command";
  EXPECT_FALSE(Application->Initialized()) << "退出 did not end the program";
  EXPECT_EQ(logAtExit, logAtReturn) << "the log changed after the command's end";
  ASSERT_GE(barAtRequest, 5) << "the close was not asked for during the copy";
  ASSERT_FALSE(logAtReturn.isEmpty());
  if (c.answer == QMessageBox::Yes) {
    ASSERT_GE(closeRequests, 1);
    EXPECT_EQ(boxes.Texts(), QStringList{kStopQuestion}) << "asked once, and no final box";
    EXPECT_EQ(boxes.QuestionIcons(), QList<int>{QMessageBox::Question});
    EXPECT_EQ(logAtReturn.back(), kStopped) << logAtReturn.join('\n').toStdString();
    EXPECT_FALSE(logAtReturn.contains(kBootable));
    // What the stick holds, read on the device itself: the image's big file, cut short.
    stick.Volume().Unmount();
    const std::string wim = stick.Volume().Mount() + "/sources/install.wim";
    std::error_code ec;
    const auto size = fs::file_size(wim, ec);
    EXPECT_TRUE(ec || size < kBigFile) << "the copy was not stopped";
  } else {
    EXPECT_EQ(closeRequests, 2);
    EXPECT_EQ(boxes.Texts(), QStringList({kStopQuestion, kStopQuestion, kDone}));
    EXPECT_FALSE(logAtReturn.contains(kStopped));
    EXPECT_EQ(logAtReturn.count(kBootable), 1);
  }
}

INSTANTIATE_TEST_SUITE_P(Table, Stopping,
                         ::testing::Values(StopCase{"ExitButtonYes", true, QMessageBox::Yes},
                                           StopCase{"CloseBoxYes", false, QMessageBox::Yes},
                                           StopCase{"ExitButtonNo", true, QMessageBox::No}),
                         [](const auto& info) { return std::string(info.param.name); });

// The log of a stopped command: no boot step, no final box, the stop said last.
TEST_F(Alive, AStoppedCopySaysTheDriveIsIncompleteAndWritesNoBootRecord) {
  SampleImage image(kBigFile);
  ztest::DosDevices dos;
  ztest::FakeSysfs sysfs;
  Stick stick('E', kRoomy, dos, sysfs);
  const std::string bootCode = e2e::ReadHead(stick.Volume().Disk(), 440);
  OpenWindow();
  Prepare('E', image.Iso());

  bool asked = false;
  QTimer closer;
  QObject::connect(&closer, &QTimer::timeout, [&] {
    if (asked || QApplication::activeModalWidget() || LastLine() != kCopy3 || Form1->ProgressBar1->Position() < 5) return;
    asked = true;
    QTest::mouseClick(Form1->Button3->Widget(), Qt::LeftButton);
  });
  closer.start(0);
  Answerer boxes(QMessageBox::Yes);
  Form1->Button2->Click();
  closer.stop();

  ASSERT_TRUE(asked);
  EXPECT_FALSE(Application->Terminated()) << "a stop ended the program";
  EXPECT_EQ(boxes.Texts(), QStringList{kStopQuestion});
  const QStringList log = Log();
  ASSERT_FALSE(log.isEmpty());
  EXPECT_EQ(log.back(), kStopped) << log.join('\n').toStdString();
  EXPECT_EQ(log.count(kStopped), 1);
  EXPECT_FALSE(log.contains(kBootable));
  EXPECT_EQ(Form1->ProgressBar1->Position(), 0);
  EXPECT_TRUE(e2e::ReadHead(stick.Volume().Disk(), 440) == bootCode) << "a boot record was written";
}

// Input during the command reaches nothing but 退出: the drive box, the path, the format box and
// the other buttons stay as they were.
TEST_F(Alive, TheWindowTakesNoOtherInputWhileTheCopyRuns) {
  SampleImage image(kBigFile);
  ztest::DosDevices dos;
  ztest::FakeSysfs sysfs;
  Stick e('E', kRoomy, dos, sysfs), f('F', kRoomy, dos, sysfs);
  OpenWindow();
  Prepare('E', image.Iso());
  const std::u16string path = Form1->Edit1->Text();

  int meddled = 0;
  QTimer meddle;
  QObject::connect(&meddle, &QTimer::timeout, [&] {
    if (LastLine() != kCopy3 || QApplication::activeModalWidget()) return;
    ++meddled;
    auto* combo = qobject_cast<QComboBox*>(Form1->ComboBox1->Widget());
    QTest::keyClick(combo, Qt::Key_Down);
    QTest::mouseClick(combo, Qt::LeftButton);
    QTest::keyClicks(Form1->Edit1->Widget(), QStringLiteral("x"));
    QTest::mouseClick(Form1->CheckBox1->Widget(), Qt::LeftButton);
    QTest::mouseClick(Form1->Button2->Widget(), Qt::LeftButton);
    QTest::mouseClick(Form1->Button4->Widget(), Qt::LeftButton);
    QTest::mouseClick(Form1->Button1->Widget(), Qt::LeftButton);
    QTest::keyClick(Form1->Memo1->Widget(), Qt::Key_A);
  });
  meddle.start(0);
  Answerer boxes(QMessageBox::No);
  const int linesBefore = Form1->Memo1->Lines()->Count();
  Form1->Button2->Click();
  meddle.stop();

  EXPECT_GT(meddled, 0);
  EXPECT_EQ(boxes.Texts(), QStringList{kDone}) << "no dialog but the final box";
  EXPECT_EQ(Form1->ComboBox1->Text(), u"E");
  EXPECT_EQ(Form1->Edit1->Text(), path);
  EXPECT_FALSE(Form1->CheckBox1->Checked());
  const QStringList log = Log();
  EXPECT_EQ(log.count(kBootable), 1) << "a second command ran";
  EXPECT_FALSE(log.contains(QStringLiteral("Completed!")));
  EXPECT_GT(Form1->Memo1->Lines()->Count(), linesBefore);
  // After the command the window takes input again.
  QTest::mouseClick(Form1->CheckBox1->Widget(), Qt::LeftButton);
  EXPECT_TRUE(Form1->CheckBox1->Checked());
}

// A stick attached while the window is up is offered, the user's choice stays; the chosen stick
// detached is withdrawn and its summary cleared.
TEST_F(Alive, SticksThatComeAndGoWhileTheWindowIsUpComeAndGoInTheDriveBox) {
  ztest::DosDevices dos;
  ztest::FakeSysfs sysfs;
  auto e = std::make_unique<Stick>('E', 64 * MiB, dos, sysfs);
  OpenWindow();
  ASSERT_EQ(Offered(), QStringList{QStringLiteral("E")});
  Prepare('E', "/nowhere.iso");
  Form1->ComboBox1Change(Form1->ComboBox1);
  ASSERT_TRUE(vcl::ToQ(Form1->Label3->Caption()).startsWith(QStringLiteral("FileSystem: NTFS"))) <<
      vcl::ToQ(Form1->Label3->Caption()).toStdString();

  auto g = std::make_unique<Stick>('G', 64 * MiB, dos, sysfs);
  EXPECT_TRUE(WaitFor([] { return Offered() == QStringList({QStringLiteral("E"), QStringLiteral("G")}); }, 15000))
      << Offered().join(',').toStdString();
  EXPECT_EQ(Form1->ComboBox1->Text(), u"E") << "the choice stays while its drive is there";
  EXPECT_TRUE(vcl::ToQ(Form1->Label3->Caption()).startsWith(QStringLiteral("FileSystem: NTFS")));

  e.reset();
  EXPECT_TRUE(WaitFor([] { return Offered() == QStringList{QStringLiteral("G")}; }, 15000))
      << Offered().join(',').toStdString();
  EXPECT_EQ(Form1->ComboBox1->ItemIndex(), -1);
  EXPECT_EQ(Form1->Label3->Caption(), u"") << "no summary of a drive that left";
  EXPECT_EQ(TotalMB, 0);
  EXPECT_EQ(FreeMB, 0);

  g.reset();
  EXPECT_TRUE(WaitFor([] { return Offered().isEmpty(); }, 15000)) << Offered().join(',').toStdString();
}

// A stick that arrives while a command runs leaves the drive box as it is until the command has
// ended; then it is offered, and the choice stays.
TEST_F(Alive, AStickThatArrivesDuringACommandIsOfferedOnceItEnds) {
  SampleImage image(kBigFile);
  ztest::DosDevices dos;
  ztest::FakeSysfs sysfs;
  Stick e('E', kRoomy, dos, sysfs);
  OpenWindow();
  Prepare('E', image.Iso());

  std::unique_ptr<Stick> arrived;
  QStringList offeredDuringCommand;
  QTimer watch;
  QObject::connect(&watch, &QTimer::timeout, [&] {
    if (QApplication::activeModalWidget()) return;
    if (!arrived && LastLine() == kCopy3) arrived = std::make_unique<Stick>('H', 64 * MiB, dos, sysfs);
    if (arrived) offeredDuringCommand << Offered().join(',');
  });
  watch.start(0);
  Answerer boxes(QMessageBox::No);
  Form1->Button2->Click();
  watch.stop();

  ASSERT_TRUE(arrived) << "the copy was never seen";
  ASSERT_EQ(boxes.Texts(), QStringList{kDone});
  offeredDuringCommand.removeDuplicates();
  EXPECT_EQ(offeredDuringCommand, QStringList{QStringLiteral("E")});
  EXPECT_TRUE(WaitFor([] { return Offered() == QStringList({QStringLiteral("E"), QStringLiteral("H")}); }, 15000))
      << Offered().join(',').toStdString();
  EXPECT_EQ(Form1->ComboBox1->Text(), u"E");
}

// The summary is read again once a command has changed what the drive holds.
TEST_F(Alive, TheSummaryIsReadAgainAfterCreate) {
  SampleImage image(32 * MiB);
  ztest::DosDevices dos;
  ztest::FakeSysfs sysfs;
  Stick stick('E', kRoomy, dos, sysfs);
  OpenWindow();
  Prepare('E', image.Iso());
  Form1->ComboBox1Change(Form1->ComboBox1);
  const int32_t freeBefore = FreeMB;
  const String before = Form1->Label3->Caption();
  Answerer boxes(QMessageBox::No);
  Form1->Button2->Click();
  ASSERT_EQ(boxes.Texts(), QStringList{kDone});
  EXPECT_LE(FreeMB, freeBefore - 32);
  EXPECT_NE(Form1->Label3->Caption(), before);
  EXPECT_TRUE(vcl::ToQ(Form1->Label3->Caption()).endsWith(QStringLiteral(" Free: %1 MB").arg(FreeMB)));
}

}  // namespace
