// Property values as the 7-Zip codec library passes them, and the conversions the system uses.
//
// A PROPVARIANT is 16 bytes: a 16-bit type code, three 16-bit pads and an 8-byte value. A string
// value is a BSTR (32-bit wchar_t) made by the library's allocator, freed by PropVariantClear.
#pragma once

#include <cstdint>

#include "platform/rtl/sysutils.h"
#include "platform/win/oleaut.h"
#include "platform/win/wintypes.h"

using VARTYPE = uint16_t;
using VARIANT_BOOL = int16_t;
using PROPID = ULONG;

inline constexpr VARTYPE VT_EMPTY = 0;
inline constexpr VARTYPE VT_I2 = 2;
inline constexpr VARTYPE VT_I4 = 3;
inline constexpr VARTYPE VT_BSTR = 8;
inline constexpr VARTYPE VT_BOOL = 11;
inline constexpr VARTYPE VT_I1 = 16;
inline constexpr VARTYPE VT_UI1 = 17;
inline constexpr VARTYPE VT_UI2 = 18;
inline constexpr VARTYPE VT_UI4 = 19;
inline constexpr VARTYPE VT_I8 = 20;
inline constexpr VARTYPE VT_UI8 = 21;
inline constexpr VARTYPE VT_FILETIME = 64;

inline constexpr VARIANT_BOOL VARIANT_TRUE = -1;
inline constexpr VARIANT_BOOL VARIANT_FALSE = 0;

struct FILETIME {
  DWORD dwLowDateTime;
  DWORD dwHighDateTime;
};

struct PROPVARIANT {
  VARTYPE vt;
  WORD wReserved1;
  WORD wReserved2;
  WORD wReserved3;
  union {
    int8_t cVal;
    uint8_t bVal;
    int16_t iVal;
    uint16_t uiVal;
    int32_t lVal;
    uint32_t ulVal;
    int64_t hVal;
    uint64_t uhVal;
    VARIANT_BOOL boolVal;
    FILETIME filetime;
    BSTR bstrVal;
  };
};
static_assert(sizeof(PROPVARIANT) == 16);

// Frees what the value holds (a string) and leaves it empty.
HRESULT PropVariantClear(PROPVARIANT* value);

namespace rtl {

// A value whose type does not convert to the asked one.
class EVariantTypeCastError : public Exception {
 public:
  using Exception::Exception;
};

// An empty value: the start of every property request.
PROPVARIANT EmptyPropVariant();

// Text: a string unchanged, an empty value as empty text, numbers in decimal, Booleans as
// "True" / "False".
String VarToStr(const PROPVARIANT& value);
// Boolean: an empty value is false, a number is true when it is not 0.
bool VarToBool(const PROPVARIANT& value);
// Signed 32-bit: an empty value is 0, true is -1; a number that does not fit raises ERangeError.
int32_t VarToInt32(const PROPVARIANT& value);

// Owns a value for one scope and clears it on every way out.
class TPropVariantHolder {
 public:
  TPropVariantHolder() : FValue(EmptyPropVariant()) {}
  // Takes over a value that the caller owned.
  explicit TPropVariantHolder(const PROPVARIANT& value) : FValue(value) {}
  ~TPropVariantHolder() { PropVariantClear(&FValue); }
  TPropVariantHolder(const TPropVariantHolder&) = delete;
  TPropVariantHolder& operator=(const TPropVariantHolder&) = delete;
  PROPVARIANT* Ptr() { return &FValue; }
  const PROPVARIANT& Value() const { return FValue; }

 private:
  PROPVARIANT FValue;
};

}  // namespace rtl
