// The real fmifs.so, loaded the way the program loads it, and a callback that records what the
// library reports.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "platform/fmifs/fmifs_abi.h"

namespace fmifs_test {

// One callback call, as the library made it.
struct Event {
  DWORD command = 0;
  int percent = -1;   // command 0
  std::string text;   // command 14
  int done = -1;      // command 11: the data byte
};

// Records every call into the one process-wide log (the callback has no context of its own).
// A stop rule returning true makes that call answer FALSE.
class Recorder {
 public:
  using StopRule = std::function<bool(const Event&)>;
  explicit Recorder(StopRule stop = nullptr);
  ~Recorder();
  Recorder(const Recorder&) = delete;
  Recorder& operator=(const Recorder&) = delete;

  static BOOLEAN Callback(DWORD command, DWORD subAction, void* data);

  const std::vector<Event>& Events() const { return events_; }
  std::vector<DWORD> Commands() const;
  std::vector<int> Percents() const;
  std::vector<std::string> Lines() const;
  bool HasLineWith(const std::string& words) const;
  // The data byte of the one done report; -1 when there was none, -2 when there were several.
  int Done() const;
  // Calls made after the first FALSE answer, the done report aside.
  int CallsAfterStop() const;
  std::string Dump() const;  // for failure messages

 private:
  std::vector<Event> events_;
  StopRule stop_;
  int stoppedAt_ = -1;
};

// fmifs.so from the program's folder, found by LoadLibraryW("fmifs.dll") as the component finds it.
class Library {
 public:
  Library();
  ~Library();
  Library(const Library&) = delete;
  Library& operator=(const Library&) = delete;
  PFORMATEX FormatEx() const { return formatEx_; }
  PCHKDSK Chkdsk() const { return chkdsk_; }

 private:
  void* module_ = nullptr;
  PFORMATEX formatEx_ = nullptr;
  PCHKDSK chkdsk_ = nullptr;
};

// The whole library loaded once per test program, like the component keeps it loaded.
const Library& Fmifs();

// Runs FormatEx / Chkdsk into the live Recorder, each BOOL as -1 or 0 as the component passes them.
void Format(const std::u16string& root, const std::u16string& fs, const std::u16string& label, bool quick,
            DWORD clusterSize = 0);
void Check(const std::u16string& root, const std::u16string& fs, bool fix, bool verbose = false);

// blkid's view of a device: TYPE and LABEL ("" when missing).
std::string BlkidValue(const std::string& device, const std::string& tag);
// Reads / writes raw bytes of a device or image.
std::string ReadBytes(const std::string& path, uint64_t offset, size_t length);
void WriteBytes(const std::string& path, uint64_t offset, const std::string& bytes);

}  // namespace fmifs_test
