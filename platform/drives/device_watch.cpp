#include "platform/drives/device_watch.h"

#include <linux/netlink.h>
#include <sys/epoll.h>
#include <sys/inotify.h>
#include <sys/socket.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "platform/drives/own_setting.h"
#include "platform/drives/sysfs.h"

namespace win {

namespace {
// The multicast group the kernel itself sends uevents to (udev re-sends on group 2).
constexpr unsigned kKernelGroup = 1;

void Add(int poll, int fd) {
  if (poll < 0 || fd < 0) return;
  epoll_event ev{};
  ev.events = EPOLLIN;
  ev.data.fd = fd;
  epoll_ctl(poll, EPOLL_CTL_ADD, fd, &ev);
}
}  // namespace

DeviceWatch::DeviceWatch() {
  poll_.reset(epoll_create1(EPOLL_CLOEXEC));
  uevents_.reset(socket(AF_NETLINK, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, NETLINK_KOBJECT_UEVENT));
  if (uevents_) {
    sockaddr_nl address{};
    address.nl_family = AF_NETLINK;
    address.nl_groups = kKernelGroup;
    if (bind(uevents_.get(), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) uevents_.reset();
  }
  // Folders that stand in for the system's own tables: a link or an entry made or removed there
  // is a drive that came or went. (The real sysfs tells nobody through inotify; its uevents do.)
  std::vector<std::string> folders;
  if (const auto dos = drives::DosDevicesFolder()) folders.push_back(*dos);
  if (const std::string sys = sysfs::Root(); sys != "/sys") folders.push_back(sys + "/class/block");
  if (!folders.empty()) {
    links_.reset(inotify_init1(IN_NONBLOCK | IN_CLOEXEC));
    bool watching = false;
    for (const std::string& folder : folders)
      if (links_ && inotify_add_watch(links_.get(), folder.c_str(), IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO) >= 0)
        watching = true;
    if (!watching) links_.reset();
  }
  Add(poll_.get(), uevents_.get());
  Add(poll_.get(), links_.get());
  if (!uevents_ && !links_) poll_.reset();
}

bool DeviceWatch::TakeChanges() {
  const bool uevents = TakeUevents();
  const bool links = TakeLinkEvents();
  return uevents || links;
}

bool DeviceWatch::TakeUevents() {
  if (!uevents_) return false;
  bool block = false;
  char buffer[8192];
  for (;;) {
    const ssize_t n = recv(uevents_.get(), buffer, sizeof buffer - 1, 0);
    if (n < 0) {
      // ENOBUFS: the kernel dropped announcements; something changed, whatever it was.
      if (errno == ENOBUFS) block = true;
      if (errno == EINTR || errno == ENOBUFS) continue;
      return block;
    }
    buffer[n] = '\0';
    // "action@devpath", then KEY=value fields, each ending in a NUL.
    for (size_t at = 0; at < static_cast<size_t>(n);) {
      const std::string_view field(buffer + at);
      if (field == "SUBSYSTEM=block") block = true;
      at += field.size() + 1;
    }
  }
}

bool DeviceWatch::TakeLinkEvents() {
  if (!links_) return false;
  bool any = false;
  alignas(inotify_event) char buffer[4096];
  for (;;) {
    const ssize_t n = read(links_.get(), buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return any;
    any = true;
  }
}

}  // namespace win
