// Create's layout step: the disk under a drive laid out anew (a new MBR, the drive as partition 1
// from 1 MiB, a blank boot partition at the end), when the drive is the only data volume of its disk.
#pragma once

#include <cstdint>

#include "app/step_report.h"
#include "platform/core/ustring.h"

// Lays the disk of drive Letter out for a boot set of BootSetBytes, or keeps its layout and says
// why; false when Create must stop (its lines are in the log; nothing was written by a refusal).
bool LayOutDrive(char16_t Letter, uint64_t BootSetBytes, TStepReport& Report);
