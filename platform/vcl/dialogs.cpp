#include "platform/vcl/dialogs.h"

#include <QFileDialog>
#include <QStringList>

#include "platform/rtl/sysutils.h"
#include "platform/vcl/forms.h"
#include "platform/vcl/qt_text.h"

namespace vcl {

TOpenDialog::TOpenDialog(rtl::TComponent* AOwner) : rtl::TComponent(AOwner) {}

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
  QFileDialog dialog(nullptr, ToQ(title_), ToQ(initialDir_));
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
