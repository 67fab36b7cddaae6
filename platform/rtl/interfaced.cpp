/*
 * References are counted in one atomic integer, and interface requests go through the virtual
 * GetInterface, where subclasses can answer further ids.
 */
#include "platform/rtl/interfaced.h"

namespace rtl {

HRESULT TInterfacedObject::QueryInterface(REFIID iid, void** object) {
  if (!object) return E_POINTER;
  *object = GetInterface(iid);
  if (!*object) return E_NOINTERFACE;
  AddRef();
  return S_OK;
}

ULONG TInterfacedObject::AddRef() { return static_cast<ULONG>(++FRefCount); }

ULONG TInterfacedObject::Release() {
  // The result is kept in a local because the object may be gone by the return.
  const int32_t count = --FRefCount;
  if (count == 0) delete this;
  return static_cast<ULONG>(count);
}

void* TInterfacedObject::GetInterface(REFIID iid) {
  return iid == IID_IUnknown ? static_cast<IUnknown*>(this) : nullptr;
}

}  // namespace rtl
