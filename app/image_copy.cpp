#include "app/image_copy.h"

#include "platform/rtl/translation.h"
#include "platform/win/windows.h"

namespace {

// The library's progress receiver, called on the copy's thread: the whole amount, then the amount
// done. Answers E_ABORT once a stop was asked for, which ends the extraction.
HRESULT CopyProgress(void* Sender, bool Total, int64_t Value) {
  auto& report = *static_cast<TStepReport*>(Sender);
  if (Total) report.Phase(rtl::Translated("image_copy", "Copying the image's files"), static_cast<uint64_t>(Value));
  else report.Done(static_cast<uint64_t>(Value));
  return report.StopAsked() ? E_ABORT : S_OK;
}

}  // namespace

bool CopyImage(sevenzip::I7zInArchive& InArchive, const String& DrvName, TStepReport& Report) {
  Report.Line(rtl::Translated("image_copy", "Copying files to USB, this will take long..."));
  Report.Line(rtl::Translated("image_copy", "THIS APPLICATION MIGHT APPEAR UNRESPONSIVE, IT'S NORMAL!!!"));
  Report.Line(rtl::Translated("image_copy", "SEE YOUR PENDRIVE ACTIVITY"));
  Report.Phase(rtl::Translated("image_copy", "Copying the image's files"), 0);
  InArchive.AssignProgressCallback(&Report, &CopyProgress);
  try {
    const String drvRoot = DrvName + u"\\";
    Report.RunAside([&] { InArchive.ExtractToFolder(drvRoot); });
    InArchive.AssignProgressCallback(nullptr, nullptr);
    return true;
  } catch (const rtl::Exception& e) {
    InArchive.AssignProgressCallback(nullptr, nullptr);
    if (Report.StopAsked()) return false;  // the library's abort answers the stop
    Report.Failed(DrvName, rtl::WithArgs(rtl::Translated("image_copy", "Copying the image's files to %1"), {DrvName}),
                  e.Message());
    return false;
  }
}
