// Helpers for tests of windows: the application lives for the whole test program (linking
// zvcl_testing starts it before the first test and frees it after the last), and modal boxes
// are answered from inside their own message loop.
#pragma once

#include <gtest/gtest.h>

#include <QRect>
#include <QString>
#include <QStringList>
#include <cstdlib>
#include <functional>
#include <optional>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

class QWidget;

// Readable failure messages for the toolkit's strings.
inline void PrintTo(const QString& text, std::ostream* os) { *os << '"' << text.toStdString() << '"'; }

namespace vcl_testing {

// Runs act on the next modal window (message box, file dialog) once it is shown. A test fails
// when none shows within the timeout; the act must close the window.
void WhenModal(std::function<void(QWidget*)> act, int timeoutMs = 10000);

// Whether a WhenModal is still waiting for its window.
bool ModalPending();

// Whether the text holds a Han character: a text shown in Chinese.
inline bool HasHan(const QString& text) {
  for (const QChar c : text)
    if (c.script() == QChar::Script_Han) return true;
  return false;
}

// Whether the test runs under a Chinese locale (LANG zh...).
inline bool ChineseLocale() {
  const char* lang = std::getenv("LANG");
  return lang && std::string(lang).rfind("zh", 0) == 0;
}

// The text, caption, icon and buttons of a message box, read and then closed with its OK button.
struct TMessageBoxSeen {
  bool seen = false;
  bool isMessageBox = false;
  QString text;
  QString details;        // its informative text: what stands below the first paragraph
  QString caption;
  int icon = -1;          // QMessageBox::Icon
  QStringList buttons;    // texts of its buttons
  QRect frame;            // where it stood on the screen
};
void AnswerMessageBox(TMessageBoxSeen& seen);

// The filters a file dialog offered and the one it had chosen, read before the dialog is
// confirmed with the given file name.
struct TFileDialogSeen {
  QStringList filters;
  QString chosenFilter;
};
void ConfirmFileDialog(TFileDialogSeen& seen, const QString& fileName);

// Makes the shown window the active one, then returns the focused widget at first and after
// each of the Tab presses.
std::vector<QWidget*> TabWalk(QWidget* window, int tabs);

// For its life, the process's home is the given folder, as a user started without elevation
// sees it: HOME is set, and the XDG config folder and the elevating tools' user ids are cleared.
class TScopedHome {
 public:
  explicit TScopedHome(const QString& home);
  ~TScopedHome();
  TScopedHome(const TScopedHome&) = delete;
  TScopedHome& operator=(const TScopedHome&) = delete;

 private:
  std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

// Stops every WhenModal still waiting.
void StopWaiting();

// A test of windows: a modal window it waited for must have come.
class WindowTest : public ::testing::Test {
 protected:
  void TearDown() override {
    EXPECT_FALSE(ModalPending()) << "a modal window that was waited for never came";
    StopWaiting();
  }
};

}  // namespace vcl_testing
