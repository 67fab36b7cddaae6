#include "app/drive_flush.h"

#include "app/owned_handle.h"
#include "platform/rtl/sysutils.h"
#include "platform/rtl/translation.h"
#include "platform/win/windows.h"

namespace {

// Errors after which what was to be written is not on the drive and will not get there.
bool DataIsLost(DWORD error) {
  switch (error) {
    case ERROR_IO_DEVICE:
    case ERROR_DISK_FULL:
    case ERROR_WRITE_PROTECT:
    case ERROR_NOT_READY:
    case ERROR_INVALID_DRIVE:
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
      return true;
    default:
      return error >= ERROR_ERRNO_BASE;  // no device, no such device or address, ...
  }
}

}  // namespace

bool FlushDrive(const String& DrvName, TStepReport& Report) {
  const String device = u"\\\\.\\" + DrvName;
  DWORD error = ERROR_SUCCESS;
  {
    const OwnedHandle volume(CreateFileW(device.c_str(), GENERIC_READ | GENERIC_WRITE,
                                         FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr));
    if (!volume.Valid()) error = GetLastError();
    else if (!FlushFileBuffers(volume.Get())) error = GetLastError();
  }
  if (error == ERROR_SUCCESS) return true;
  // Data the device refused, or that has nowhere to go, is lost, not waiting in a cache.
  const String advice = DataIsLost(error)
                            ? rtl::Translated("drive_flush", "Data written to it is lost: make the drive again")
                            : rtl::Translated("drive_flush", "Data may still be in the system's cache: do not remove the "
                                                             "drive before the system has written it, then make it "
                                                             "again to be sure");
  Report.Line(rtl::WithArgs(rtl::Translated("drive_flush", "Could not write the cached data of %1 to the drive: %2. %3."),
                            {DrvName, rtl::SysErrorMessage(error), advice}));
  Report.Failed(DrvName, rtl::WithArgs(rtl::Translated("drive_flush", "Writing the data to %1"), {DrvName}),
                rtl::SysErrorMessage(error) + u". " + advice);
  return false;
}
