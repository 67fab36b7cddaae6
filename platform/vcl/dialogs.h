// Common dialogs: the file-open dialog and the plain message box.
#pragma once

#include <vector>

#include "platform/rtl/classes.h"

namespace vcl {

class TOpenDialog : public rtl::TComponent {
 public:
  explicit TOpenDialog(rtl::TComponent* AOwner);

  // "Name|pattern|Name|pattern..."; patterns of one entry are separated by ';'.
  const String& Filter() const { return filter_; }
  void SetFilter(const String& value) { filter_ = value; }
  // 1-based: the entry chosen when the dialog opens.
  int FilterIndex() const { return filterIndex_; }
  void SetFilterIndex(int value) { filterIndex_ = value; }
  // The chosen file's full path after Execute returned true.
  const String& FileName() const { return fileName_; }
  void SetFileName(const String& value) { fileName_ = value; }
  const String& InitialDir() const { return initialDir_; }
  void SetInitialDir(const String& value) { initialDir_ = value; }
  const String& Title() const { return title_; }
  void SetTitle(const String& value) { title_ = value; }

  // Shows the dialog modally; true when the user confirmed a file.
  bool Execute();

 private:
  String filter_;
  int filterIndex_ = 1;
  String fileName_;
  String initialDir_;
  String title_;
};

// The toolkit's filter list for a filter text: one "Name (patterns)" entry per pair.
// "*.*" means every file, as it does on Windows.
std::vector<String> FilterEntries(const String& filter);

// A modal box with the text, an OK button and no icon, captioned with the application title.
void ShowMessage(const String& text);

}  // namespace vcl
