// One command per stick: the disk under a drive claimed for the length of a command, so that
// another copy of the program, or another tool that honours the claim, leaves it alone.
#pragma once

#include "app/step_report.h"
#include "platform/core/ustring.h"

// Holds the disk under a drive for one command, on every way out.
class TDriveClaim {
 public:
  explicit TDriveClaim(String DrvName);
  ~TDriveClaim();
  TDriveClaim(const TDriveClaim&) = delete;
  TDriveClaim& operator=(const TDriveClaim&) = delete;

  // False, with a line that says so, only when another program holds the disk; a drive without a
  // device of its own has no disk to claim, and the later steps say what they find.
  bool Take(TStepReport& Report);

 private:
  String FDrvName;
  bool FHeld = false;
};
