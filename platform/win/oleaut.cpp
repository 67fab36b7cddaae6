/*
 * Makes, measures and frees length-prefixed strings. SysAllocStringLen builds the block, and
 * Header steps back from the characters to the count, which is also the address malloc returned
 * and free needs.
 */
#include "platform/win/oleaut.h"

#include <cstdlib>
#include <cstring>
#include <cwchar>

namespace {

// The byte count sits right in front of the characters.
UINT* Header(BSTR text) { return reinterpret_cast<UINT*>(text) - 1; }

}  // namespace

BSTR SysAllocStringLen(const OLECHAR* text, UINT len) {
  // Leaves room for the count and the terminator: 1073741821 characters take 4294967284 bytes,
  // which still fits the 32-bit count.
  constexpr UINT kMaxChars = (0xFFFFFFFFu - 2 * sizeof(UINT)) / sizeof(OLECHAR);
  if (len > kMaxChars) return nullptr;
  const size_t bytes = size_t(len) * sizeof(OLECHAR);
  void* block = std::malloc(sizeof(UINT) + bytes + sizeof(OLECHAR));
  if (!block) return nullptr;
  *static_cast<UINT*>(block) = static_cast<UINT>(bytes);
  BSTR chars = reinterpret_cast<BSTR>(static_cast<UINT*>(block) + 1);
  if (text) std::memcpy(chars, text, bytes);
  else std::memset(chars, 0, bytes);
  chars[len] = 0;
  return chars;
}

BSTR SysAllocString(const OLECHAR* text) {
  if (!text) return nullptr;
  return SysAllocStringLen(text, static_cast<UINT>(std::wcslen(text)));
}

void SysFreeString(BSTR text) {
  if (text) std::free(Header(text));
}

// Read from the count, so zeros inside the text are included.
UINT SysStringByteLen(BSTR text) { return text ? *Header(text) : 0; }

UINT SysStringLen(BSTR text) { return SysStringByteLen(text) / sizeof(OLECHAR); }
