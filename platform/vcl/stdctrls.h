// Standard controls: label, one-line and multi-line text boxes, drop-down list, buttons.
#pragma once

#include <memory>

#include "platform/vcl/controls.h"

class QComboBox;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QString;
class QPushButton;
class QCheckBox;

namespace vcl {

class TLabel : public TControl {
 public:
  explicit TLabel(rtl::TComponent* AOwner);
  String Caption() const;
  void SetCaption(const String& value);
  // An auto-sized label takes the size of its caption whenever the caption changes.
  bool AutoSize() const { return autoSize_; }
  void SetAutoSize(bool value);
  // A caption wider than the label goes on in the next line.
  bool WordWrap() const;
  void SetWordWrap(bool value);
  void ReadProperty(const String& name, const TPropValue& value) override;
  void Loaded() override;

 private:
  void AdjustBounds();
  QLabel* label_;
  bool autoSize_ = true;
};

class TEdit : public TWinControl {
 public:
  explicit TEdit(rtl::TComponent* AOwner);
  String Text() const;
  void SetText(const String& value);
  bool ReadOnly() const;
  void SetReadOnly(bool value);
  void ReadProperty(const String& name, const TPropValue& value) override;
  rtl::TNotifyEvent* EventByName(const String& name) override;

  rtl::TNotifyEvent OnChange;  // the text changed, by the user or by the program

 private:
  QLineEdit* edit_;
};

enum TScrollStyle { ssNone, ssHorizontal, ssVertical, ssBoth };

// A multi-line text box. Lines are separated by one line feed, the platform's line break;
// CR LF and a lone CR that come in are line breaks too.
class TMemo : public TWinControl {
 public:
  explicit TMemo(rtl::TComponent* AOwner);
  ~TMemo() override;

  // The lines; Add makes its text the new last line and leaves the text ending in a line break.
  rtl::TStrings* Lines() const;
  String Text() const;
  void SetText(const String& value);
  // Appends the chunk right after the last character, with no separator; its cost does not
  // grow with the text already there.
  void AppendText(const String& chunk);

  TScrollStyle ScrollBars() const { return scrollBars_; }
  void SetScrollBars(TScrollStyle value);
  bool WordWrap() const { return wordWrap_; }
  void SetWordWrap(bool value);
  bool ReadOnly() const;
  void SetReadOnly(bool value);

  void ReadProperty(const String& name, const TPropValue& value) override;
  rtl::TNotifyEvent* EventByName(const String& name) override;

  rtl::TNotifyEvent OnChange;

 private:
  class TMemoStrings;
  void ApplyScrolling();
  void ScrollToEnd();
  QString Normalize(const String& text, bool continuesChunk);
  void InsertAtEnd(const QString& text);
  QPlainTextEdit* edit_;
  std::unique_ptr<TMemoStrings> lines_;
  TScrollStyle scrollBars_ = ssNone;
  bool wordWrap_ = true;
  bool continued_ = false;  // some line is held as more than one block
  bool pendingCR_ = false;  // the last chunk ended in a carriage return
};

enum TComboBoxStyle { csDropDown, csDropDownList };

class TComboBox : public TWinControl {
 public:
  explicit TComboBox(rtl::TComponent* AOwner);
  ~TComboBox() override;

  // Adding items chooses none; BeginUpdate/EndUpdate hold the redrawing until the end.
  rtl::TStrings* Items() const;
  // -1 while nothing is chosen; setting it does not fire OnChange.
  int ItemIndex() const;
  void SetItemIndex(int value);
  // The chosen item's text (the typed text for csDropDown).
  String Text() const;
  void SetText(const String& value);
  // What the box shows for an item, in its list and when chosen; the item itself, which Items,
  // Text and the choice go by, stays as it was added. By default an item shows itself.
  void SetItemCaption(int index, const String& caption);
  TComboBoxStyle Style() const { return style_; }
  void SetStyle(TComboBoxStyle value);

  void ReadProperty(const String& name, const TPropValue& value) override;
  rtl::TNotifyEvent* EventByName(const String& name) override;

  rtl::TNotifyEvent OnChange;  // the user chose an item (or typed, for csDropDown)

 private:
  class TComboStrings;
  QComboBox* combo_;
  std::unique_ptr<TComboStrings> items_;
  TComboBoxStyle style_ = csDropDown;
};

class TButton : public TWinControl {
 public:
  explicit TButton(rtl::TComponent* AOwner);
  String Caption() const;
  void SetCaption(const String& value);
  // Shows the administrator shield: the command asks for administrator rights.
  bool ElevationRequired() const { return elevationRequired_; }
  void SetElevationRequired(bool value);
  // Clicks the button as the user would.
  void Click();

  void ReadProperty(const String& name, const TPropValue& value) override;
  rtl::TNotifyEvent* EventByName(const String& name) override;

  rtl::TNotifyEvent OnClick;

 private:
  QPushButton* button_;
  bool elevationRequired_ = false;
};

class TCheckBox : public TWinControl {
 public:
  explicit TCheckBox(rtl::TComponent* AOwner);
  String Caption() const;
  void SetCaption(const String& value);
  bool Checked() const;
  // Setting it from the program fires OnClick when the state changes.
  void SetChecked(bool value);

  void ReadProperty(const String& name, const TPropValue& value) override;
  rtl::TNotifyEvent* EventByName(const String& name) override;

  rtl::TNotifyEvent OnClick;

 private:
  QCheckBox* box_;
};

}  // namespace vcl
