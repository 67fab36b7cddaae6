/*
 * Wraps Qt widgets as controls that a program or a form description can drive. Each constructor
 * creates its widget, passes it to the base class and keeps a typed pointer to it; all but the
 * label's also connect a Qt signal to an event. Captions, texts and choices live in the widget, so
 * getters read them back from there, converting with FromQ and ToQ. ReadProperty turns a property
 * name into a call of the same setter a program would use, and EventByName returns the address of
 * the handler to fill in; both leave unknown names to the base class.
 */
#include "platform/vcl/stdctrls.h"

#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>

#include "platform/vcl/forms.h"
#include "platform/vcl/qt_text.h"

namespace vcl {

// ---- TLabel

TLabel::TLabel(rtl::TComponent* AOwner) : TControl(AOwner, new QLabel, u"TLabel") {
  label_ = static_cast<QLabel*>(Widget());
  // By default Qt guesses the format, and a caption that looks like HTML would lose its tags and
  // be shown formatted.
  label_->setTextFormat(Qt::PlainText);
  label_->setAlignment(Qt::AlignLeft | Qt::AlignTop);
  label_->setWordWrap(false);
}

String TLabel::Caption() const { return FromQ(label_->text()); }

void TLabel::SetCaption(const String& value) {
  label_->setText(ToQ(value));
  AdjustBounds();
}

void TLabel::SetAutoSize(bool value) {
  autoSize_ = value;
  AdjustBounds();
}

bool TLabel::WordWrap() const { return label_->wordWrap(); }

void TLabel::SetWordWrap(bool value) {
  label_->setWordWrap(value);
  AdjustBounds();
}

// The size hint depends on both text and wrapping, so each setter that changes one calls this
// afterwards. With AutoSize off, the label keeps the size it has.
void TLabel::AdjustBounds() {
  if (autoSize_) label_->resize(label_->sizeHint());
}

// Properties are applied in the order of the description, so a size set after the caption could
// otherwise outlast the fit made by SetCaption.
void TLabel::Loaded() { AdjustBounds(); }

void TLabel::ReadProperty(const String& name, const TPropValue& value) {
  if (name == u"Caption") SetCaption(value.AsString(name));
  else if (name == u"AutoSize") SetAutoSize(value.AsBoolean(name));
  else if (name == u"WordWrap") SetWordWrap(value.AsBoolean(name));
  else TControl::ReadProperty(name, value);
}

// ---- TEdit

TEdit::TEdit(rtl::TComponent* AOwner) : TWinControl(AOwner, new QLineEdit, u"TEdit") {
  edit_ = static_cast<QLineEdit*>(Widget());
  // This signal also reports SetText; textEdited would report only typing.
  QObject::connect(edit_, &QLineEdit::textChanged, [this] { DispatchEvent(OnChange, this); });
}

String TEdit::Text() const { return FromQ(edit_->text()); }
void TEdit::SetText(const String& value) { edit_->setText(ToQ(value)); }
bool TEdit::ReadOnly() const { return edit_->isReadOnly(); }
void TEdit::SetReadOnly(bool value) { edit_->setReadOnly(value); }

void TEdit::ReadProperty(const String& name, const TPropValue& value) {
  if (name == u"Text") SetText(value.AsString(name));
  else if (name == u"ReadOnly") SetReadOnly(value.AsBoolean(name));
  else TWinControl::ReadProperty(name, value);
}

rtl::TNotifyEvent* TEdit::EventByName(const String& name) {
  return name == u"OnChange" ? &OnChange : TWinControl::EventByName(name);
}

// ---- TComboBox

namespace {
// Where an item keeps its own text; the toolkit's item text is what the box shows for it.
constexpr int kItemRole = Qt::UserRole;
}  // namespace

// A view of the combo box that stores no strings itself. After Add of "en" and SetItemCaption(0,
// "English"), the box shows English while Get(0) still returns "en".
class TComboBox::TComboStrings : public rtl::TStrings {
 public:
  explicit TComboStrings(QComboBox* combo) : combo_(combo) {}
  int Count() const override { return combo_->count(); }
  String Get(int index) const override {
    // Unlike the memo's lines, which return an empty string here, a bad index throws.
    if (index < 0 || index >= Count()) throw rtl::Exception(u"List index out of bounds (" + IndexText(index) + u")");
    return FromQ(combo_->itemData(index, kItemRole).toString());
  }
  int Add(const String& text) override {
    // Taken before the insertion so that it can be put back: on an empty box the index goes from
    // -1 to 0 and back to -1.
    const int chosen = combo_->currentIndex();
    combo_->addItem(ToQ(text), ToQ(text));
    // The toolkit chooses the first item of an empty list by itself; a list box does not.
    if (combo_->currentIndex() != chosen) combo_->setCurrentIndex(chosen);
    return Count() - 1;
  }
  void Clear() override { combo_->clear(); }

 protected:
  void SetUpdateState(bool updating) override { combo_->setUpdatesEnabled(!updating); }

 private:
  static String IndexText(int index) { return FromQ(QString::number(index)); }
  QComboBox* combo_;
};

TComboBox::TComboBox(rtl::TComponent* AOwner) : TWinControl(AOwner, new QComboBox, u"TComboBox") {
  combo_ = static_cast<QComboBox*>(Widget());
  items_ = std::make_unique<TComboStrings>(combo_);
  // A new QComboBox is not editable, although style_ already says csDropDown. This call creates
  // the typing field and connects it.
  SetStyle(csDropDown);
  // Only the user's choice is a change; the program setting ItemIndex is not.
  QObject::connect(combo_, &QComboBox::activated, [this] { DispatchEvent(OnChange, this); });
}

TComboBox::~TComboBox() = default;

rtl::TStrings* TComboBox::Items() const { return items_.get(); }

int TComboBox::ItemIndex() const { return combo_->currentIndex(); }

void TComboBox::SetItemIndex(int value) {
  // Any index outside the list clears the choice: with three items, 3 becomes -1.
  combo_->setCurrentIndex(value >= 0 && value < combo_->count() ? value : -1);
}

String TComboBox::Text() const {
  if (combo_->isEditable()) return FromQ(combo_->currentText());
  return combo_->currentIndex() < 0 ? String() : Items()->Get(combo_->currentIndex());
}

void TComboBox::SetText(const String& value) {
  // An editable box takes the text as if typed, without looking for an item. Otherwise the item
  // whose own text matches, ignoring case, is chosen; if none does, findData returns -1 and the
  // choice is cleared.
  if (combo_->isEditable()) combo_->setEditText(ToQ(value));
  else combo_->setCurrentIndex(combo_->findData(ToQ(value), kItemRole, Qt::MatchFixedString));
}

void TComboBox::SetItemCaption(int index, const String& caption) {
  if (index >= 0 && index < combo_->count()) combo_->setItemText(index, ToQ(caption));
}

void TComboBox::SetStyle(TComboBoxStyle value) {
  style_ = value;
  const bool editable = value == csDropDown;
  // Must come before the delete below: with no change of mode, setEditable would keep the current
  // field, and the delete would destroy it while in use.
  if (combo_->isEditable() == editable) return;
  // Fetched first because the box no longer returns it once editing is off. It is null when
  // editing is being turned on, and deleting null does nothing.
  QLineEdit* typing = combo_->lineEdit();
  combo_->setEditable(editable);
  // The toolkit lets go of the typing field only later; it would stay in the tab order till then.
  delete typing;
  // Each switch to editable creates a new field, so the connection has to be made again. Choosing
  // from the list is reported by activated, connected once in the constructor.
  if (editable)
    QObject::connect(combo_->lineEdit(), &QLineEdit::textEdited, [this] { DispatchEvent(OnChange, this); });
}

void TComboBox::ReadProperty(const String& name, const TPropValue& value) {
  if (name == u"Style") {
    const String& v = value.AsIdent(name);
    if (v == u"csDropDown") SetStyle(csDropDown);
    else if (v == u"csDropDownList") SetStyle(csDropDownList);
    else BadPropertyValue(name, v);
  } else if (name == u"Items.Strings") {
    items_->Clear();
    for (const String& item : value.AsList(name)) items_->Add(item);
  } else if (name == u"ItemIndex") {
    // Checked against the items present now, so Items.Strings has to come earlier in the
    // description; otherwise the index falls back to -1.
    SetItemIndex(value.AsInteger(name));
  } else if (name == u"Text") {
    SetText(value.AsString(name));
  } else {
    TWinControl::ReadProperty(name, value);
  }
}

rtl::TNotifyEvent* TComboBox::EventByName(const String& name) {
  return name == u"OnChange" ? &OnChange : TWinControl::EventByName(name);
}

// ---- TButton

namespace {

// The administrator shield: a quartered blue and yellow shield.
QPixmap DrawShield(int size) {
  QPixmap pixmap(size, size);
  pixmap.fill(Qt::transparent);
  QPainter p(&pixmap);
  p.setRenderHint(QPainter::Antialiasing);
  // The shape is drawn on a 16 by 16 grid and scaled: at size 32 the factor is 2, so x = 14.4
  // lands on 28.8.
  p.scale(size / 16.0, size / 16.0);
  QPainterPath shield;
  shield.moveTo(8, 0.8);
  shield.lineTo(14.4, 2.8);
  shield.lineTo(14.4, 8);
  shield.cubicTo(14.4, 11.6, 11.4, 14.0, 8, 15.4);
  shield.cubicTo(4.6, 14.0, 1.6, 11.6, 1.6, 8);
  shield.lineTo(1.6, 2.8);
  shield.closeSubpath();
  // The clip trims the four 8 by 8 squares to the shield's outline.
  p.setClipPath(shield);
  const QColor blue(0x1f, 0x5f, 0xbf), yellow(0xf6, 0xc3, 0x2c);
  p.fillRect(QRectF(0, 0, 8, 8), blue);
  p.fillRect(QRectF(8, 8, 8, 8), blue);
  p.fillRect(QRectF(8, 0, 8, 8), yellow);
  p.fillRect(QRectF(0, 8, 8, 8), yellow);
  // With the clip still on, the outer half of the outline's stroke would be cut away.
  p.setClipping(false);
  p.setPen(QPen(QColor(0x30, 0x30, 0x40), 0.9));
  p.setBrush(Qt::NoBrush);
  p.drawPath(shield);
  return pixmap;
}

QIcon ShieldIcon() {
  QIcon icon;
  // With several sizes drawn, Qt can pick a fitting one instead of enlarging a small picture.
  for (int size : {16, 24, 32, 48}) icon.addPixmap(DrawShield(size));
  return icon;
}

}  // namespace

TButton::TButton(rtl::TComponent* AOwner) : TWinControl(AOwner, new QPushButton, u"TButton") {
  button_ = static_cast<QPushButton*>(Widget());
  // Qt turns this on for buttons inside a dialog, where Enter could then press a button nobody
  // made the default.
  button_->setAutoDefault(false);
  button_->setDefault(false);
  QObject::connect(button_, &QPushButton::clicked, [this] { DispatchEvent(OnClick, this); });
}

String TButton::Caption() const { return FromQ(button_->text()); }
void TButton::SetCaption(const String& value) { button_->setText(ToQ(value)); }

void TButton::SetElevationRequired(bool value) {
  elevationRequired_ = value;
  button_->setIcon(value ? ShieldIcon() : QIcon());
  if (value) button_->setIconSize(QSize(16, 16));
}

// Goes through Qt's own click, so OnClick fires by the usual signal and a disabled button does
// nothing.
void TButton::Click() { button_->click(); }

void TButton::ReadProperty(const String& name, const TPropValue& value) {
  if (name == u"Caption") SetCaption(value.AsString(name));
  else if (name == u"ElevationRequired") SetElevationRequired(value.AsBoolean(name));
  else TWinControl::ReadProperty(name, value);
}

rtl::TNotifyEvent* TButton::EventByName(const String& name) {
  return name == u"OnClick" ? &OnClick : TWinControl::EventByName(name);
}

// ---- TCheckBox

TCheckBox::TCheckBox(rtl::TComponent* AOwner) : TWinControl(AOwner, new QCheckBox, u"TCheckBox") {
  box_ = static_cast<QCheckBox*>(Widget());
  // Qt sends clicked for the user's action but not for setChecked, which is why SetChecked calls
  // the handler itself.
  QObject::connect(box_, &QCheckBox::clicked, [this] { DispatchEvent(OnClick, this); });
}

String TCheckBox::Caption() const { return FromQ(box_->text()); }
void TCheckBox::SetCaption(const String& value) { box_->setText(ToQ(value)); }
bool TCheckBox::Checked() const { return box_->isChecked(); }

void TCheckBox::SetChecked(bool value) {
  // Without a change there is no event, so a handler that sets the same value again does not call
  // itself endlessly.
  if (value == Checked()) return;
  box_->setChecked(value);
  if (OnClick) OnClick(this);
}

// Checked goes through SetChecked, so if OnClick stands earlier in the description, a change made
// here already calls the handler during reading.
void TCheckBox::ReadProperty(const String& name, const TPropValue& value) {
  if (name == u"Caption") SetCaption(value.AsString(name));
  else if (name == u"Checked") SetChecked(value.AsBoolean(name));
  else TWinControl::ReadProperty(name, value);
}

rtl::TNotifyEvent* TCheckBox::EventByName(const String& name) {
  return name == u"OnClick" ? &OnClick : TWinControl::EventByName(name);
}

}  // namespace vcl
