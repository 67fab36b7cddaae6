// The system's one text type: UTF-16, converted at the edges only.
#pragma once

#include <string>
#include <string_view>

using String = std::u16string;

namespace rtl {

// Lone surrogates and malformed UTF-8 become U+FFFD; nothing throws.
std::string ToUtf8(std::u16string_view text);
String FromUtf8(std::string_view utf8);

// wchar_t is 32 bits on Linux: the 7-Zip library's strings.
std::wstring ToWide(std::u16string_view text);
String FromWide(std::wstring_view wide);

// Shorthand for ASCII literals in code: u"..." is preferred where possible.
inline String S(const char16_t* text) { return String(text); }

}  // namespace rtl
