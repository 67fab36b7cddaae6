// The last write of a command: everything written to the drive (files, the file system's own
// structures, the boot record) moved from the system's write cache to the device, since the user
// pulls the stick once told it is done.
#pragma once

#include "app/step_report.h"
#include "platform/core/ustring.h"

// False when that could not be done: the log says whether the data is lost or may still be cached,
// and the command has failed (Report.Failed).
bool FlushDrive(const String& DrvName, TStepReport& Report);
