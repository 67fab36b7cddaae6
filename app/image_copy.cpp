#include "app/image_copy.h"

#include "platform/win/windows.h"

namespace {

// The library's progress receiver, called on the copy's thread: the whole amount, then the amount
// done. Answers E_ABORT once a stop was asked for, which ends the extraction.
HRESULT CopyProgress(void* Sender, bool Total, int64_t Value) {
  auto& report = *static_cast<TStepReport*>(Sender);
  if (Total) report.Phase(u"Copying the image's files", static_cast<uint64_t>(Value));
  else report.Done(static_cast<uint64_t>(Value));
  return report.StopAsked() ? E_ABORT : S_OK;
}

}  // namespace

bool CopyImage(sevenzip::I7zInArchive& InArchive, const String& DrvName, TStepReport& Report) {
  Report.Line(u"Copying files to USB, this will take long...");
  Report.Line(u"THIS APPLICATION MIGHT APPEAR UNRESPONSIVE, IT'S NORMAL!!!");
  Report.Line(u"SEE YOUR PENDRIVE ACTIVITY");
  Report.Phase(u"Copying the image's files", 0);
  InArchive.AssignProgressCallback(&Report, &CopyProgress);
  try {
    const String drvRoot = DrvName + u"\\";
    Report.RunAside([&] { InArchive.ExtractToFolder(drvRoot); });
    InArchive.AssignProgressCallback(nullptr, nullptr);
    return true;
  } catch (const rtl::Exception& e) {
    InArchive.AssignProgressCallback(nullptr, nullptr);
    if (Report.StopAsked()) return false;  // the library's abort answers the stop
    Report.Failed(DrvName, u"Copying the image's files to " + DrvName, e.Message());
    return false;
  }
}
