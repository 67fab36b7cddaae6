// Closing the window during a full format's zeros stops the command, and the window stays.
#include "tests/e2e/window_user.h"

namespace {

using namespace e2e::window;

// Closing the window while the full format's zeros are written asks whether to stop; Yes stops
// the zeros at their next write, and the command ends without the final box; the window stays,
// with the stop the log's last line, until 退出 ends the program.
class ClosingDuringCommand : public Commands, public ::testing::WithParamInterface<const char*> {
 protected:
  void TearDown() override {
    Form1 = nullptr;  // Run freed it
    Commands::TearDown();
    Application->Initialize();
  }
};

TEST_P(ClosingDuringCommand, AStopWhileTheZerosAreWrittenEndsTheCommandAndTheWindowStays) {
  const QString zeroing = QString::fromUtf8(GetParam());
  SampleImage image;
  ztest::DosDevices dos;
  ztest::FakeSysfs sysfs;
  Stick e('E', kJust3000, dos, sysfs);
  OpenWindow();
  ChooseDrive('E');
  TypeImage(image.Iso());
  SetTicked(true);

  bool closed = false;
  auto* closer = new QTimer(qApp);  // goes with the application
  QObject::connect(closer, &QTimer::timeout, [&] {
    if (closed || !Form1 || QApplication::activeModalWidget() || Form1->ProgressBar1->Position() < 1) return;
    if (Log().isEmpty() || !Log().back().startsWith(zeroing)) return;
    closed = true;
    Form1->Widget()->close();  // the close box, while the zeros are written
  });
  QStringList questions;
  auto* answer = new QTimer(qApp);
  QObject::connect(answer, &QTimer::timeout, [&] {
    auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
    if (!box || !box->isVisible()) return;
    questions << box->text();
    if (auto* yes = box->button(QMessageBox::Yes)) yes->click();
    else box->close();
  });
  answer->start(5);
  QStringList logAtReturn;
  bool endedByCommand = true;
  qsizetype questionsAtExit = -1;
  QTimer::singleShot(0, [&] {
    closer->start(0);
    Click(Form1->Button2);
    closer->stop();
    logAtReturn = Log();
    endedByCommand = Application->Terminated();
    questionsAtExit = questions.size();
    Click(Form1->Button3);  // 退出, with no command running: nothing is asked
  });
  Application->Run();

  EXPECT_TRUE(closed);
  EXPECT_FALSE(endedByCommand) << "the stop ended the program";
  EXPECT_FALSE(Application->Initialized()) << "退出 did not end the program";
  EXPECT_EQ(questionsAtExit, questions.size()) << "退出 asked after the command";
  // The question before erasing, answered yes; then the one whether to stop.
  ASSERT_EQ(questions.size(), 2) << questions.join('\n').toStdString();
  EXPECT_TRUE(questions[0].contains(QStringLiteral("Everything on it will be erased")));
  EXPECT_TRUE(questions[1].contains(QStringLiteral("Stop now?")));
  ASSERT_GE(logAtReturn.size(), 3) << logAtReturn.join('\n').toStdString();
  EXPECT_TRUE(e2e::LinesMatch(logAtReturn, e2e::CheckedLines("E:", kJust3000 + MiB) +
                                                QStringList{QStringLiteral("Starting Format USB Drive E:"), kAnyLines,
                                                            QStringLiteral("Stopped: the USB drive is incomplete and must be made again.")}))
      << logAtReturn.join('\n').toStdString();
  EXPECT_TRUE(logAtReturn[logAtReturn.size() - 2].startsWith(zeroing)) << logAtReturn.join('\n').toStdString();
  EXPECT_FALSE(logAtReturn.contains(kBootable));
  EXPECT_EQ(logAtReturn.contains(kCopy1), zeroing.contains(QStringLiteral("free space")));
}

INSTANTIATE_TEST_SUITE_P(Zeros, ClosingDuringCommand,
                         ::testing::Values("Writing zeros over the space USB Drive E: keeps for its file table",
                                           "Writing zeros over the free space of USB Drive E:"),
                         [](const auto& info) { return info.index == 0 ? "BeforeTheCopy" : "AfterTheCopy"; });

}  // namespace
