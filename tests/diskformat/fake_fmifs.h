// A stand-in for the file-system utility library that replays a scripted sequence of callback
// commands and records the arguments it was called with. Built as "fmifs.so" beside the test
// program, so the component loads it exactly as it loads the real one.
#pragma once

#include "platform/fmifs/fmifs_abi.h"

// What a scripted step hands the callback as its data.
enum FakeDataKind : int32_t {
  fdNone = 0,  // a null pointer: the callback must not read it
  fdInt = 1,   // a 32-bit integer (progress)
  fdByte = 2,  // one byte (done)
  fdText = 3,  // a FMIFS_TEXTOUTPUT with the given OEM text
};

struct FakeStep {
  DWORD Command;
  int32_t Kind;
  int32_t Value;
  const char* Text;  // copied when the script is set
};

inline constexpr int kFakeMaxSteps = 1024;
inline constexpr int kFakeTextUnits = 128;

// The last call of either export, with its arguments as received, and the callback's answers.
struct FakeRecord {
  int32_t FormatExCalls;
  int32_t ChkdskCalls;
  char16_t DriveRoot[kFakeTextUnits];
  char16_t FileSystem[kFakeTextUnits];
  char16_t Label[kFakeTextUnits];  // FormatEx only
  DWORD MediaFlag;
  BOOL QuickFormat;
  DWORD ClusterSize;
  BOOL CorrectErrors;
  BOOL Verbose;
  BOOL CheckOnlyIfDirty;
  BOOL ScanDrive;
  int32_t UnusedPointersSet;  // Chkdsk's two unused pointers that were not null
  int32_t AnswerCount;
  BOOLEAN Answers[kFakeMaxSteps];  // one per scripted step, in order
};

extern "C" {
// Replaces the script of the next calls; both exports replay the same script.
void FakeFmifsSetScript(const FakeStep* steps, int32_t count);
// Forgets the calls recorded so far.
void FakeFmifsReset();
const FakeRecord* FakeFmifsRecord();
}

using PFakeFmifsSetScript = void (*)(const FakeStep*, int32_t);
using PFakeFmifsReset = void (*)();
using PFakeFmifsRecord = const FakeRecord* (*)();
