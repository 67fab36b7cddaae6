// Test helpers: the scripted library as the component loads it, and a recorder of the component's
// events.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "diskformat/qevfmtdisk.h"
#include "tests/diskformat/fake_fmifs.h"

namespace diskformat_test {

// Scripted steps.
FakeStep Progress(int32_t percent, DWORD command = FMIFS_PROGRESS);
FakeStep Done(uint8_t flag, DWORD command = FMIFS_DONE);
FakeStep Output(const char* text, DWORD command = FMIFS_OUTPUT);
FakeStep Bare(DWORD command);  // no data at all

// The fake library, loaded by the same name the component uses, so both share one copy.
class FakeLibrary {
 public:
  FakeLibrary();
  ~FakeLibrary();
  FakeLibrary(const FakeLibrary&) = delete;
  FakeLibrary& operator=(const FakeLibrary&) = delete;

  bool Loaded() const { return handle_ != nullptr; }
  void Script(const std::vector<FakeStep>& steps) const;
  const FakeRecord& Record() const { return *record_(); }
  std::vector<int> Answers() const;

 private:
  HMODULE handle_ = nullptr;
  PFakeFmifsSetScript setScript_ = nullptr;
  PFakeFmifsReset reset_ = nullptr;
  PFakeFmifsRecord record_ = nullptr;
};

// Collects the component's events in order: "progress N" for a percentage, the text for a line.
// CancelWhen, if set, decides the Cancel flag each handler hands back.
class EventRecorder {
 public:
  explicit EventRecorder(qevfmtdisk::TQevFmtChkDsk& component);
  std::vector<std::string> events;
  std::function<bool(const std::string& event)> CancelWhen;
  std::vector<std::string> Lines() const;  // the text lines only

 private:
  void Note(const std::string& event, bool& cancel);
};

std::string Utf8(const std::u16string& text);
std::string Utf8(const char16_t* text);

}  // namespace diskformat_test
