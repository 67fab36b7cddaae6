// The console command runner of unit zorvane_Src.
#pragma once

#include <vector>

#include "platform/core/ustring.h"
#include "platform/win/wintypes.h"

class TStepReport;

namespace vcl {
class TMemo;
}

// How a console program run fared: whether it started (else the system's error code for why
// not), and its exit code once it ended.
struct TConsoleOutcome {
  bool Started = false;
  DWORD StartError = 0;
  DWORD ExitCode = 0;
  // What the program told besides its log lines and its progress (platform/core/tool_lines.h),
  // each without its mark, such as "starts bios uefi secureboot".
  std::vector<String> Told;
  bool Succeeded() const { return Started && ExitCode == 0; }
};

// Runs a console program without showing it, waits for its end while the window keeps handling
// its messages, and appends everything the program wrote to its standard output to the memo's
// text. Failures to start the program leave the memo unchanged; the answer says how it fared.
// The lines in which a tool of ours tells how far its long work is go to Report's phase instead
// (when there is a Report), and stay out of the memo.
TConsoleOutcome RunConsoleProgram(const String& CommandLine, vcl::TMemo* Memo, TStepReport* Report = nullptr);

// The same, reporting nothing: failures to start the program are silent.
void RunConsoleCommand(const String& CommandLine, vcl::TMemo* Memo);
