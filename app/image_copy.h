// Create's copy: every file of the image written below the drive's root folder, on a thread of
// its own while the window lives, the bar moved by the bytes written.
#pragma once

#include "app/step_report.h"
#include "platform/core/ustring.h"
#include "sevenzip/sevenzip.h"

// False when the copy did not end whole: stopped (nothing more said) or failed (Report.Failed).
bool CopyImage(sevenzip::I7zInArchive& InArchive, const String& DrvName, TStepReport& Report);
