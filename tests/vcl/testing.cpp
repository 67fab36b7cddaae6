/*
 * Answers modal windows from timers, because the code that opens one blocks until it closes.
 * WhenModal polls every 10 ms for a visible modal window and passes it to an action;
 * AnswerMessageBox and ConfirmFileDialog supply actions that note what the window shows and then
 * close it. All waits share one list, through which ModalPending finds those not done and
 * StopWaiting ends them. A global test environment brackets the whole run with the application's
 * Initialize and Finalize.
 */
#include "tests/vcl/testing.h"

#include <QAbstractButton>
#include <QApplication>
#include <QElapsedTimer>
#include <QFileDialog>
#include <QLineEdit>
#include <QMessageBox>
#include <QPointer>
#include <QTimer>
#include <QtTest/QTest>
#include <cstdlib>
#include <memory>
#include <vector>

#include "platform/vcl/forms.h"

namespace vcl_testing {

namespace {

class ApplicationEnvironment : public ::testing::Environment {
 public:
  void SetUp() override { vcl::Application->Initialize(); }
  void TearDown() override {
    StopWaiting();
    vcl::Application->Finalize();
  }
};

// Registered during static initialization, before the tests run; GoogleTest owns the object and
// deletes it.
[[maybe_unused]] ::testing::Environment* const environment =
    ::testing::AddGlobalTestEnvironment(new ApplicationEnvironment);

struct TWait {
  // The timer is a child of qApp and may be deleted with it; the pointer then turns null and
  // Finish leaves it alone.
  QPointer<QTimer> timer;
  QElapsedTimer clock;
  bool done = false;
};

std::vector<std::shared_ptr<TWait>> waits;

void Finish(TWait& wait) {
  wait.done = true;
  if (wait.timer) {
    wait.timer->stop();
    wait.timer->deleteLater();
  }
}

}  // namespace

void WhenModal(std::function<void(QWidget*)> act, int timeoutMs) {
  auto wait = std::make_shared<TWait>();
  wait->timer = new QTimer(qApp);
  wait->clock.start();
  QObject::connect(wait->timer, &QTimer::timeout, [wait, act, timeoutMs] {
    if (wait->done) return;
    QWidget* modal = QApplication::activeModalWidget();
    if (modal && modal->isVisible()) {
      // Marked done before act runs: act may spin an event loop, and a further tick must not call
      // it twice.
      Finish(*wait);
      act(modal);
    } else if (wait->clock.elapsed() > timeoutMs) {
      Finish(*wait);
      ADD_FAILURE() << "no modal window appeared";
    }
  });
  waits.push_back(wait);
  wait->timer->start(10);
}

bool ModalPending() {
  for (const auto& wait : waits)
    if (!wait->done) return true;
  return false;
}

void StopWaiting() {
  for (const auto& wait : waits)
    if (!wait->done) Finish(*wait);
  waits.clear();
}

std::vector<QWidget*> TabWalk(QWidget* window, int tabs) {
  std::vector<QWidget*> seen;
  QApplication::setActiveWindow(window);
  if (!QTest::qWaitForWindowActive(window)) {
    ADD_FAILURE() << "the window did not become active";
    return seen;
  }
  // The focus before the first Tab comes first, so 3 tabs give 4 entries; an entry is null where
  // nothing has the focus.
  seen.push_back(QApplication::focusWidget());
  for (int i = 0; i < tabs; ++i) {
    QTest::keyClick(QApplication::focusWidget() ? QApplication::focusWidget() : window, Qt::Key_Tab);
    seen.push_back(QApplication::focusWidget());
  }
  return seen;
}

void AnswerMessageBox(TMessageBoxSeen& seen) {
  WhenModal([&seen](QWidget* modal) {
    seen.seen = true;
    auto* box = qobject_cast<QMessageBox*>(modal);
    seen.isMessageBox = box != nullptr;
    seen.caption = modal->windowTitle();
    seen.frame = modal->frameGeometry();
    // Other modal windows are closed too, or the blocked caller would never return; isMessageBox
    // stays false for the test to check.
    if (!box) {
      modal->close();
      return;
    }
    seen.text = box->text();
    seen.details = box->informativeText();
    seen.icon = box->icon();
    for (QAbstractButton* b : box->buttons()) seen.buttons << b->text();
    if (QAbstractButton* ok = box->button(QMessageBox::Ok)) ok->click();
    else box->close();
  });
}

void ConfirmFileDialog(TFileDialogSeen& seen, const QString& fileName) {
  WhenModal([&seen, fileName](QWidget* modal) {
    auto* files = qobject_cast<QFileDialog*>(modal);
    ASSERT_NE(files, nullptr);
    seen.filters = files->nameFilters();
    seen.chosenFilter = files->selectedNameFilter();
    // Typed into the name box, as a user does: selectFile leaves that box alone once it has the
    // focus, and a dialog that took the focus first was then accepted with no name and stayed.
    auto* name = files->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
    ASSERT_NE(name, nullptr);
    name->setText(fileName);
    // Called by name because accept is protected in QFileDialog.
    QMetaObject::invokeMethod(files, "accept");
  });
}

TScopedHome::TScopedHome(const QString& home) {
  for (const char* variable : {"HOME", "XDG_CONFIG_HOME", "PKEXEC_UID", "SUDO_UID"}) {
    const char* value = std::getenv(variable);
    // An unset variable is kept as nullopt, so the destructor unsets it again instead of leaving
    // it empty.
    saved_.emplace_back(variable, value ? std::optional<std::string>(value) : std::nullopt);
    unsetenv(variable);
  }
  setenv("HOME", home.toLocal8Bit().constData(), 1);
}

TScopedHome::~TScopedHome() {
  for (const auto& [variable, value] : saved_) {
    if (value) setenv(variable.c_str(), value->c_str(), 1);
    else unsetenv(variable.c_str());
  }
}

}  // namespace vcl_testing
