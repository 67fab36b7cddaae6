/*
 * Ties components to toolkit widgets and keeps two trees in step: the widgets' own parent links,
 * and parent_ with controls_ on this side. SetParent is where both change, and it then refreshes
 * what a control takes from its parent, the font and the hint setting. Those refreshes run from a
 * container down through its children. TabList walks the same tree to give the keyboard order, and
 * ReadProperty passes names a class does not handle to its base until UnknownProperty is reached.
 */
#include "platform/vcl/controls.h"

#include <QWidget>
#include <algorithm>

#include "platform/vcl/forms.h"
#include "platform/vcl/qt_text.h"

namespace vcl {

TControl::TControl(rtl::TComponent* AOwner, QWidget* widget, const char16_t* className)
    : rtl::TComponent(AOwner), widget_(widget), className_(className) {}

TControl::~TControl() {
  // The parent holds plain pointers, so the control must leave its list before it is gone.
  if (parent_) {
    auto& siblings = parent_->controls_;
    siblings.erase(std::remove(siblings.begin(), siblings.end(), this), siblings.end());
  }
  // Cuts the widget's signals first, so that nothing it emits while being deleted reaches a
  // control already partly destroyed.
  widget_->disconnect();
  delete widget_;
}

int TControl::Left() const { return widget_->x(); }
int TControl::Top() const { return widget_->y(); }
int TControl::Width() const { return widget_->width(); }
int TControl::Height() const { return widget_->height(); }
// The four single-value setters all go through the virtual SetBounds, so an override sees every
// one of these changes.
void TControl::SetLeft(int value) { SetBounds(value, Top(), Width(), Height()); }
void TControl::SetTop(int value) { SetBounds(Left(), value, Width(), Height()); }
void TControl::SetWidth(int value) { SetBounds(Left(), Top(), value, Height()); }
void TControl::SetHeight(int value) { SetBounds(Left(), Top(), Width(), value); }

void TControl::SetBounds(int left, int top, int width, int height) {
  // Negative sizes become 0; positions may be negative.
  widget_->setGeometry(left, top, std::max(0, width), std::max(0, height));
}

void TControl::SetParent(TWinControl* parent) {
  if (parent == parent_) return;
  if (parent_) {
    auto& siblings = parent_->controls_;
    siblings.erase(std::remove(siblings.begin(), siblings.end(), this), siblings.end());
  }
  parent_ = parent;
  // The toolkit moves a widget to (0, 0) when its parent changes, so the place and size are saved
  // here and put back.
  const QRect geometry = widget_->geometry();
  widget_->setParent(parent ? parent->Widget() : nullptr);
  widget_->setGeometry(geometry);
  if (parent) {
    parent->controls_.push_back(this);
    // A negative tabOrder_ means none was given yet. The control then goes last: with two windowed
    // siblings already there it gets 2. An order set earlier, or under a former parent, is kept.
    if (auto* win = dynamic_cast<TWinControl*>(this); win && win->tabOrder_ < 0) {
      int stops = 0;
      for (TControl* c : parent->controls_)
        if (c != this && dynamic_cast<TWinControl*>(c)) ++stops;
      win->tabOrder_ = stops;
    }
  }
  // setParent hides the widget; a visible control shows again with its parent.
  widget_->setVisible(visible_ && parent);
  UpdateHint();
  UpdateFont();
}

void TControl::SetVisible(bool value) {
  visible_ = value;
  // Without a parent only the flag is recorded, since showing a parentless widget would open it as
  // a window of its own. SetParent applies the flag later.
  if (parent_) widget_->setVisible(value);
}

bool TControl::Enabled() const { return widget_->isEnabled(); }
void TControl::SetEnabled(bool value) { widget_->setEnabled(value); }

void TControl::SetHint(const String& value) {
  hint_ = value;
  UpdateHint();
}

bool TControl::ShowHint() const {
  // Climbs until a control that does not inherit, or one without a parent, answers with its own
  // flag.
  if (parentShowHint_ && parent_) return parent_->ShowHint();
  return showHint_;
}

void TControl::SetShowHint(bool value) {
  showHint_ = value;
  parentShowHint_ = false;
  UpdateHint();
}

void TControl::SetParentShowHint(bool value) {
  parentShowHint_ = value;
  UpdateHint();
}

void TControl::UpdateHint() {
  // The application's setting can switch off hints everywhere; an empty tooltip is how the toolkit
  // shows none.
  const bool show = ShowHint() && Application->ShowHint();
  widget_->setToolTip(show ? ToQ(hint_) : QString());
}

void TControl::UpdateFont() {
  if (parent_) widget_->setFont(parent_->Widget()->font());
}

void TControl::ReadProperty(const String& name, const TPropValue& value) {
  if (name == u"Left") SetLeft(value.AsInteger(name));
  else if (name == u"Top") SetTop(value.AsInteger(name));
  else if (name == u"Width") SetWidth(value.AsInteger(name));
  else if (name == u"Height") SetHeight(value.AsInteger(name));
  else if (name == u"Visible") SetVisible(value.AsBoolean(name));
  else if (name == u"Enabled") SetEnabled(value.AsBoolean(name));
  else if (name == u"Hint") SetHint(value.AsString(name));
  else if (name == u"ShowHint") SetShowHint(value.AsBoolean(name));
  else if (name == u"ParentShowHint") SetParentShowHint(value.AsBoolean(name));
  else UnknownProperty(className_, name);
}

rtl::TNotifyEvent* TControl::EventByName(const String&) { return nullptr; }

TWinControl::TWinControl(rtl::TComponent* AOwner, QWidget* widget, const char16_t* className)
    : TControl(AOwner, widget, className) {}

TWinControl::~TWinControl() {
  // Children that outlive us keep their widgets: the toolkit would free them with ours.
  for (TControl* child : controls_) {
    // Clearing parent_ keeps the child's own destructor from reaching into this object's list
    // later.
    child->parent_ = nullptr;
    child->widget_->hide();
    child->widget_->setParent(nullptr);
  }
}

void TWinControl::SetTabOrder(int value) {
  tabOrder_ = value;
}

bool TWinControl::TabStop() const { return Widget()->focusPolicy() & Qt::TabFocus; }

void TWinControl::SetTabStop(bool value) {
  Widget()->setFocusPolicy(value ? Qt::StrongFocus : Qt::NoFocus);
}

bool TWinControl::Focused() const { return Widget()->hasFocus(); }
void TWinControl::SetFocus() { Widget()->setFocus(Qt::OtherFocusReason); }

bool TWinControl::CanFocus() const {
  // The toolkit's isEnabled is also false while an ancestor is disabled.
  return TabStop() && Widget()->isEnabled() && Visible();
}

std::vector<TWinControl*> TWinControl::TabList() const {
  std::vector<TWinControl*> order;
  for (TControl* c : controls_)
    if (auto* win = dynamic_cast<TWinControl*>(c)) order.push_back(win);
  // A stable sort keeps controls of equal TabOrder in the order they were added.
  std::stable_sort(order.begin(), order.end(),
                   [](const TWinControl* a, const TWinControl* b) { return a->tabOrder_ < b->tabOrder_; });
  std::vector<TWinControl*> list;
  for (TWinControl* win : order) {
    // A container comes before its inner controls, and one that is no tab stop itself still
    // contributes them. TabOrder therefore only ranks siblings: everything inside a container of
    // order 0 precedes a sibling of order 1.
    if (win->CanFocus()) list.push_back(win);
    for (TWinControl* inner : win->TabList()) list.push_back(inner);
  }
  return list;
}

void TWinControl::UpdateHint() {
  TControl::UpdateHint();
  // Children may inherit ShowHint, so each works out its tooltip again.
  for (TControl* child : controls_) child->UpdateHint();
}

void TWinControl::UpdateFont() {
  TControl::UpdateFont();
  // The control's own font must be set first, because the children copy it from its widget.
  for (TControl* child : controls_) child->UpdateFont();
}

void TWinControl::ReadProperty(const String& name, const TPropValue& value) {
  if (name == u"TabOrder") SetTabOrder(value.AsInteger(name));
  else if (name == u"TabStop") SetTabStop(value.AsBoolean(name));
  else TControl::ReadProperty(name, value);
}

}  // namespace vcl
