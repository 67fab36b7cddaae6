// Common controls: the progress bar.
#pragma once

#include "platform/vcl/controls.h"

class QProgressBar;

namespace vcl {

class TProgressBar : public TWinControl {
 public:
  explicit TProgressBar(rtl::TComponent* AOwner);
  int Min() const;
  int Max() const;
  void SetMin(int value);
  void SetMax(int value);
  // Kept within Min..Max.
  int Position() const;
  void SetPosition(int value);

  void ReadProperty(const String& name, const TPropValue& value) override;

 private:
  QProgressBar* bar_;
};

}  // namespace vcl
