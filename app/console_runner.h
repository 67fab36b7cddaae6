// The console command runner of unit zorvane_Src.
#pragma once

#include "platform/rtl/ustring.h"

namespace vcl {
class TMemo;
}

// Runs a console program without showing it, waits for its end while the window keeps handling
// its messages, and appends everything the program wrote to its standard output to the memo's
// text. Failures to start the program are silent: the memo is then unchanged.
void RunConsoleCommand(const String& CommandLine, vcl::TMemo* Memo);
