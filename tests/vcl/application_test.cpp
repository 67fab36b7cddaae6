#include <gtest/gtest.h>

#include <QApplication>
#include <QMessageBox>
#include <QScreen>
#include <QTimer>
#include <signal.h>
#include <stdexcept>
#include <utility>
#include <vector>

#include "platform/vcl/forms.h"
#include "platform/vcl/stdctrls.h"
#include "tests/vcl/testing.h"

namespace {

using vcl::Application;
using vcl_testing::AnswerMessageBox;
using vcl_testing::TMessageBoxSeen;

// The character code decides, not whether the text ends in punctuation: '-' is 0x2D and '.' is
// 0x2E, so both stay as they are, while '/' at 0x2F and whatever lies above it get the stop. An
// empty text has no last character and stays empty.
TEST(ErrorBoxText, AddsAFullStopAfterACharacterThatComesAfterIt) {
  const struct {
    String message, shown;
  } cases[] = {
      {u"Error loading library 7z.dll", u"Error loading library 7z.dll."},
      {u"Already ends.", u"Already ends."},
      {u"", u""},
      {u"Bang!", u"Bang!"},           // '!' comes before '.'
      {u"Dash-", u"Dash-"},           // so does '-'
      {u"Slash/", u"Slash/."},        // '/' comes right after it
      {u"Number 0", u"Number 0."},
      {u"Drive In Use: E:\\", u"Drive In Use: E:\\."},
      {u"\u5931\u8d25", u"\u5931\u8d25."},
  };
  for (const auto& c : cases) EXPECT_EQ(vcl::ErrorBoxText(c.message), c.shown) << rtl::ToUtf8(c.message);
}

class ApplicationTest : public vcl_testing::WindowTest {};

TEST_F(ApplicationTest, AnExceptionLeavingAHandlerShowsTheErrorBoxAndTheLoopGoesOn) {
  Application->SetTitle(u"Zorvane Installer Maker");
  vcl::TButton button(nullptr);
  int clicks = 0;
  button.OnClick = [&](rtl::TObject*) {
    ++clicks;
    throw rtl::Exception(u"Error loading library 7z.dll");
  };
  // The second round shows that the first exception left button and application usable; clicks
  // equals round only if the handler ran once per click.
  for (int round = 1; round <= 2; ++round) {
    TMessageBoxSeen seen;
    AnswerMessageBox(seen);
    button.Click();  // the box is modal: Click returns once it is closed
    ASSERT_TRUE(seen.seen);
    EXPECT_TRUE(seen.isMessageBox);
    EXPECT_EQ(seen.text, QStringLiteral("Error loading library 7z.dll."));
    EXPECT_EQ(seen.caption, QStringLiteral("Zorvane Installer Maker"));
    EXPECT_EQ(seen.icon, QMessageBox::Critical);
    EXPECT_EQ(seen.buttons, QStringList{QStringLiteral("OK")});
    EXPECT_EQ(clicks, round);
  }
}

// An exception from outside the rtl hierarchy takes the same path, including the added full stop:
// 'r'... no, 'e' comes after '.', so "out of range" gains one.
TEST_F(ApplicationTest, AnExceptionOfTheLanguageShowsItsText) {
  vcl::TButton button(nullptr);
  button.OnClick = [](rtl::TObject*) { throw std::runtime_error("out of range"); };
  TMessageBoxSeen seen;
  AnswerMessageBox(seen);
  button.Click();
  EXPECT_EQ(seen.text, QStringLiteral("out of range."));
}

TEST_F(ApplicationTest, ProcessMessagesHandlesWhatIsPendingAndReturns) {
  int ran = 0;
  // Two kinds of pending work, a zero timer and a queued call, must both run within one
  // ProcessMessages; the second call shows that neither repeats.
  QTimer::singleShot(0, [&] { ++ran; });
  QMetaObject::invokeMethod(qApp, [&] { ++ran; }, Qt::QueuedConnection);
  Application->ProcessMessages();
  EXPECT_EQ(ran, 2);
  Application->ProcessMessages();  // nothing pending: returns at once
  EXPECT_EQ(ran, 2);
}

TEST_F(ApplicationTest, TheTitleIsTheProgramNameUntilSet) {
  Application->SetTitle(u"Zorvane Installer Maker");
  EXPECT_EQ(Application->Title(), u"Zorvane Installer Maker");
  TMessageBoxSeen seen;
  AnswerMessageBox(seen);
  Application->MessageBox(u"Task completed, be sure to review the log text!");
  EXPECT_EQ(seen.text, QStringLiteral("Task completed, be sure to review the log text!"));
  EXPECT_EQ(seen.caption, QStringLiteral("Zorvane Installer Maker"));
  EXPECT_EQ(seen.icon, QMessageBox::NoIcon);
  EXPECT_EQ(seen.buttons, QStringList{QStringLiteral("OK")});
  const QPoint screen = QGuiApplication::primaryScreen()->availableGeometry().center();
  // The distance is |dx| + |dy|, so 2 allows one pixel each way for the rounding of integer
  // centres.
  EXPECT_LE((seen.frame.center() - screen).manhattanLength(), 2) << "not centred on the screen";
}

// A form that counts its life.
struct Counted : vcl::TForm {
  explicit Counted(rtl::TComponent* owner) : TForm(owner) {
    // One counter numbers both events, so a form that is created and then destroyed once records
    // created = 1 and destroyed = 2.
    OnCreate = [this](rtl::TObject*) { created = ++events; };
    OnDestroy = [this](rtl::TObject*) {
      destroyed = ++events;
      alive = value == 42;  // the whole form still exists while OnDestroy runs
      ++destroyedForms;
    };
  }
  int value = 42;
  int events = 0, created = 0, destroyed = 0;
  // Static, because the tests read the results after the form is deleted. They carry over from
  // test to test, hence the reset of destroyedForms before counting.
  static inline bool alive = false;
  static inline int destroyedForms = 0;
};

TEST_F(ApplicationTest, TheFirstFormCreatedIsTheMainFormAndCreateRunsOnce) {
  Counted* first = nullptr;
  Counted* second = nullptr;
  Application->CreateForm(first);
  Application->CreateForm(second);
  EXPECT_EQ(Application->MainForm(), first);
  EXPECT_EQ(first->created, 1);
  // A repeated call must not fire OnCreate again; if it did, created would become 2.
  first->AfterConstruction();
  EXPECT_EQ(first->created, 1);
  Counted::destroyedForms = 0;
  delete second;
  delete first;
  EXPECT_EQ(Counted::destroyedForms, 2);
  EXPECT_TRUE(Counted::alive);
  // The application must drop its pointer when the main form is deleted, or it would dangle.
  EXPECT_EQ(Application->MainForm(), nullptr);
}

// Run is the program's end: each test that runs it starts the toolkit again afterwards.
class RunTest : public ApplicationTest {
 protected:
  void TearDown() override {
    ApplicationTest::TearDown();
    Application->Initialize();
  }
};

TEST_F(RunTest, ClosingTheMainFormEndsTheLoopAndFreesTheForms) {
  Counted* form = nullptr;
  Application->CreateForm(form);
  Counted::destroyedForms = 0;
  // Fires only once Run is processing events, when the main form is already shown. Closing it
  // there is what lets Run return.
  QTimer::singleShot(0, [&] {
    EXPECT_TRUE(form->Widget()->isVisible());
    form->Close();
  });
  Application->Run();
  // Run has freed the form by now, so form dangles and only the static counter may be read.
  EXPECT_EQ(Counted::destroyedForms, 1);
  EXPECT_FALSE(Application->Initialized());
}

TEST_F(RunTest, TheCloseBoxEndsTheLoopOnlyOnceTheRunningHandlerHasReturned) {
  Counted* form = nullptr;
  Application->CreateForm(form);
  Counted::destroyedForms = 0;
  TMessageBoxSeen seen;
  QTimer::singleShot(0, [&] {
    // The user closes the window while a command still has a message box to show.
    form->Widget()->close();
    // Closing the window only marks the application as terminated. The form stays visible and a
    // modal box still works until this handler returns, so destroyedForms is 0 here and 1 after
    // Run.
    EXPECT_TRUE(Application->Terminated());
    EXPECT_TRUE(form->Widget()->isVisible());
    AnswerMessageBox(seen);
    Application->MessageBox(u"Task completed, be sure to review the log text!");
    EXPECT_EQ(Counted::destroyedForms, 0);
  });
  Application->Run();
  EXPECT_TRUE(seen.seen);
  EXPECT_EQ(Counted::destroyedForms, 1);
}

// A signal from outside ends the session as Windows ends one: every form hears WM_ENDSESSION, the
// box that is open closes as its close box would, no box opens any more, and the loop ends once
// the handler that runs has returned; the process is not killed on the spot.
TEST_F(RunTest, ASignalEndsTheSessionOnceTheRunningHandlerHasReturned) {
  struct Listening : vcl::TForm {
    using vcl::TForm::TForm;
    std::vector<std::pair<UINT, uintptr_t>> heard;
    void WndProc(vcl::TMessage& message) override { heard.emplace_back(message.Msg, message.WParam); }
  };
  for (const int signal : {SIGTERM, SIGHUP, SIGINT}) {
    SCOPED_TRACE(signal);
    Listening* form = nullptr;
    Application->CreateForm(form);
    int asked = -1, afterwards = -1;
    bool visibleMeanwhile = false;
    std::vector<std::pair<UINT, uintptr_t>> heard;
    QTimer::singleShot(0, [&] {
      // The handler of a command asks a question; the signal comes while the box is open.
      QTimer::singleShot(50, [&] { ::raise(signal); });
      asked = Application->MessageBox(u"Stop now?", String(), MB_YESNO | MB_DEFBUTTON2);
      afterwards = Application->MessageBox(u"Task completed, be sure to review the log text!");
      visibleMeanwhile = form->Widget()->isVisible();
      heard = form->heard;
    });
    Application->Run();
    EXPECT_EQ(asked, IDNO);
    EXPECT_EQ(afterwards, IDOK);
    EXPECT_TRUE(visibleMeanwhile);
    // Drives other programs attach meanwhile may be heard too.
    std::erase_if(heard, [](const auto& m) { return m.first == WM_DEVICECHANGE; });
    EXPECT_EQ(heard, (std::vector<std::pair<UINT, uintptr_t>>{{WM_ENDSESSION, TRUE}}));
    EXPECT_FALSE(Application->Initialized()) << "the loop did not end";
    EXPECT_FALSE(Application->EndingSession());
    Application->Initialize();
  }
}

}  // namespace
