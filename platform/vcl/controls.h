// Visual controls: a control is a component that shows one toolkit widget.
#pragma once

#include <vector>

#include "platform/rtl/classes.h"
#include "platform/vcl/streaming.h"

class QWidget;

namespace vcl {

class TWinControl;

class TControl : public rtl::TComponent {
 public:
  ~TControl() override;

  int Left() const;
  int Top() const;
  int Width() const;
  int Height() const;
  void SetLeft(int value);
  void SetTop(int value);
  void SetWidth(int value);
  void SetHeight(int value);
  virtual void SetBounds(int left, int top, int width, int height);

  TWinControl* Parent() const { return parent_; }
  void SetParent(TWinControl* parent);

  bool Visible() const { return visible_; }
  virtual void SetVisible(bool value);
  bool Enabled() const;
  void SetEnabled(bool value);

  // The tooltip text; shown only while the effective ShowHint is true.
  const String& Hint() const { return hint_; }
  void SetHint(const String& value);
  // ParentShowHint (the default) takes ShowHint from the parent; setting ShowHint clears it.
  bool ShowHint() const;
  void SetShowHint(bool value);
  bool ParentShowHint() const { return parentShowHint_; }
  void SetParentShowHint(bool value);

  // The toolkit's widget, for the platform's own use and for tests.
  QWidget* Widget() const { return widget_; }

  // Sets one property from a form description; EReadError for a property the class lacks.
  virtual void ReadProperty(const String& name, const TPropValue& value);
  // The event property of that name, or null.
  virtual rtl::TNotifyEvent* EventByName(const String& name);
  // Runs once the whole description has been read.
  virtual void Loaded() {}

 protected:
  // The control takes ownership of the widget.
  TControl(rtl::TComponent* AOwner, QWidget* widget, const char16_t* className);
  virtual void UpdateHint();
  // Every control uses its parent's font; a style sheet would otherwise give it its own.
  virtual void UpdateFont();
  const char16_t* ClassName() const { return className_; }

 private:
  friend class TWinControl;
  QWidget* widget_;
  const char16_t* className_;
  TWinControl* parent_ = nullptr;
  bool visible_ = true;
  String hint_;
  bool showHint_ = false;
  bool parentShowHint_ = true;
};

// A control that can hold other controls and take the keyboard focus.
class TWinControl : public TControl {
 public:
  ~TWinControl() override;

  int TabOrder() const { return tabOrder_; }
  void SetTabOrder(int value);
  bool TabStop() const;
  void SetTabStop(bool value);

  int ControlCount() const { return static_cast<int>(controls_.size()); }
  TControl* Controls(int index) const { return controls_.at(static_cast<size_t>(index)); }
  bool Focused() const;
  void SetFocus();
  // Whether the control takes the focus now: a tab stop that is shown and enabled.
  bool CanFocus() const;
  // The controls that Tab visits, in TabOrder, those inside containers included.
  std::vector<TWinControl*> TabList() const;

  void ReadProperty(const String& name, const TPropValue& value) override;

 protected:
  TWinControl(rtl::TComponent* AOwner, QWidget* widget, const char16_t* className);
  void UpdateHint() override;
  void UpdateFont() override;

 private:
  friend class TControl;
  std::vector<TControl*> controls_;
  int tabOrder_ = -1;
};

}  // namespace vcl
