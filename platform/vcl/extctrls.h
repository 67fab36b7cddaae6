// The timer component.
#pragma once

#include <memory>

#include "platform/rtl/classes.h"

class QTimer;

namespace vcl {

// Fires OnTimer every Interval milliseconds while Enabled, from the message loop (so also while
// a handler lets the window handle its messages). Enabled from the start, as a dropped timer is.
class TTimer : public rtl::TComponent {
 public:
  explicit TTimer(rtl::TComponent* AOwner);
  ~TTimer() override;

  bool Enabled() const { return enabled_; }
  void SetEnabled(bool value);
  int Interval() const { return interval_; }
  void SetInterval(int value);

  rtl::TNotifyEvent OnTimer;

 private:
  void Apply();
  std::unique_ptr<QTimer> timer_;
  bool enabled_ = true;
  int interval_ = 1000;
};

}  // namespace vcl
