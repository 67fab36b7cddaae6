// What the fake libraries share: their strings are made the way the real library makes them.
#pragma once

#include <cstdlib>
#include <cstring>
#include <cwchar>

#include "sevenzip/contract.h"

#define FAKE_EXPORT extern "C" __attribute__((visibility("default")))

namespace fake {

// malloc'ed, a 32-bit byte count in front of the characters, a zero behind them.
inline BSTR AllocBytes(const void* data, UINT bytes) {
  auto* block = static_cast<UINT*>(std::malloc(sizeof(UINT) + bytes + sizeof(wchar_t)));
  *block = bytes;
  auto* chars = reinterpret_cast<char*>(block + 1);
  std::memcpy(chars, data, bytes);
  std::memset(chars + bytes, 0, sizeof(wchar_t));
  return reinterpret_cast<BSTR>(chars);
}

inline BSTR AllocText(const wchar_t* text) {
  return AllocBytes(text, static_cast<UINT>(std::wcslen(text) * sizeof(wchar_t)));
}

// The class ids the fake's CreateObject knows (Data1 tells them apart).
inline constexpr uint32_t kAnswersFalse = 1;  // answers S_FALSE and creates nothing
inline constexpr uint32_t kScripted = 2;      // creates a scripted archive object

}  // namespace fake
