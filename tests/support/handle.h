// A handle a test opened through the Windows face: closed when the test's scope ends, and the
// error of the open that failed kept beside it.
#pragma once

#include "platform/win/handles.h"
#include "platform/win/wintypes.h"

namespace ztest {

class Handle {
 public:
  explicit Handle(HANDLE h) : h_(h), error_(h == INVALID_HANDLE_VALUE ? GetLastError() : 0) {}
  ~Handle() {
    if (Valid()) CloseHandle(h_);
  }
  Handle(const Handle&) = delete;
  Handle& operator=(const Handle&) = delete;
  bool Valid() const { return h_ != INVALID_HANDLE_VALUE; }
  HANDLE Get() const { return h_; }
  DWORD Error() const { return error_; }

 private:
  HANDLE h_;
  DWORD error_;
};

}  // namespace ztest
