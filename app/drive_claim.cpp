#include "app/drive_claim.h"

#include <utility>

#include "platform/win/windows.h"

TDriveClaim::TDriveClaim(String DrvName) : FDrvName(std::move(DrvName)) {}

TDriveClaim::~TDriveClaim() {
  if (FHeld) ReleaseVolumeDisk(FDrvName.c_str());
}

bool TDriveClaim::Take(TStepReport& Report) {
  FHeld = ClaimVolumeDisk(FDrvName.c_str());
  if (FHeld || GetLastError() != ERROR_DRIVE_LOCKED) return true;
  Report.Line(u"The USB drive " + FDrvName +
              u" is in use by another program (another copy of this one, or a tool writing to it). "
              u"Nothing was changed; try again once it has finished.");
  return false;
}
