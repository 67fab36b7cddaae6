#include "platform/vcl/extctrls.h"

#include <QTimer>

#include "platform/vcl/forms.h"

namespace vcl {

TTimer::TTimer(rtl::TComponent* AOwner) : rtl::TComponent(AOwner), timer_(std::make_unique<QTimer>()) {
  QObject::connect(timer_.get(), &QTimer::timeout, [this] { DispatchEvent(OnTimer, this); });
  Apply();
}

TTimer::~TTimer() = default;

void TTimer::SetEnabled(bool value) {
  enabled_ = value;
  Apply();
}

void TTimer::SetInterval(int value) {
  interval_ = value;
  Apply();
}

// A timer with no interval does not fire, as on Windows.
void TTimer::Apply() {
  if (enabled_ && interval_ > 0) timer_->start(interval_);
  else timer_->stop();
}

}  // namespace vcl
