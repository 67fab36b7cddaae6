/*
 * Checks the open dialog: how a filter string becomes Qt's filters, what confirming and cancelling
 * do to the file name, and which folder it opens in when none was asked for. Execute returns only
 * when the dialog is closed, so each test first sets up a helper that acts on the dialog once it
 * is open, then calls Execute. The start folder tests run over a temporary home, so the result
 * doesn't depend on the account running them.
 */
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QTemporaryDir>
#include <cstdlib>
#include <pwd.h>
#include <unistd.h>

#include "platform/vcl/dialogs.h"
#include "platform/vcl/qt_text.h"
#include "tests/vcl/testing.h"

namespace {

using vcl::FilterEntries;

TEST(FilterEntries, PairsOfNameAndPatterns) {
  // The string is cut at each bar into name, patterns, name, patterns. The pattern *.* becomes a
  // plain *, which in Qt also matches names without a dot.
  EXPECT_EQ(FilterEntries(u"Image Files|*.iso|Any file|*.*"),
            (std::vector<String>{u"Image Files (*.iso)", u"Any file (*)"}));
  // Semicolons between patterns become spaces, the separator Qt expects inside the brackets.
  EXPECT_EQ(FilterEntries(u"Logs|*.txt;*.log"), (std::vector<String>{u"Logs (*.txt *.log)"}));
  EXPECT_EQ(FilterEntries(u""), std::vector<String>{});
  // A name with no patterns after it gives no entry at all.
  EXPECT_EQ(FilterEntries(u"Name without pattern"), std::vector<String>{});
}

class OpenDialogTest : public vcl_testing::WindowTest {
 protected:
  void SetUp() override {
    ASSERT_TRUE(dir.isValid());
    // Opening for writing creates the empty file that the confirming test picks by name.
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
  // The index counts from 1, so the first filter is 1, not 0.
  EXPECT_EQ(dialog.FilterIndex(), 1);
}

TEST_F(OpenDialogTest, CancellingKeepsTheFileName) {
  dialog.SetFileName(u"/earlier/choice.iso");
  vcl_testing::WhenModal([](QWidget* modal) { qobject_cast<QDialog*>(modal)->reject(); });
  EXPECT_FALSE(dialog.Execute());
  EXPECT_EQ(dialog.FileName(), u"/earlier/choice.iso");
}

// With no folder asked for, the dialog opens in the user's Downloads folder, or home.
struct StartFolderCase {
  const char* name;
  const char* downloads;  // folder made below the home; nullptr: none
  const char* userDirs;   // the XDG user folders file; nullptr: none
  const char* opensIn;    // relative to the home
};
void PrintTo(const StartFolderCase& c, std::ostream* os) { *os << c.name; }

class StartFolder : public vcl_testing::WindowTest, public ::testing::WithParamInterface<StartFolderCase> {
 protected:
  void SetUp() override { ASSERT_TRUE(home.isValid()); }
  // The folder the dialog shows when it opens; the dialog is then cancelled.
  QString OpensIn() {
    QString folder;
    // The handler runs inside Execute below, while the local it writes to is still alive.
    vcl_testing::WhenModal([&folder](QWidget* modal) {
      auto* files = qobject_cast<QFileDialog*>(modal);
      ASSERT_NE(files, nullptr);
      folder = files->directory().absolutePath();
      files->reject();
    });
    vcl::TOpenDialog dialog(nullptr);
    dialog.SetFilter(u"Image Files|*.iso|Any file|*.*");
    EXPECT_FALSE(dialog.Execute());
    return folder;
  }
  QTemporaryDir home;
  // Declared after the temporary folder because it needs its path; it is also destroyed first,
  // before the folder is removed.
  vcl_testing::TScopedHome scopedHome{home.path()};
};

TEST_P(StartFolder, OpensInDownloadsOrHome) {
  const StartFolderCase& c = GetParam();
  if (c.downloads) {
    ASSERT_TRUE(QDir(home.path()).mkpath(QString::fromUtf8(c.downloads)));
  }
  if (c.userDirs) {
    ASSERT_TRUE(QDir(home.path()).mkpath(QStringLiteral(".config")));
    // The file object ends with this block, which writes its contents to disk before the dialog
    // looks for them.
    QFile dirs(home.filePath(QStringLiteral(".config/user-dirs.dirs")));
    ASSERT_TRUE(dirs.open(QIODevice::WriteOnly));
    dirs.write(c.userDirs);
  }
  // Cleaning the path turns "home/." into the home itself, the form the dialog reports.
  EXPECT_EQ(OpensIn(), QDir::cleanPath(home.filePath(QString::fromUtf8(c.opensIn))));
}

// In the last case a Downloads folder does exist, but the user folders file names another that
// doesn't. The file wins, so the dialog falls back to the home and not to Downloads.
INSTANTIATE_TEST_SUITE_P(
    Homes, StartFolder,
    ::testing::Values(
        StartFolderCase{"Downloads", "Downloads", nullptr, "Downloads"},
        StartFolderCase{"NoDownloadsFolder", nullptr, nullptr, "."},
        // A Chinese desktop names its Downloads folder in its own language.
        StartFolderCase{"NamedByTheDesktop", "下载", "XDG_DESKTOP_DIR=\"$HOME/桌面\"\nXDG_DOWNLOAD_DIR=\"$HOME/下载\"\n",
                        "下载"},
        StartFolderCase{"NamedButMissing", "Downloads", "XDG_DOWNLOAD_DIR=\"$HOME/下载\"\n", "."}),
    [](const auto& info) { return std::string(info.param.name); });

// Started elevated, the program looks in the home of the user who asked, not in its own.
TEST_F(StartFolder, ElevatedItOpensInTheHomeOfTheUserWhoAsked) {
  // This runs once, without a parameter, although the fixture has one for the other tests, so
  // GetParam must not be called here.
  if (geteuid() != 0) GTEST_SKIP() << "needs to run as root, as an elevated program does";
  ASSERT_TRUE(QDir(home.path()).mkpath(QStringLiteral("Downloads")));
  const passwd* root = getpwuid(0);
  ASSERT_NE(root, nullptr);
  setenv("PKEXEC_UID", "0", 1);
  // User 0 stands for the user who asked, and that home comes from the password database. Only the
  // start of the path is compared, as the account may or may not have a Downloads folder.
  EXPECT_TRUE(OpensIn().startsWith(QString::fromLocal8Bit(root->pw_dir)));
  unsetenv("PKEXEC_UID");
  EXPECT_EQ(OpensIn(), home.filePath(QStringLiteral("Downloads")));
}

}  // namespace
