/*
 * Wraps the toolkit's progress bar as a control that runs from 0 to 100 unless told otherwise,
 * with range and position held by the widget itself.
 */
#include "platform/vcl/comctrls.h"

#include <QProgressBar>
#include <algorithm>

namespace vcl {

TProgressBar::TProgressBar(rtl::TComponent* AOwner) : TWinControl(AOwner, new QProgressBar, u"TProgressBar") {
  bar_ = static_cast<QProgressBar*>(Widget());
  bar_->setRange(0, 100);
  bar_->setValue(0);
  bar_->setTextVisible(false);
  // Keeps the bar out of its parent's TabList.
  SetTabStop(false);
}

int TProgressBar::Min() const { return bar_->minimum(); }
int TProgressBar::Max() const { return bar_->maximum(); }
void TProgressBar::SetMin(int value) { bar_->setMinimum(value); }
void TProgressBar::SetMax(int value) { bar_->setMaximum(value); }
int TProgressBar::Position() const { return bar_->value(); }

// The toolkit ignores a value outside the range; the bar moves to the nearer end instead.
void TProgressBar::SetPosition(int value) { bar_->setValue(std::clamp(value, Min(), Max())); }

void TProgressBar::ReadProperty(const String& name, const TPropValue& value) {
  // Properties apply in the order read, and Position is clamped to the range then in force: 150
  // read before a Max of 200 ends at 100.
  if (name == u"Min") SetMin(value.AsInteger(name));
  else if (name == u"Max") SetMax(value.AsInteger(name));
  else if (name == u"Position") SetPosition(value.AsInteger(name));
  else TWinControl::ReadProperty(name, value);
}

}  // namespace vcl
