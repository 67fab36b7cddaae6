#include "platform/vcl/dialogs.h"

#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QStringList>
#include <cstdlib>
#include <pwd.h>
#include <unistd.h>

#include "platform/rtl/sysutils.h"
#include "platform/vcl/forms.h"
#include "platform/vcl/qt_text.h"

namespace vcl {

TOpenDialog::TOpenDialog(rtl::TComponent* AOwner) : rtl::TComponent(AOwner) {}

namespace {

// The home of the user who started the program: when it runs elevated (pkexec, sudo) the process's
// own home is root's, but the files the user wants are in theirs.
QString UsersHome() {
  if (geteuid() == 0) {
    for (const char* variable : {"PKEXEC_UID", "SUDO_UID"}) {
      const char* uid = std::getenv(variable);
      if (!uid || !*uid) continue;
      if (const passwd* user = getpwuid(static_cast<uid_t>(std::strtoul(uid, nullptr, 10))))
        return QString::fromLocal8Bit(user->pw_dir);
    }
  }
  return QDir::homePath();
}

// The Downloads folder a home names in its XDG user folders (its name follows the desktop's
// language), or "Downloads".
QString DownloadsOf(const QString& home) {
  if (home == QDir::homePath()) return QStandardPaths::writableLocation(QStandardPaths::DownloadLocation);
  QFile dirs(home + QStringLiteral("/.config/user-dirs.dirs"));
  if (dirs.open(QIODevice::ReadOnly)) {
    static const QRegularExpression line(QStringLiteral(R"re(^XDG_DOWNLOAD_DIR="([^"]*)"\s*$)re"),
                                         QRegularExpression::MultilineOption);
    const QRegularExpressionMatch m = line.match(QString::fromUtf8(dirs.readAll()));
    if (m.hasMatch()) return QString(m.captured(1)).replace(QStringLiteral("$HOME"), home);
  }
  return home + QStringLiteral("/Downloads");
}

// Where the dialog opens when no folder is asked for: the user's Downloads folder, or home.
QString StartFolder() {
  const QString home = UsersHome();
  const QString downloads = DownloadsOf(home);
  return !downloads.isEmpty() && QDir(downloads).exists() ? downloads : home;
}

}  // namespace

std::vector<String> FilterEntries(const String& filter) {
  std::vector<String> parts;
  String part;
  for (char16_t c : filter) {
    if (c == u'|') {
      parts.push_back(part);
      part.clear();
    } else {
      part.push_back(c);
    }
  }
  if (!filter.empty()) parts.push_back(part);

  std::vector<String> entries;
  for (size_t i = 0; i + 1 < parts.size(); i += 2) {
    // Windows matches "*.*" against every name, dotted or not; the toolkit's "*" does that.
    String patterns;
    String pattern;
    auto flush = [&] {
      if (pattern.empty()) return;
      if (!patterns.empty()) patterns.push_back(u' ');
      patterns += pattern == u"*.*" ? String(u"*") : pattern;
      pattern.clear();
    };
    for (char16_t c : parts[i + 1]) {
      if (c == u';') flush();
      else pattern.push_back(c);
    }
    flush();
    entries.push_back(parts[i] + u" (" + patterns + u")");
  }
  return entries;
}

bool TOpenDialog::Execute() {
  QFileDialog dialog(nullptr, ToQ(title_), initialDir_.empty() ? StartFolder() : ToQ(initialDir_));
  dialog.setAcceptMode(QFileDialog::AcceptOpen);
  dialog.setFileMode(QFileDialog::ExistingFile);
  QStringList filters;
  for (const String& entry : FilterEntries(filter_)) filters << ToQ(entry);
  if (!filters.isEmpty()) {
    dialog.setNameFilters(filters);
    const int index = filterIndex_ >= 1 && filterIndex_ <= filters.size() ? filterIndex_ - 1 : 0;
    dialog.selectNameFilter(filters.at(index));
  }
  if (!fileName_.empty()) dialog.selectFile(ToQ(fileName_));
  const int accepted = dialog.exec();
  if (const qsizetype chosenFilter = filters.indexOf(dialog.selectedNameFilter()); chosenFilter >= 0)
    filterIndex_ = static_cast<int>(chosenFilter) + 1;
  if (accepted != QDialog::Accepted) return false;
  const QStringList chosen = dialog.selectedFiles();
  if (chosen.isEmpty()) return false;
  fileName_ = rtl::ExpandFileName(FromQ(chosen.first()));
  return true;
}

void ShowMessage(const String& text) { Application->MessageBox(text); }

}  // namespace vcl
