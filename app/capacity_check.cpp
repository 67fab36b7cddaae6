#include "app/capacity_check.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <limits>
#include <memory>
#include <new>
#include <optional>
#include <random>

#include "app/owned_handle.h"
#include "app/stick_layout.h"
#include "platform/rtl/sysutils.h"
#include "platform/rtl/translation.h"
#include "platform/win/disks.h"
#include "platform/win/windows.h"

namespace {

constexpr uint64_t kMiB = 1ull << 20;
constexpr uint64_t kMaxStride = 64 * kMiB;
// Every 512 bytes carry a marker: a stick addresses no smaller unit, so a wrap that lands between
// two blocks still shows whose bytes came back.
constexpr uint64_t kSector = 512;
constexpr uint64_t kChunk = kMiB;  // the most one call writes or reads
// The first stretch is written last and at least this long, so a stick's own cache of its latest
// writes has let go of every earlier block by the time they are read back.
constexpr uint64_t kCacheOutlasted = 48 * kMiB;
constexpr char kMagic[8] = {'Z', 'O', 'R', 'V', 'C', 'H', 'K', '1'};

// The bytes a sector of the check holds: the magic, the run's random value, the sector's offset
// in the range, then a stream drawn from those two, so that a sector that holds bytes no other
// was given is told from one that holds another sector's.
void FillSector(BYTE* sector, uint64_t Run, uint64_t Offset) {
  std::memcpy(sector, kMagic, 8);
  std::memcpy(sector + 8, &Run, 8);
  std::memcpy(sector + 16, &Offset, 8);
  uint64_t state = Run ^ (Offset * 0x9E3779B97F4A7C15ull);
  for (uint64_t at = 24; at < kSector; at += 8) {
    // splitmix64
    uint64_t z = (state += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    z ^= z >> 31;
    std::memcpy(sector + at, &z, 8);
  }
}

// A buffer aligned for reads and writes that bypass the system's caches.
struct AlignedFree {
  void operator()(BYTE* p) const { ::operator delete[](p, std::align_val_t(4096)); }
};
using AlignedBuffer = std::unique_ptr<BYTE[], AlignedFree>;
AlignedBuffer NewAligned(size_t bytes) {
  return AlignedBuffer(static_cast<BYTE*>(::operator new[](bytes, std::align_val_t(4096))));
}

// What the work aside found; read on the user-interface thread once it has ended.
struct TCheckOutcome {
  bool Stopped = false;
  DWORD Error = ERROR_SUCCESS;  // a write, flush or read the system failed
  bool ErrorOnRead = false;
  uint64_t ErrorAt = 0;
  // The least distance between a sector and the sector whose bytes it returned: the stick keeps
  // about this much before it wraps.
  uint64_t AliasDistance = std::numeric_limits<uint64_t>::max();
  // The first sector that returned bytes no sector was given.
  uint64_t FirstWrong = std::numeric_limits<uint64_t>::max();
  bool Wrapped() const { return AliasDistance != std::numeric_limits<uint64_t>::max(); }
  bool Sound() const { return !Wrapped() && FirstWrong == std::numeric_limits<uint64_t>::max(); }
};

bool MoveTo(HANDLE Device, uint64_t Offset) {
  LARGE_INTEGER at;
  at.QuadPart = static_cast<LONGLONG>(Offset);
  return SetFilePointerEx(Device, at, nullptr, FILE_BEGIN) != FALSE;
}

// Writes and reads whole chunks at an offset; the system's error on failure.
DWORD WriteAt(HANDLE Device, uint64_t Offset, const BYTE* Data, DWORD Bytes) {
  DWORD done = 0;
  if (!MoveTo(Device, Offset) || !WriteFile(Device, Data, Bytes, &done, nullptr)) return GetLastError();
  return done == Bytes ? ERROR_SUCCESS : ERROR_DISK_FULL;
}
DWORD ReadAt(HANDLE Device, uint64_t Offset, BYTE* Data, DWORD Bytes) {
  DWORD done = 0;
  if (!MoveTo(Device, Offset) || !ReadFile(Device, Data, Bytes, &done, nullptr)) return GetLastError();
  return done == Bytes ? ERROR_SUCCESS : ERROR_HANDLE_EOF;
}

// Compares what a sector returned with what it was given; notes whose bytes came back otherwise.
void Judge(const BYTE* Got, uint64_t Run, uint64_t Offset, BYTE* Scratch, TCheckOutcome& Outcome) {
  FillSector(Scratch, Run, Offset);
  if (std::memcmp(Got, Scratch, kSector) == 0) return;
  uint64_t run = 0, named = 0;
  std::memcpy(&run, Got + 8, 8);
  std::memcpy(&named, Got + 16, 8);
  if (std::memcmp(Got, kMagic, 8) == 0 && run == Run && named != Offset) {
    FillSector(Scratch, Run, named);
    if (std::memcmp(Got, Scratch, kSector) == 0) {
      const uint64_t distance = named > Offset ? named - Offset : Offset - named;
      Outcome.AliasDistance = std::min(Outcome.AliasDistance, distance);
      return;
    }
  }
  Outcome.FirstWrong = std::min(Outcome.FirstWrong, Offset);
}

// The check's work, aside from the window: every run written, the writes flushed to the device,
// every run read back and judged, in the order CheckRuns gives. Reads and writes bypass the
// system's caches (the handle is opened without buffering).
TCheckOutcome WriteAndReadBack(HANDLE Device, const std::vector<TCheckRun>& Runs, uint64_t Run, TStepReport& Report) {
  TCheckOutcome outcome;
  const AlignedBuffer buffer = NewAligned(kChunk);
  BYTE scratch[kSector];
  uint64_t moved = 0;
  for (const bool reading : {false, true}) {
    for (const TCheckRun& run : Runs) {
      for (uint64_t at = run.Start; at < run.Start + run.Length; at += kChunk) {
        if (Report.StopAsked()) {
          outcome.Stopped = true;
          return outcome;
        }
        const auto bytes = static_cast<DWORD>(std::min(kChunk, run.Start + run.Length - at));
        if (!reading) {
          for (uint64_t s = 0; s < bytes; s += kSector) FillSector(buffer.get() + s, Run, at + s);
        }
        const DWORD error = reading ? ReadAt(Device, at, buffer.get(), bytes) : WriteAt(Device, at, buffer.get(), bytes);
        if (error != ERROR_SUCCESS) {
          outcome.Error = error;
          outcome.ErrorOnRead = reading;
          outcome.ErrorAt = at;
          return outcome;
        }
        if (reading) {
          for (uint64_t s = 0; s < bytes; s += kSector) Judge(buffer.get() + s, Run, at + s, scratch, outcome);
        }
        moved += bytes;
        Report.Done(moved);
      }
    }
    if (!reading && !FlushFileBuffers(Device)) {
      outcome.Error = GetLastError();
      outcome.ErrorAt = 0;
      return outcome;
    }
  }
  return outcome;
}

// The first and the last MiB of the range as they were before the check: written back after it,
// so the stick's partition table and boot area are what the system found there (a table the
// kernel read again meanwhile would lose the drive's volume before the layout has seen it).
class TSavedEnds {
 public:
  // The system's error when they cannot be read.
  DWORD Save(HANDLE Device, uint64_t Bytes, uint32_t SectorBytes) {
    const uint64_t end = Bytes / SectorBytes * SectorBytes;
    const uint64_t length = std::min(kMiB, end);
    starts_ = {0, end - length};
    for (size_t i = 0; i < 2; ++i) {
      bytes_[i] = NewAligned(length);
      if (const DWORD error = ReadAt(Device, starts_[i], bytes_[i].get(), static_cast<DWORD>(length))) return error;
    }
    length_ = length;
    return ERROR_SUCCESS;
  }
  // The last MiB first: on a small range the two overlap, and the first holds the table.
  DWORD Restore(HANDLE Device) const {
    if (length_ == 0) return ERROR_SUCCESS;
    for (const size_t i : {1, 0})
      if (const DWORD error = WriteAt(Device, starts_[i], bytes_[i].get(), static_cast<DWORD>(length_))) return error;
    return FlushFileBuffers(Device) ? ERROR_SUCCESS : GetLastError();
  }

 private:
  std::array<uint64_t, 2> starts_{};
  std::array<AlignedBuffer, 2> bytes_;
  uint64_t length_ = 0;
};

uint64_t NewRunValue() {
  std::random_device random;
  return (static_cast<uint64_t>(random()) << 32) ^ random();
}

// What the check opens: the whole disk, or only the drive's volume when the disk keeps others.
// Opened for writing without write sharing, it is the disk's (or the volume's) lock meanwhile.
HANDLE OpenTarget(const TDriveDisk& Disk, const String& DrvName) {
  const String path = Disk.OtherVolumes > 0 ? u"\\\\.\\" + DrvName : u"\\\\.\\PhysicalDrive" + rtl::IntToStr(Disk.Number);
  return CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                     FILE_FLAG_NO_BUFFERING, nullptr);
}

// The bytes the opened target claims; none, with the last error set, when it cannot be asked.
std::optional<uint64_t> TargetBytes(const TDriveDisk& Disk, const OwnedHandle& Device) {
  if (Disk.OtherVolumes == 0) return Disk.Bytes;
  GET_LENGTH_INFORMATION length{};
  DWORD returned = 0;
  if (!DeviceIoControl(Device.Get(), IOCTL_DISK_GET_LENGTH_INFO, nullptr, 0, &length, sizeof length, &returned, nullptr))
    return std::nullopt;
  return static_cast<uint64_t>(length.Length.QuadPart);
}

String MB(uint64_t Bytes) { return rtl::IntToStr(Bytes / kMiB) + u" MB"; }

// What a stick keeps, in the largest unit that leaves a whole number above zero.
String KeptSize(uint64_t Bytes) {
  if (Bytes >= kMiB) return MB(Bytes);
  if (Bytes >= 1024) return rtl::IntToStr(Bytes / 1024) + u" KB";
  return rtl::IntToStr(Bytes) + u" " + rtl::Translated("capacity_check", "bytes");
}

}  // namespace

std::vector<TCheckRun> CheckRuns(uint64_t Bytes, uint32_t SectorBytes) {
  const uint64_t block = std::max<uint64_t>(4096, SectorBytes);
  uint64_t stride = kMiB;
  while (stride < kMaxStride && 4 * stride * stride <= Bytes * block) stride *= 2;
  const uint64_t end = Bytes / SectorBytes * SectorBytes;  // the last sector included
  const uint64_t head = std::min(std::max(stride, kCacheOutlasted), end);
  const uint64_t tail = std::max(head, end >= stride ? end - stride : 0);
  std::vector<TCheckRun> runs;
  if (tail < end) runs.push_back({tail, end - tail});
  for (uint64_t at = (head + stride - 1) / stride * stride; at + block <= tail; at += stride) runs.push_back({at, block});
  runs.push_back({0, head});
  return runs;
}

bool CheckCapacity(const String& Letter, TStepReport& Report) {
  const String drvName = Letter + u":";
  const auto disk = QueryDriveDisk(Letter.at(0));
  OwnedHandle device(disk ? OpenTarget(*disk, drvName) : INVALID_HANDLE_VALUE);
  const auto bytes = device.Valid() ? TargetBytes(*disk, device) : std::nullopt;
  if (!bytes) {
    const DWORD error = GetLastError();
    Report.Line(error == ERROR_SHARING_VIOLATION
                    ? rtl::WithArgs(rtl::Translated("capacity_check", "The capacity of USB Drive %1 cannot be checked: it is in use."), {drvName})
                    : rtl::WithArgs(rtl::Translated("capacity_check", "The capacity of USB Drive %1 cannot be checked: %2"), {drvName, rtl::SysErrorMessage(error)}));
    return true;
  }
  const std::vector<TCheckRun> runs = CheckRuns(*bytes, disk->SectorBytes);
  uint64_t written = 0;
  for (const TCheckRun& run : runs) written += run.Length;
  const String claims = MB(*bytes);
  Report.Line(rtl::WithArgs(rtl::Translated("capacity_check", "Checking that USB Drive %1 keeps the %2 it claims (%3 of test data written across it and read back)"), {drvName, claims, MB(written)}));
  const String step = rtl::WithArgs(rtl::Translated("capacity_check", "Checking the capacity of %1"), {drvName});
  Report.Phase(step, 2 * written);
  const uint64_t runValue = NewRunValue();
  TCheckOutcome outcome;
  Report.RunAside([&] {
    TSavedEnds ends;
    if (const DWORD error = ends.Save(device.Get(), *bytes, disk->SectorBytes)) {
      outcome.Error = error;
      outcome.ErrorOnRead = true;
      return;
    }
    outcome = WriteAndReadBack(device.Get(), runs, runValue, Report);
    const DWORD restored = ends.Restore(device.Get());
    if (restored != ERROR_SUCCESS && outcome.Error == ERROR_SUCCESS && !outcome.Stopped) outcome.Error = restored;
  });
  device.Close();
  if (outcome.Stopped) return false;

  const String mayBeLost = u" " + rtl::Translated("capacity_check", "Test data was written to it, so what it held before may be lost.");
  if (outcome.Error != ERROR_SUCCESS) {
    const String cause = rtl::SysErrorMessage(outcome.Error);
    const String what =
        outcome.ErrorOnRead
            ? rtl::WithArgs(rtl::Translated("capacity_check", "USB Drive %1 cannot be read at %2: %3. It is failing, or was pulled out."), {drvName, MB(outcome.ErrorAt), cause})
        : outcome.ErrorAt
            ? rtl::WithArgs(rtl::Translated("capacity_check", "USB Drive %1 cannot be written at %2: %3. It is failing, or was pulled out."), {drvName, MB(outcome.ErrorAt), cause})
            : rtl::WithArgs(rtl::Translated("capacity_check", "USB Drive %1 cannot be written: %2. It is failing, or was pulled out."), {drvName, cause});
    Report.Line(what);
    Report.Failed(drvName, step, what + mayBeLost);
    return false;
  }
  if (!outcome.Sound()) {
    // A wrap tells the size the stick keeps; without one, it keeps what lies before its first fault.
    const uint64_t keeps = std::min(outcome.Wrapped() ? outcome.AliasDistance : outcome.FirstWrong, *bytes);
    const String what =
        keeps == 0
            ? rtl::WithArgs(rtl::Translated("capacity_check", "USB Drive %1 claims %2 but returns other bytes than it was given from its first sector on: "
                                            "it is a counterfeit or failing stick. Use another stick."), {drvName, claims})
            : rtl::WithArgs(rtl::Translated("capacity_check", "USB Drive %1 claims %2 but keeps only about %3: it is a counterfeit or failing stick. "
                                            "Use another stick."), {drvName, claims, KeptSize(keeps)});
    Report.Line(what);
    Report.Failed(drvName, step, what + mayBeLost);
    return false;
  }
  Report.Line(rtl::WithArgs(rtl::Translated("capacity_check", "USB Drive %1 keeps the %2 it claims"), {drvName, claims}));
  return true;
}
