// Pictures of the window as a new user meets it, in the desktop's language (LANG), through a whole
// Create: a drive chosen, the erase question, the copy in progress, the final box. Each is saved
// (ZORVANE_SHOTS_DIR, default the test's folder) for a person to look at, and read through the
// accessibility interface: every caption, the status by the bar, and the boxes' texts.
#include <gtest/gtest.h>

#include <QAccessible>
#include <QApplication>
#include <QMessageBox>
#include <QPixmap>
#include <QTimer>
#include <cstdlib>
#include <filesystem>

#include "platform/rtl/translation.h"
#include "platform/vcl/qt_text.h"
#include "tests/e2e/window_user.h"

namespace {

using e2e::MiB;
using e2e::SampleImage;
using e2e::Stick;

using vcl_testing::ChineseLocale;
using vcl_testing::HasHan;

QString Accessible(QWidget* widget) {
  QAccessibleInterface* a = QAccessible::queryAccessibleInterface(widget);
  return a ? a->text(QAccessible::Name) : QString();
}

// A text a person reads in the desktop's language: Chinese characters on a Chinese desktop, none
// on another.
void ExpectLanguage(const QString& text, const char* what) {
  EXPECT_FALSE(text.trimmed().isEmpty()) << what;
  if (ChineseLocale()) EXPECT_TRUE(HasHan(text)) << what << ": " << text.toStdString();
  else EXPECT_FALSE(HasHan(text)) << what << ": " << text.toStdString();
}

class WindowShots : public e2e::window::Commands {
 protected:
  std::string Shot(QWidget* widget, const std::string& name) {
    const char* dir = std::getenv("ZORVANE_SHOTS_DIR");
    const std::filesystem::path folder = dir && *dir ? dir : e2e::window::ProgramFolder();
    std::filesystem::create_directories(folder);
    const std::string file = (folder / ((ChineseLocale() ? "zh_CN-" : "en-") + name + ".png")).string();
    EXPECT_TRUE(widget->grab().save(QString::fromStdString(file))) << file;
    return file;
  }
};

TEST_F(WindowShots, ADriveChosenTheQuestionTheCopyAndTheEnd) {
  SampleImage image(1024 * MiB, true);  // a copy long enough to be seen at work
  ztest::DosDevices dos;
  ztest::FakeSysfs sysfs;
  Stick stick('E', e2e::window::kRoomy, dos, sysfs);
  ReadyToCreate('E', image.Iso(), true);
  vcl::Application->ProcessMessages();

  // The window with its drive chosen: every caption, the drive named in its box, the summary.
  for (vcl::TControl* c : std::initializer_list<vcl::TControl*>{Form1->Label1, Form1->Label2, Form1->Button1,
                                                              Form1->CheckBox1, Form1->Button2, Form1->Button3,
                                                              Form1->Button4})
    ExpectLanguage(Accessible(c->Widget()), rtl::ToUtf8(c->Name()).c_str());
  ExpectLanguage(Form1->Widget()->windowTitle(), "the title");
  EXPECT_TRUE(Accessible(Form1->ComboBox1->Widget()).startsWith(QStringLiteral("E:  "))) << "the drive named";
  EXPECT_TRUE(Accessible(Form1->ComboBox1->Widget()).endsWith(QStringLiteral(" GB)")))
      << Accessible(Form1->ComboBox1->Widget()).toStdString();
  ExpectLanguage(Accessible(Form1->Label3->Widget()), "the drive's summary");
  Shot(Form1->Widget(), "1-drive-chosen");

  // The copy's name as the program shows it in the desktop's language.
  const QString copying = vcl::ToQ(rtl::Translated("image_copy", "Copying the image's files"));
  QString question, endBox, status;
  bool copyShot = false;
  QTimer watch;
  QObject::connect(&watch, &QTimer::timeout, [&] {
    auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
    if (box && box->isVisible()) {
      if (box->button(QMessageBox::Yes)) {
        question = box->text() + u'\n' + box->informativeText();
        Shot(box, "2-erase-question");
        box->button(QMessageBox::Yes)->click();
      } else {
        endBox = box->text() + u'\n' + box->informativeText();
        Shot(box, "4-end-box");
        box->button(QMessageBox::Ok)->click();
      }
      return;
    }
    // The copy at work, once the status names it and its numbers are there: MB done of MB, speed
    // and time left. The phases before it (the capacity check, the format) show numbers too.
    const QString now = Accessible(Form1->Label4->Widget());
    if (!copyShot && now.startsWith(copying) && Form1->ProgressBar1->Position() >= 5 &&
        now.count(QStringLiteral("MB")) >= 2) {
      status = now;
      Shot(Form1->Widget(), "3-copy-in-progress");
      copyShot = true;
    }
  });
  watch.start(20);
  Click(Form1->Button2);
  watch.stop();

  ExpectLanguage(question, "the erase question");
  ASSERT_TRUE(copyShot) << "the copy's numbers were never seen: " << Log().join('\n').toStdString() << "\nbox: "
                        << endBox.toStdString();
  ExpectLanguage(status, "the status by the bar");
  EXPECT_EQ(copying, ChineseLocale() ? QStringLiteral("正在复制映像中的文件") : QStringLiteral("Copying the image's files"));
  EXPECT_TRUE(status.contains(QStringLiteral("%")) && status.contains(QStringLiteral("MB/"))) << status.toStdString();
  ExpectLanguage(endBox, "the final box");
  EXPECT_TRUE(endBox.startsWith(ChineseLocale() ? QStringLiteral("任务完成，请务必查看日志！")
                                          : QStringLiteral("Task completed, be sure to review the log text!")))
      << endBox.toStdString();
  EXPECT_TRUE(endBox.contains(QStringLiteral("E:  "))) << "the final box names the drive";
  EXPECT_TRUE(endBox.contains(QStringLiteral("BIOS")) && endBox.contains(QStringLiteral("UEFI"))) << endBox.toStdString();
}

}  // namespace
