#include "platform/win/handles.h"

#include <unistd.h>

#include <mutex>
#include <unordered_map>

#include "platform/drives/unique_fd.h"

namespace win {
namespace {

struct HandleTable {
  std::mutex lock;
  std::unordered_map<uintptr_t, std::unique_ptr<KernelObject>> objects;
  uintptr_t next = 0x100;  // steps of 4, like Windows; never 0 nor INVALID_HANDLE_VALUE
};

HandleTable& Table() {
  static HandleTable* table = new HandleTable;  // outlives every static that may close a handle
  return *table;
}

}  // namespace

FdObject::~FdObject() { UniqueFd(fd_).reset(); }  // the layer's one owner of a bare descriptor closes it

HANDLE NewHandle(std::unique_ptr<KernelObject> object) {
  auto& t = Table();
  std::lock_guard guard(t.lock);
  const uintptr_t value = t.next;
  t.next += 4;
  t.objects.emplace(value, std::move(object));
  return reinterpret_cast<HANDLE>(value);
}

// The pointer is borrowed and the lock is gone on return, so it holds only until the handle is
// closed.
KernelObject* LookupHandle(HANDLE handle) {
  auto& t = Table();
  std::lock_guard guard(t.lock);
  auto it = t.objects.find(reinterpret_cast<uintptr_t>(handle));
  return it == t.objects.end() ? nullptr : it->second.get();
}

size_t OpenHandleCount() {
  auto& t = Table();
  std::lock_guard guard(t.lock);
  return t.objects.size();
}

}  // namespace win

BOOL CloseHandle(HANDLE handle) {
  std::unique_ptr<win::KernelObject> object;
  {
    auto& t = win::Table();
    std::lock_guard guard(t.lock);
    auto it = t.objects.find(reinterpret_cast<uintptr_t>(handle));
    if (it == t.objects.end()) return win::FailWith(ERROR_INVALID_HANDLE);
    // Moved out under the lock, so when two threads close the same handle one gets the object and
    // the other ERROR_INVALID_HANDLE.
    object = std::move(it->second);
    t.objects.erase(it);
  }
  return TRUE;  // the object is released here, outside the lock
}
