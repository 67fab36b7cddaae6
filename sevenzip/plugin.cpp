// The library loader and format handler: T7zPlugin, T7zArchive, CheckLibraryResult.
#include <cstring>
#include <string>
#include <utility>

#include "platform/rtl/sysutils.h"
#include "platform/rtl/translation.h"
#include "platform/win/messages.h"
#include "platform/win/modules.h"
#include "sevenzip/sevenzip.h"

namespace sevenzip {

// Binds a codec library at run time: loads the module, finds its exports by name and turns failing
// results into exceptions with the system's text. The base constructor secures the module handle
// and CreateObject before the derived one looks up GetHandlerProperty on the same handle. A fully
// built object therefore has both pointers set, and its methods call them without a check. The
// string and class id readers both go through GetHandlerProperty and put the value they then own
// into a holder.
void CheckLibraryResult(HRESULT code) {
  if (code != S_OK) throw rtl::Exception(rtl::SysErrorMessage(static_cast<DWORD>(code)));
}

namespace {

void CheckNegative(HRESULT code) {
  if (FAILED(code)) throw rtl::Exception(rtl::SysErrorMessage(static_cast<DWORD>(code)));
}

}  // namespace

T7zPlugin::T7zPlugin(const String& lib) {
  FHandle = LoadLibraryW(lib.c_str());
  if (!FHandle) throw rtl::Exception(rtl::WithArgs(rtl::Translated("sevenzip", "Error loading library %1"), {lib}));
  FCreateObject = reinterpret_cast<TCreateObjectFunc>(GetProcAddress(FHandle, "CreateObject"));
  if (!FCreateObject) {
    // The destructor does not run for an object whose own constructor throws, so the module is
    // freed here.
    FreeLibrary(FHandle);
    throw rtl::Exception(rtl::Format(u"%s is not a 7z library", {lib}));
  }
}

T7zPlugin::~T7zPlugin() {
  if (FHandle) FreeLibrary(FHandle);
}

void T7zPlugin::CreateObject(const GUID& clsid, const GUID& iid, void** obj) {
  CheckNegative(FCreateObject(&clsid, &iid, obj));
}

T7zArchive::T7zArchive(const String& lib) : T7zPlugin(lib) {
  FGetHandlerProperty = reinterpret_cast<TGetHandlerPropertyFunc>(GetProcAddress(FHandle, "GetHandlerProperty"));
  if (!FGetHandlerProperty) {
    // The base's destructor runs as this raise unwinds; it must find nothing left to free.
    FreeLibrary(std::exchange(FHandle, nullptr));
    throw rtl::Exception(rtl::Format(u"%s is not a Format library", {lib}));
  }
  FClassId = GUID{};
}

PROPVARIANT T7zArchive::GetHandlerProperty(PROPID propID) {
  PROPVARIANT value = rtl::EmptyPropVariant();
  const HRESULT result = FGetHandlerProperty(propID, &value);
  if (FAILED(result)) {
    // CheckNegative throws and the caller never receives the value, so whatever the library put in
    // it is released first.
    PropVariantClear(&value);
    CheckNegative(result);
  }
  return value;
}

String T7zArchive::GetLibStringProperty(PROPID Index) {
  const rtl::TPropVariantHolder value(GetHandlerProperty(Index));
  return rtl::VarToStr(value.Value());
}

GUID T7zArchive::GetLibGUIDProperty(PROPID Index) {
  const rtl::TPropVariantHolder holder(GetHandlerProperty(Index));
  const PROPVARIANT& value = holder.Value();
  // The type is tested first because bstrVal has meaning only for VT_BSTR. The length is in bytes:
  // 8 UTF-16 units make the 16 needed, and a null string counts as 0 and raises.
  if (value.vt != VT_BSTR || SysStringByteLen(value.bstrVal) < sizeof(GUID))
    throw rtl::Exception(rtl::Format(u"Handler property %s is not a class id",
                                     {rtl::IntToStr(Index)}));
  GUID id;
  // Copied as raw bytes, since a GUID may contain zeros that would end a text copy; bytes after
  // the sixteenth are ignored.
  std::memcpy(&id, value.bstrVal, sizeof id);
  return id;
}

}  // namespace sevenzip
