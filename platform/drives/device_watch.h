// Tells when drives may have come or gone: what makes Windows broadcast WM_DEVICECHANGE to every
// top-level window.
//
// The kernel announces every block device that is added, removed or changed (a loop device that
// is attached or detached, a partition table read again, a USB stick plugged in) on its uevent
// socket. Under ZORVANE_DOSDEVICES the folder of links is the drive table, and under ZORVANE_SYSFS
// the fake tree's class/block folder is the bus: a link or an entry that comes or goes there is
// watched as well.
#pragma once

#include "platform/drives/unique_fd.h"

namespace win {

class DeviceWatch {
 public:
  DeviceWatch();
  DeviceWatch(const DeviceWatch&) = delete;
  DeviceWatch& operator=(const DeviceWatch&) = delete;

  // Readable when something was announced; -1 when nothing can be watched.
  int Fd() const { return poll_.get(); }
  // Reads everything announced so far, without waiting; true when a block device or a drive
  // link was among it.
  bool TakeChanges();

 private:
  bool TakeUevents();
  bool TakeLinkEvents();

  UniqueFd poll_;      // epoll over the two below
  UniqueFd uevents_;   // the kernel's uevent socket
  UniqueFd links_;     // inotify on the folders of ZORVANE_DOSDEVICES and ZORVANE_SYSFS
};

}  // namespace win
