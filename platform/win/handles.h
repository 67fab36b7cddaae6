// The handle table: every HANDLE the platform gives out names one owned kernel object.
#pragma once

#include <memory>

#include "platform/win/wintypes.h"

namespace win {

// What a handle stands for; its destructor releases the underlying resource.
class KernelObject {
 public:
  virtual ~KernelObject() = default;
};

// A file, device or pipe end: an owned file descriptor, closed with the object. (The header names
// no engine type: the system's units include it, and see the face alone.)
class FdObject : public KernelObject {
 public:
  explicit FdObject(int fd) : fd_(fd) {}
  ~FdObject() override;
  FdObject(const FdObject&) = delete;
  FdObject& operator=(const FdObject&) = delete;
  int Fd() const { return fd_; }

 private:
  const int fd_;
};

// Registers the object and answers its new handle; handle values are never reused.
HANDLE NewHandle(std::unique_ptr<KernelObject> object);
// The object behind a handle, or null for a closed or foreign handle.
KernelObject* LookupHandle(HANDLE handle);
template <typename T>
T* HandleAs(HANDLE handle) {
  return dynamic_cast<T*>(LookupHandle(handle));
}
// The number of handles open now (tests count them).
size_t OpenHandleCount();

}  // namespace win

BOOL CloseHandle(HANDLE handle);
