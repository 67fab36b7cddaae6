#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QTemporaryDir>

#include "platform/vcl/dialogs.h"
#include "platform/vcl/qt_text.h"
#include "tests/vcl/testing.h"

namespace {

using vcl::FilterEntries;

TEST(FilterEntries, PairsOfNameAndPatterns) {
  EXPECT_EQ(FilterEntries(u"Image Files|*.iso|Any file|*.*"),
            (std::vector<String>{u"Image Files (*.iso)", u"Any file (*)"}));
  EXPECT_EQ(FilterEntries(u"Logs|*.txt;*.log"), (std::vector<String>{u"Logs (*.txt *.log)"}));
  EXPECT_EQ(FilterEntries(u""), std::vector<String>{});
  EXPECT_EQ(FilterEntries(u"Name without pattern"), std::vector<String>{});
}

class OpenDialogTest : public vcl_testing::WindowTest {
 protected:
  void SetUp() override {
    ASSERT_TRUE(dir.isValid());
    QFile file(dir.filePath(QStringLiteral("win8.iso")));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    dialog.SetFilter(u"Image Files|*.iso|Any file|*.*");
    dialog.SetInitialDir(vcl::FromQ(dir.path()));
  }
  QTemporaryDir dir;
  vcl::TOpenDialog dialog{nullptr};
};

TEST_F(OpenDialogTest, ConfirmingGivesTheChosenFilesFullPath) {
  vcl_testing::TFileDialogSeen seen;
  vcl_testing::ConfirmFileDialog(seen, QStringLiteral("win8.iso"));
  ASSERT_TRUE(dialog.Execute());
  EXPECT_EQ(seen.filters, (QStringList{QStringLiteral("Image Files (*.iso)"), QStringLiteral("Any file (*)")}));
  EXPECT_EQ(seen.chosenFilter, QStringLiteral("Image Files (*.iso)"));
  EXPECT_EQ(dialog.FileName(), vcl::FromQ(QDir(dir.path()).absoluteFilePath(QStringLiteral("win8.iso"))));
  EXPECT_EQ(dialog.FilterIndex(), 1);
}

TEST_F(OpenDialogTest, CancellingKeepsTheFileName) {
  dialog.SetFileName(u"/earlier/choice.iso");
  vcl_testing::WhenModal([](QWidget* modal) { qobject_cast<QDialog*>(modal)->reject(); });
  EXPECT_FALSE(dialog.Execute());
  EXPECT_EQ(dialog.FileName(), u"/earlier/choice.iso");
}

}  // namespace
