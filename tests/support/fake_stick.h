// A USB stick with the faults cheap sticks have: a loop device over the one file that the tests'
// FUSE file system (zfakestick, fake_stick_fs.cpp) serves, shown to the program as a USB drive.
// The stick may claim more than it keeps (writes past that wrap onto its start), answer reads of
// its latest writes from a cache of its own, and misread a marker string while storing it right.
// Everything is taken down when the object goes, also when a test fails half-way: partitions,
// loop device, FUSE mount, daemon. Tests that use it must be SERIAL, as for LoopVolume.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <memory>
#include <string>

#include "tests/support/loop_volume.h"
#include "tests/support/scoped.h"

namespace ztest {

struct FakeStickOptions {
  uint64_t claims = 0;        // bytes the stick reports
  uint64_t keeps = 0;         // bytes it really keeps; 0: all it claims
  uint64_t cache = 0;         // bytes of its own write cache; 0: none
  std::string corruptMarker = {};  // read back with one byte changed wherever it lies; empty: none
};

// zfakestick mounted on a folder of its own, serving the file `name`. Unmounted, and its daemon
// ended, when the object goes.
class FakeStickFile {
 public:
  explicit FakeStickFile(const FakeStickOptions& options, const std::string& name = "volume.img");
  ~FakeStickFile();
  FakeStickFile(const FakeStickFile&) = delete;
  FakeStickFile& operator=(const FakeStickFile&) = delete;

  const std::string& Folder() const { return mount_; }  // the mount, which holds the file
  std::string Path() const { return mount_ + "/" + name_; }
  // The sparse file that holds what the stick keeps, as it keeps it (no cache, no misreading).
  const std::string& Store() const { return store_; }
  std::string StoreBytes(uint64_t offset, size_t size) const;  // of the store, at an offset of it
  pid_t Daemon() const { return daemon_; }

 private:
  void Stop();

  TempDir dir_;
  std::string mount_, store_, name_;
  pid_t daemon_ = -1;
};

// The stick: a LoopVolume over that file, laid out and formatted as `layout` says (its size is
// the size the stick claims), shown as USB drive `letter` (removable, on a fake USB bus that
// follows the partitions Create makes).
class FakeStick {
 public:
  FakeStick(char letter, const FakeStickOptions& options, LoopVolumeOptions layout, DosDevices& dos, FakeSysfs& sysfs);
  LoopVolume& Volume() { return *volume_; }
  const FakeStickFile& File() const { return file_; }
  char Letter() const { return letter_; }

 private:
  char letter_;
  FakeStickFile file_;  // outlives the loop device over it
  std::unique_ptr<LoopVolume> volume_;
};

}  // namespace ztest
