// How long the drive box takes to fill when all 26 letters are in use: ListUsbDrives over a
// table of 26 volumes (real loop devices on a fake sysfs), once as ZORVANE_DOSDEVICES links and
// once discovered from sysfs. Prints the median and the slowest of the runs, in milliseconds.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <memory>
#include <vector>

#include "app/usb_drives.h"
#include "platform/drives/drive_table.h"
#include "tests/support/loop_volume.h"

namespace {

using Clock = std::chrono::steady_clock;

struct Figures {
  double median, slowest;
  int listed;
};

Figures Measure(int runs) {
  std::vector<double> ms;
  int listed = 0;
  for (int i = 0; i < runs; ++i) {
    rtl::TStringList list;
    const auto start = Clock::now();
    ListUsbDrives(&list);
    ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
    listed = list.Count();
  }
  std::sort(ms.begin(), ms.end());
  return {ms[ms.size() / 2], ms.back(), listed};
}

ztest::Bus BusFor(int i) {
  // Half of them on USB, the rest spread over the other buses.
  static const ztest::Bus others[] = {ztest::Bus::Sata, ztest::Bus::Nvme, ztest::Bus::Loop, ztest::Bus::Scsi};
  return i % 2 == 0 ? ztest::Bus::Usb : others[(i / 2) % 4];
}

}  // namespace

int main(int argc, char** argv) {
  const int runs = argc > 1 ? std::atoi(argv[1]) : 50;
  std::vector<std::unique_ptr<ztest::LoopVolume>> volumes;
  ztest::FakeSysfs sysfs;
  // 25 volumes besides C:, which stays the root of this machine.
  for (int i = 0; i < 25; ++i) {
    volumes.push_back(std::make_unique<ztest::LoopVolume>(1u << 20));
    sysfs.Add(*volumes.back(), BusFor(i));
  }
  std::string root;
  ztest::Run("findmnt -n -o SOURCE /", &root);
  while (!root.empty() && root.back() == '\n') root.pop_back();
  if (root.rfind("/dev/", 0) == 0) sysfs.AddDevice(root.substr(5), ztest::Bus::Virtio);

  Figures linked;
  int discoveredLetters = 0;
  {
    ztest::DosDevices table;
    table.Add('A', volumes[0]->Device(), "");
    table.Add('B', volumes[1]->Device(), "");
    table.Add('C', root, "/");
    for (int i = 2; i < 25; ++i) table.Add(char('D' + i - 2), *volumes[i]);
    linked = Measure(runs);
  }
  Figures discovered;
  {
    const ztest::ScopedEnv noLinks("ZORVANE_DOSDEVICES", std::nullopt);
    const uint32_t mask = win::drives::LogicalDriveMask();
    for (int i = 0; i < 26; ++i) discoveredLetters += (mask >> i) & 1;
    discovered = Measure(runs);
  }
  std::printf("ListUsbDrives, %d runs each:\n", runs);
  std::printf("  linked table, 26 letters:     median %.2f ms, slowest %.2f ms, %d USB drives listed\n",
              linked.median, linked.slowest, linked.listed);
  // Discovery gives out C: and D: to Z: only (A: and B: are the floppy letters).
  std::printf("  discovered table, %d letters: median %.2f ms, slowest %.2f ms, %d USB drives listed\n",
              discoveredLetters, discovered.median, discovered.slowest, discovered.listed);
  return 0;
}
