// Exceptions and file-name helpers of the run-time library.
#pragma once

#include <cstdint>
#include <exception>
#include <string>

#include "platform/rtl/ustring.h"

namespace rtl {

// The base exception: carries only its message.
class Exception : public std::exception {
 public:
  explicit Exception(String message);
  const String& Message() const noexcept { return message_; }
  const char* what() const noexcept override { return utf8_.c_str(); }

 private:
  String message_;
  std::string utf8_;
};

// Raised by conversions that do not fit their target type.
class ERangeError : public Exception {
 public:
  ERangeError() : Exception(u"Range check error") {}
};

// The silent exception: ends what runs, and the default handler shows nothing for it.
class EAbort : public Exception {
 public:
  EAbort() : Exception(u"Operation aborted") {}
};
// Raises EAbort.
[[noreturn]] void Abort();

// A failed system call, with the system's own text.
class EOSError : public Exception {
 public:
  EOSError(String message, unsigned errorCode) : Exception(std::move(message)), ErrorCode(errorCode) {}
  unsigned ErrorCode;
};

// Replaces each %s in turn by the next argument.
String Format(const String& pattern, std::initializer_list<String> args);

// Absolute form of a file name: relative names are taken against the current folder.
String ExpandFileName(const String& fileName);
// Folder part of a file name, with its trailing separator.
String ExtractFilePath(const String& fileName);
// Full path of the running program's file.
String ParamStr0();
// The running program's folder, ending in one path separator.
String ProgramFolder();
// True for an existing file; a folder does not count, a symbolic link counts when its target exists.
bool FileExists(const String& fileName);
bool DirectoryExists(const String& folder);
// Creates the folder and every missing parent; true when the folder exists afterwards.
bool ForceDirectories(const String& folder);
// A path separator: both the platform's and the Windows one count.
bool IsPathDelimiter(char16_t c);
String IncludeTrailingPathDelimiter(const String& path);

String UpperCase(const String& text);  // ASCII letters only

// The system text of a Windows or COM result code: the message table's text without its trailing
// blanks, control characters and full stops; empty for a code the table does not know.
String SysErrorMessage(uint32_t code);

}  // namespace rtl
