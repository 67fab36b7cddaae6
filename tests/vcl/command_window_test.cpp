// What a window needs to live through a long command: a question box with Yes and No, the silent
// exception, a close that the form may refuse, input kept from all but some controls, and the
// device-change message the application hands every form.
#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QMessageBox>
#include <QPushButton>
#include <QTimer>
#include <QtTest/QTest>
#include <chrono>
#include <filesystem>
#include <optional>

#include "platform/rtl/sysutils.h"
#include "platform/vcl/forms.h"
#include "platform/vcl/stdctrls.h"
#include "tests/support/loop_volume.h"
#include "tests/vcl/testing.h"

namespace {

using vcl::Application;
using vcl_testing::WhenModal;

class CommandWindowTest : public vcl_testing::WindowTest {};

TEST_F(CommandWindowTest, AYesNoBoxAnswersWhatTheUserChose) {
  struct Row {
    const char* name;
    UINT flags;
    std::optional<QMessageBox::StandardButton> click;  // none: the box is closed (Esc)
    int answer;
    QMessageBox::StandardButton defaultButton;
    QMessageBox::Icon icon;
  } rows[] = {
      {"Yes", MB_YESNO | MB_ICONQUESTION, QMessageBox::Yes, IDYES, QMessageBox::Yes, QMessageBox::Question},
      {"No", MB_YESNO | MB_ICONQUESTION | MB_DEFBUTTON2, QMessageBox::No, IDNO, QMessageBox::No, QMessageBox::Question},
      {"closed", MB_YESNO | MB_DEFBUTTON2, std::nullopt, IDNO, QMessageBox::No, QMessageBox::NoIcon},
  };
  Application->SetTitle(u"Zorvane Installer Maker");
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    QStringList buttons;
    QAbstractButton* byDefault = nullptr;
    QAbstractButton* expectedDefault = nullptr;
    int icon = -1;
    QString caption;
    WhenModal([&](QWidget* modal) {
      auto* box = qobject_cast<QMessageBox*>(modal);
      ASSERT_NE(box, nullptr);
      for (QAbstractButton* b : box->buttons()) buttons << b->text();
      byDefault = box->defaultButton();
      expectedDefault = box->button(row.defaultButton);
      icon = box->icon();
      caption = box->windowTitle();
      if (row.click) box->button(*row.click)->click();
      else QTest::keyClick(box, Qt::Key_Escape);
    });
    EXPECT_EQ(Application->MessageBox(u"Stop now?", String(), row.flags), row.answer);
    EXPECT_EQ(buttons.size(), 2);
    EXPECT_EQ(byDefault, expectedDefault);
    EXPECT_EQ(icon, row.icon);
    EXPECT_EQ(caption, QStringLiteral("Zorvane Installer Maker"));
  }
  // The plain box still answers OK.
  vcl_testing::TMessageBoxSeen seen;
  vcl_testing::AnswerMessageBox(seen);
  EXPECT_EQ(Application->MessageBox(u"Done"), IDOK);
  EXPECT_EQ(seen.buttons, QStringList{QStringLiteral("OK")});
}

TEST_F(CommandWindowTest, TheSilentExceptionLeavesAHandlerWithoutABox) {
  vcl::TButton button(nullptr);
  bool after = false;
  button.OnClick = [&](rtl::TObject*) {
    rtl::Abort();
    after = true;
  };
  bool boxShown = false;
  QTimer watch;
  QObject::connect(&watch, &QTimer::timeout, [&] {
    if (QWidget* modal = QApplication::activeModalWidget()) {
      boxShown = true;
      modal->close();
    }
  });
  watch.start(1);
  button.Click();
  QTest::qWait(50);
  EXPECT_FALSE(after);
  EXPECT_FALSE(boxShown);
}

// The close query: a form that says no stays, and the loop goes on; once it says yes the main form
// ends the loop.
TEST_F(CommandWindowTest, AFormThatRefusesTheCloseStays) {
  vcl::TForm* form = nullptr;
  Application->CreateForm(form);
  form->Show();
  int asked = 0;
  bool allow = false;
  form->OnCloseQuery = [&](rtl::TObject* sender, bool& canClose) {
    EXPECT_EQ(sender, form);
    EXPECT_TRUE(canClose);
    ++asked;
    canClose = allow;
  };
  form->Close();
  form->Widget()->close();  // the close box
  EXPECT_EQ(asked, 2);
  EXPECT_FALSE(Application->Terminated());
  EXPECT_TRUE(form->Widget()->isVisible());
  allow = true;
  form->Close();
  EXPECT_EQ(asked, 3);
  EXPECT_TRUE(Application->Terminated());
  delete form;
  Application->Finalize();
  Application->Initialize();
}

TEST_F(CommandWindowTest, AnInputBlockLetsOnlyTheNamedControlsTakeInput) {
  vcl::TForm* form = nullptr;
  Application->CreateForm(form);
  auto* allowed = new vcl::TButton(form);
  auto* other = new vcl::TButton(form);
  auto* box = new vcl::TCheckBox(form);
  for (vcl::TControl* c : std::initializer_list<vcl::TControl*>{allowed, other, box}) c->SetParent(form);
  allowed->SetBounds(0, 0, 80, 25);
  other->SetBounds(0, 30, 80, 25);
  box->SetBounds(0, 60, 80, 20);
  box->SetCaption(u"format");
  const QPoint kOnTheBox(6, 10);  // its square
  form->Show();
  int allowedClicks = 0, otherClicks = 0;
  allowed->OnClick = [&](rtl::TObject*) { ++allowedClicks; };
  other->OnClick = [&](rtl::TObject*) { ++otherClicks; };
  {
    vcl::TInputBlock block(form, {allowed});
    QTest::mouseClick(allowed->Widget(), Qt::LeftButton);
    QTest::mouseClick(other->Widget(), Qt::LeftButton);
    QTest::mouseClick(box->Widget(), Qt::LeftButton, {}, kOnTheBox);
    other->Widget()->setFocus();
    QTest::keyClick(other->Widget(), Qt::Key_Space);
    EXPECT_EQ(allowedClicks, 1);
    EXPECT_EQ(otherClicks, 0);
    EXPECT_FALSE(box->Checked());
    // Other windows take input as usual.
    vcl_testing::TMessageBoxSeen seen;
    vcl_testing::AnswerMessageBox(seen);
    EXPECT_EQ(Application->MessageBox(u"still answered"), IDOK);
    EXPECT_TRUE(seen.seen);
  }
  QTest::mouseClick(other->Widget(), Qt::LeftButton);
  QTest::mouseClick(box->Widget(), Qt::LeftButton, {}, kOnTheBox);
  EXPECT_EQ(otherClicks, 1);
  EXPECT_TRUE(box->Checked());
  delete form;
}

// A form that notes the messages it gets.
class Listening : public vcl::TForm {
 public:
  explicit Listening(rtl::TComponent* owner) : vcl::TForm(owner) {}
  void WndProc(vcl::TMessage& message) override {
    if (message.Msg == WM_DEVICECHANGE) {
      ++deviceChanges;
      lastWParam = message.WParam;
    }
    vcl::TForm::WndProc(message);
  }
  int deviceChanges = 0;
  uintptr_t lastWParam = 0;
};

// A drive link made in the drive table's folder reaches every form as one WM_DEVICECHANGE, once
// things have been quiet for a moment.
TEST_F(CommandWindowTest, DrivesThatComeAndGoReachEveryFormAsADeviceChange) {
  ztest::TempDir table("zorvane-dos");
  ztest::ScopedEnv dos("ZORVANE_DOSDEVICES", table.Path());
  Listening* main = nullptr;
  Listening* second = nullptr;
  Application->CreateForm(main);  // the main form: the watch starts over the table in force now
  Application->CreateForm(second);
  const auto waitFor = [&](int count) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while ((main->deviceChanges < count || second->deviceChanges < count) && std::chrono::steady_clock::now() < end)
      QTest::qWait(20);
  };
  QTest::qWait(400);  // whatever the system announced before
  const int before = main->deviceChanges;
  std::filesystem::create_symlink("/dev/null", table.Path() + "/q::");
  std::filesystem::create_symlink(table.Path(), table.Path() + "/q:");
  waitFor(before + 1);
  EXPECT_GE(main->deviceChanges, before + 1);
  EXPECT_EQ(second->deviceChanges, main->deviceChanges);
  EXPECT_EQ(main->lastWParam, DBT_DEVNODES_CHANGED);
  const int afterLinks = main->deviceChanges;
  std::filesystem::remove(table.Path() + "/q::");
  waitFor(afterLinks + 1);
  EXPECT_GE(main->deviceChanges, afterLinks + 1);
  delete second;
  delete main;
}

}  // namespace
