/*
 * Clears tagged values and converts them to text, a truth value or a 32-bit integer. Each
 * conversion settles the types it treats specially, then widens the integer types through one
 * shared helper. A type that neither step accepts ends in an EVariantTypeCastError naming the
 * source and target types.
 */
#include "platform/rtl/variants.h"

#include <limits>
#include <string>

#include "platform/rtl/interfaced.h"

HRESULT PropVariantClear(PROPVARIANT* value) {
  if (!value) return E_INVALIDARG;
  // The string must be freed before the value is overwritten, which loses its pointer. The value
  // is empty afterwards, so clearing it again frees nothing.
  if (value->vt == VT_BSTR) SysFreeString(value->bstrVal);
  *value = rtl::EmptyPropVariant();
  return S_OK;
}

namespace rtl {
namespace {

String TypeName(VARTYPE vt) {
  switch (vt) {
    case VT_EMPTY: return u"Empty";
    case VT_I2: return u"Smallint";
    case VT_I4: return u"Integer";
    case VT_BSTR: return u"OleStr";
    case VT_BOOL: return u"Boolean";
    case VT_I1: return u"ShortInt";
    case VT_UI1: return u"Byte";
    case VT_UI2: return u"Word";
    case VT_UI4: return u"Cardinal";
    case VT_I8: return u"Int64";
    case VT_UI8: return u"UInt64";
    case VT_FILETIME: return u"FileTime";
    // A type without a name here shows its number in decimal: 13 gives "$13".
    default: return u"$" + IntToStr(uint32_t{vt});
  }
}

[[noreturn]] void CannotConvert(const PROPVARIANT& value, const char16_t* target) {
  throw EVariantTypeCastError(
      Format(u"Could not convert variant of type (%s) into type (%s)", {TypeName(value.vt), target}));
}

// Integer types, widened; false for any other type.
bool AsInteger(const PROPVARIANT& value, __int128& out) {
  // The tag decides which union member is valid to read. 128 bits hold the full signed and
  // unsigned 64-bit ranges, so callers can compare without overflow.
  switch (value.vt) {
    case VT_I1: out = value.cVal; return true;
    case VT_UI1: out = value.bVal; return true;
    case VT_I2: out = value.iVal; return true;
    case VT_UI2: out = value.uiVal; return true;
    case VT_I4: out = value.lVal; return true;
    case VT_UI4: out = value.ulVal; return true;
    case VT_I8: out = value.hVal; return true;
    case VT_UI8: out = value.uhVal; return true;
    default: return false;
  }
}

String Decimal(__int128 v) {
  // A negative number can only have come from a signed type and fits int64_t; the others fit
  // uint64_t, up to 18446744073709551615.
  return v < 0 ? IntToStr(static_cast<int64_t>(v)) : IntToStr(static_cast<uint64_t>(v));
}

}  // namespace

PROPVARIANT EmptyPropVariant() {
  PROPVARIANT value{};
  value.vt = VT_EMPTY;
  return value;
}

String VarToStr(const PROPVARIANT& value) {
  __int128 n;
  switch (value.vt) {
    case VT_EMPTY: return String();
    case VT_BSTR:
      if (!value.bstrVal) return String();
      // The length comes from the string's own count, so embedded null characters do not cut it
      // short.
      return FromWide(std::wstring_view(value.bstrVal, SysStringLen(value.bstrVal)));
    case VT_BOOL: return value.boolVal ? u"True" : u"False";
    default:
      if (AsInteger(value, n)) return Decimal(n);
      CannotConvert(value, u"String");
  }
}

bool VarToBool(const PROPVARIANT& value) {
  __int128 n;
  if (value.vt == VT_EMPTY) return false;
  if (value.vt == VT_BOOL) return value.boolVal != 0;
  if (AsInteger(value, n)) return n != 0;
  CannotConvert(value, u"Boolean");
}

int32_t VarToInt32(const PROPVARIANT& value) {
  __int128 n;
  if (value.vt == VT_EMPTY) return 0;
  // True becomes -1, the number VARIANT_TRUE stands for, not 1.
  if (value.vt == VT_BOOL) return value.boolVal ? -1 : 0;
  if (!AsInteger(value, n)) CannotConvert(value, u"Integer");
  // Checked while still wide: an unsigned 4294967295 raises ERangeError here, where a bare cast
  // would make it -1.
  if (n < std::numeric_limits<int32_t>::min() || n > std::numeric_limits<int32_t>::max()) throw ERangeError();
  return static_cast<int32_t>(n);
}

}  // namespace rtl
