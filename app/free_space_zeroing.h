// Create's full format with each sector written once. A full format used to zero the whole volume
// before the copy filled most of it again; now a quick format writes the volume's structures, the
// copy writes the files, and this step writes zeros over everything else, so that the stick ends
// as a full format left it: every sector written, and zero wherever NTFS keeps nothing.
//
// Before the copy, the clusters NTFS keeps for its file table are zeroed: the table grows into
// them during the copy a few records at a time and leaves the rest of a cluster it takes as it
// found it. After the copy, every cluster still free (but those zeroed already) and the sectors
// past the last cluster, all but the backup boot sector behind them.
//
// In Windows terms: "\\.\E:" opened without buffering, FSCTL_LOCK_VOLUME, FSCTL_GET_NTFS_VOLUME_DATA
// and FSCTL_GET_VOLUME_BITMAP for the free clusters, FSCTL_DISMOUNT_VOLUME, then large writes of
// zeros through the handle, flushed; closing the handle ends the lock.
#pragma once

#include <cstdint>
#include <vector>

#include "app/step_report.h"
#include "platform/core/ustring.h"

class TFreeSpaceZeroing {
 public:
  explicit TFreeSpaceZeroing(String DrvName) : FDrvName(std::move(DrvName)) {}

  // Each answers true once its zeros are on the device; false when the command ends here: the
  // step failed (its Failed said why) or a stop was asked for (the caller's stop point says so).
  bool ZeroFileTableZone(TStepReport& Report);
  bool ZeroFreeSpace(TStepReport& Report);

 private:
  bool Zero(TStepReport& Report, bool ZoneOnly);

  String FDrvName;
  std::vector<uint8_t> FZeroed;  // one bit a cluster: zeroed before the copy
};
