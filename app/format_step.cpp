#include "app/format_step.h"

#include <utility>

#include "app/disk_layout.h"
#include "platform/rtl/translation.h"

namespace {

// The component's line event passed on to the handler bound before, the last line kept, for as
// long as the object lives; the handler bound before is bound again on every way out.
class TLastLineKept {
 public:
  explicit TLastLineKept(qevfmtdisk::TQevFmtChkDsk& component) : component_(component), bound_(component.onInfoEvent()) {
    component_.SetOnInfoEvent([this](const String& Info, bool& Cancel) {
      last_ = Info;
      if (bound_) bound_(Info, Cancel);
    });
  }
  ~TLastLineKept() { component_.SetOnInfoEvent(std::move(bound_)); }
  TLastLineKept(const TLastLineKept&) = delete;
  TLastLineKept& operator=(const TLastLineKept&) = delete;
  const String& Last() const { return last_; }

 private:
  qevfmtdisk::TQevFmtChkDsk& component_;
  qevfmtdisk::TInfoEvent bound_;
  String last_;
};

}  // namespace

bool FormatDrive(qevfmtdisk::TQevFmtChkDsk& FmtChk, const String& Letter, uint64_t BootSetBytes, TStepReport& Report) {
  const String drvRoot = Letter + u":\\", drvName = Letter + u":";
  const String step = rtl::WithArgs(rtl::Translated("format_step", "Formatting %1"), {drvName});
  try {
    Report.Line(rtl::WithArgs(rtl::Translated("format_step", "Starting Format USB Drive %1"), {drvName}));
    if (!LayOutDrive(Letter.at(0), BootSetBytes, Report)) return false;
    const TLastLineKept lines(FmtChk);
    // The format's events give a percent only, not bytes: the status shows that, and the time it
    // suggests.
    Report.Phase(rtl::WithArgs(rtl::Translated("format_step", "Formatting USB Drive %1"), {drvName}), 0);
    // Quick: a full format's zeros come around the copy, over what it leaves free.
    if (FmtChk.FormatDisk(drvRoot, qevfmtdisk::mtHardDisk, qevfmtdisk::fsNTFS, u"ZORVANE", true, 0)) return true;
    Report.Line(rtl::Translated("format_step", "Format USB Failed"));
    if (!Report.StopAsked())
      Report.Failed(drvName, step,
                    lines.Last().empty() ? rtl::Translated("format_step", "the format gave no reason") : lines.Last());
    return false;
  } catch (const rtl::Exception& e) {
    // A format that did not happen leaves the old file system: nothing is copied onto it.
    Report.Line(rtl::WithArgs(rtl::Translated("format_step", "Error: %1"), {e.Message()}));
    Report.Failed(drvName, step, e.Message());
    return false;
  }
}
