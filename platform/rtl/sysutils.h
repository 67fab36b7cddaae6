// File-name helpers and system texts of the run-time library; its exceptions and the program's
// own file come from the floor below (platform/core).
#pragma once

#include <cstdint>
#include <string>

#include "platform/core/exceptions.h"
#include "platform/core/file_names.h"
#include "platform/core/ustring.h"

namespace rtl {

// Replaces each %s in turn by the next argument.
String Format(const String& pattern, std::initializer_list<String> args);

// Decimal text of a whole number: a minus sign when negative, then the digits; no padding, no
// grouping. The one way the system writes a number as text, for every width it counts in.
String IntToStr(int32_t value);
String IntToStr(int64_t value);
String IntToStr(uint32_t value);
String IntToStr(uint64_t value);

// A number with one decimal, rounded to the nearest tenth: "30.8", "0.0", "-1.5". The one way
// the system writes a number that is not whole.
String OneDecimal(double value);

// A size as people read it: whole MB below 1 GB, GB with one decimal from there (counted in
// 1024s, as Windows counts them): "600 MB", "30.8 GB".
String SizeText(uint64_t bytes);

// Absolute form of a file name: relative names are taken against the current folder.
String ExpandFileName(const String& fileName);
// True for an existing file; a folder does not count, a symbolic link counts when its target exists.
bool FileExists(const String& fileName);
bool DirectoryExists(const String& folder);
// Creates the folder and every missing parent; true when the folder exists afterwards.
bool ForceDirectories(const String& folder);
String IncludeTrailingPathDelimiter(const String& path);

String UpperCase(const String& text);  // ASCII letters only

// The system text of a Windows or COM result code: the message table's text without its trailing
// blanks, control characters and full stops; empty for a code the table does not know.
String SysErrorMessage(uint32_t code);

}  // namespace rtl
