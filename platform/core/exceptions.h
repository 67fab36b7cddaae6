// The run-time library's exceptions: every room of the layer raises them.
#pragma once

#include <exception>
#include <string>

#include "platform/core/ustring.h"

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

}  // namespace rtl
