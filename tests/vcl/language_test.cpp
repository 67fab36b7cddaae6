// Qt's own texts follow the system's language, as the platform's own dialogs do: run with LANG
// set, and ZORVANE_EXPECT_SCRIPT naming the script the texts must be in ("han" or "latin").
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QDialogButtonBox>
#include <QFileDialog>
#include <QLabel>
#include <QLocale>
#include <QTemporaryDir>
#include <cstdlib>

#include "platform/vcl/dialogs.h"
#include "platform/vcl/qt_text.h"
#include "tests/vcl/testing.h"

namespace {

using vcl_testing::HasHan;

// With the variable unset, or set to a word other than han, the texts must hold no Han character.
bool ExpectHan() {
  const char* script = std::getenv("ZORVANE_EXPECT_SCRIPT");
  return script && std::string(script) == "han";
}

// An empty list fails here, since the loop would check nothing and pass. The ASSERT leaves this
// function only; the calling test goes on.
void ExpectScript(const QStringList& texts) {
  ASSERT_FALSE(texts.isEmpty());
  for (const QString& text : texts) {
    if (ExpectHan()) EXPECT_TRUE(HasHan(text)) << "not Chinese: " << text.toStdString();
    else EXPECT_FALSE(HasHan(text)) << "not in the system's language: " << text.toStdString();
  }
}

class ToolkitLanguage : public vcl_testing::WindowTest {};

TEST_F(ToolkitLanguage, TheFileDialogsButtonsAndLabels) {
  EXPECT_EQ(QLocale().language(), ExpectHan() ? QLocale::Chinese : QLocale::C) << QLocale().name().toStdString();
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  QStringList buttons, labels;
  // Set up before Execute, which blocks until the dialog closes; the lists are filled from inside
  // its loop.
  vcl_testing::WhenModal([&](QWidget* modal) {
    ASSERT_NE(qobject_cast<QFileDialog*>(modal), nullptr);
    for (const QDialogButtonBox* box : modal->findChildren<QDialogButtonBox*>())
      for (const QAbstractButton* button : box->buttons()) buttons << button->text();
    // Empty labels are left out because HasHan is false for an empty text, which would fail a
    // Chinese run.
    for (const QLabel* label : modal->findChildren<QLabel*>())
      if (label->isVisible() && !label->text().isEmpty()) labels << label->text();
    // Ends the dialog's loop, so that Execute returns false below.
    qobject_cast<QDialog*>(modal)->reject();
  });
  vcl::TOpenDialog dialog(nullptr);
  dialog.SetFilter(u"Image Files|*.iso|Any file|*.*");
  dialog.SetInitialDir(vcl::FromQ(dir.path()));
  EXPECT_FALSE(dialog.Execute());
  EXPECT_EQ(buttons.size(), 2) << buttons.join(u'|').toStdString();
  ExpectScript(buttons);
  ExpectScript(labels);
}

TEST_F(ToolkitLanguage, TheMessageBoxsButton) {
  vcl_testing::TMessageBoxSeen seen;
  // ShowMessage blocks as well, so the answer is arranged first and seen is filled once it
  // returns.
  vcl_testing::AnswerMessageBox(seen);
  vcl::ShowMessage(u"Task done");
  ASSERT_TRUE(seen.isMessageBox);
  EXPECT_EQ(seen.buttons.size(), 1);
  ExpectScript(seen.buttons);
}

}  // namespace
