/*
 * Holds a claim on a drive's disk from a successful Take until destruction, and releases only a
 * claim it really got.
 */
#include "app/drive_claim.h"

#include <utility>

#include "platform/rtl/translation.h"
#include "platform/win/windows.h"

TDriveClaim::TDriveClaim(String DrvName) : FDrvName(std::move(DrvName)) {}

TDriveClaim::~TDriveClaim() {
  if (FHeld) ReleaseVolumeDisk(FDrvName.c_str());
}

bool TDriveClaim::Take(TStepReport& Report) {
  FHeld = ClaimVolumeDisk(FDrvName.c_str());
  // The error is read straight after the claim; a failure other than ERROR_DRIVE_LOCKED still
  // returns true, with FHeld left false.
  if (FHeld || GetLastError() != ERROR_DRIVE_LOCKED) return true;
  Report.Line(rtl::WithArgs(rtl::Translated("drive_claim", "The USB drive %1 is in use by another program (another copy "
                                                          "of this one, or a tool writing to it). Nothing was changed; "
                                                          "try again once it has finished."),
                            {FDrvName}));
  return false;
}
