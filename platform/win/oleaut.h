// System strings (BSTR) as the 7-Zip codec library makes and frees them.
//
// On Linux the library's strings are 32-bit wchar_t, and it allocates a BSTR with malloc: a
// 32-bit byte count, the characters, then a terminating zero; the BSTR points at the characters.
// Strings we hand to the library must have that shape, since the library frees them itself.
#pragma once

#include "platform/win/wintypes.h"

using OLECHAR = wchar_t;
using BSTR = OLECHAR*;

// A new string holding text up to its terminating zero; null for null text or when out of memory.
BSTR SysAllocString(const OLECHAR* text);
// A new string of len characters copied from text (or left zero when text is null).
BSTR SysAllocStringLen(const OLECHAR* text, UINT len);
// Frees a string made here or by the library; null is allowed.
void SysFreeString(BSTR text);
UINT SysStringLen(BSTR text);
UINT SysStringByteLen(BSTR text);
