// The Windows API subset the system calls, on Linux.
#pragma once

#include "platform/win/disk_claim.h"
#include "platform/win/files.h"
#include "platform/win/handles.h"
#include "platform/win/modules.h"
#include "platform/win/volume_controls.h"
#include "platform/win/volumes.h"
#include "platform/win/wintypes.h"
