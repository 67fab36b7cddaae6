// File-name helpers that need no drive table, and the running program's own file: the Windows
// face finds the program's folder here as the run-time library does.
#pragma once

#include "platform/core/ustring.h"

namespace rtl {

// A path separator: both the platform's and the Windows one count.
bool IsPathDelimiter(char16_t c);
// Folder part of a file name, with its trailing separator.
String ExtractFilePath(const String& fileName);
// Full path of the running program's file.
String ParamStr0();
// The number of arguments the program was started with, and each (1 the first; 0 is ParamStr0).
int ParamCount();
String ParamStr(int index);
// The running program's folder, ending in one path separator.
String ProgramFolder();

}  // namespace rtl
