// Create's format step: the drive's disk laid out anew when it may be (app/disk_layout), then a
// quick NTFS format of the drive through the window's format component. The component's events
// still reach the window's own handlers (they move the bar and add the lines); the step only
// listens in for the last line, the cause when the format fails.
#pragma once

#include <cstdint>

#include "app/step_report.h"
#include "diskformat/qevfmtdisk.h"
#include "platform/core/ustring.h"

// False when Create must stop: the layout refused or failed, the format raised or answered false
// (Report.Failed names the cause, unless a stop was asked for).
bool FormatDrive(qevfmtdisk::TQevFmtChkDsk& FmtChk, const String& Letter, uint64_t BootSetBytes, TStepReport& Report);
