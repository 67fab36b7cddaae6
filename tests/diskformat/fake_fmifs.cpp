/*
 * Plays the library's side of a format or check: an export stores its arguments in the shared
 * record, then Replay calls the callback once per scripted step, in order, before the export
 * returns. The script must be set before that call and stays in place for later ones. The test
 * reads arguments and answers back through FakeFmifsRecord.
 */
#include "tests/diskformat/fake_fmifs.h"

#include <algorithm>
#include <string>
#include <vector>

namespace {

struct Step {
  DWORD command;
  int32_t kind;
  int32_t value;
  std::string text;
};

std::vector<Step> script;
FakeRecord record{};

void CopyText(char16_t (&target)[kFakeTextUnits], LPCWSTR text) {
  std::u16string value = text ? std::u16string(text) : std::u16string(u"<null>");
  // Leaves room for the terminator: a text of 200 units is cut to 127, with the zero at index 127.
  value.resize(std::min<size_t>(value.size(), kFakeTextUnits - 1));
  std::copy(value.begin(), value.end(), target);
  target[value.size()] = 0;
}

// Each step's data lives on this frame for the length of its callback only, as in the library.
void Replay(PFMIFSCALLBACK callback) {
  // Answers restart with each replay, while the call counters add up until a reset.
  record.AnswerCount = 0;
  for (const Step& step : script) {
    int32_t number = step.value;
    BOOLEAN byte = static_cast<BOOLEAN>(step.value);
    FMIFS_TEXTOUTPUT output{0, step.text.c_str()};
    void* data = nullptr;
    switch (step.kind) {
      case fdInt: data = &number; break;
      case fdByte: data = &byte; break;
      case fdText: data = &output; break;
      // Any other kind leaves the data pointer null.
      default: break;
    }
    // The answer is only recorded; a false one does not end the replay.
    const BOOLEAN answer = callback(step.command, 0xA5A5A5A5u, data);
    if (record.AnswerCount < kFakeMaxSteps) record.Answers[record.AnswerCount++] = answer;
  }
}

}  // namespace

extern "C" {

void FakeFmifsSetScript(const FakeStep* steps, int32_t count) {
  // Cleared first, so a count of zero leaves an empty script, and the next call makes no
  // callbacks.
  script.clear();
  for (int32_t i = 0; i < count && i < kFakeMaxSteps; ++i)
    script.push_back({steps[i].Command, steps[i].Kind, steps[i].Value, steps[i].Text ? steps[i].Text : ""});
}

void FakeFmifsReset() {
  // Drops the script too, not just the recorded calls.
  record = FakeRecord{};
  script.clear();
}

// Points at the live record, so later calls change what the caller sees.
const FakeRecord* FakeFmifsRecord() { return &record; }

#ifndef FAKE_FMIFS_NO_FORMATEX
void FormatEx(LPCWSTR DriveRoot, DWORD MediaFlag, LPCWSTR FileSystem, LPCWSTR Label, BOOL QuickFormat,
              DWORD ClusterSize, PFMIFSCALLBACK Callback) {
  ++record.FormatExCalls;
  CopyText(record.DriveRoot, DriveRoot);
  CopyText(record.FileSystem, FileSystem);
  CopyText(record.Label, Label);
  record.MediaFlag = MediaFlag;
  record.QuickFormat = QuickFormat;
  record.ClusterSize = ClusterSize;
  Replay(Callback);
}
#endif

#ifndef FAKE_FMIFS_NO_CHKDSK
void Chkdsk(LPCWSTR DriveRoot, LPCWSTR FileSystem, BOOL CorrectErrors, BOOL Verbose, BOOL CheckOnlyIfDirty,
            BOOL ScanDrive, void* Unused1, void* Unused2, PFMIFSCALLBACK Callback) {
  // Fields that only FormatEx fills, such as Label, keep their earlier values here.
  ++record.ChkdskCalls;
  CopyText(record.DriveRoot, DriveRoot);
  CopyText(record.FileSystem, FileSystem);
  record.CorrectErrors = CorrectErrors;
  record.Verbose = Verbose;
  record.CheckOnlyIfDirty = CheckOnlyIfDirty;
  record.ScanDrive = ScanDrive;
  record.UnusedPointersSet = (Unused1 != nullptr) + (Unused2 != nullptr);
  Replay(Callback);
}
#endif

}  // extern "C"
