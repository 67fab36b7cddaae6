// Code pages: OEM and ANSI text, and its conversion to UTF-16.
//
// On Linux both the OEM and the ANSI code page are the character set of the user's locale (the
// LC_ALL / LC_CTYPE / LANG environment), because that is what console tools write. The plain C
// locale's ASCII is read as UTF-8, its superset. Bytes that are no valid text become U+FFFD.
#pragma once

#include <iconv.h>

#include <string_view>

#include "platform/core/ustring.h"
#include "platform/win/wintypes.h"

inline constexpr UINT CP_ACP = 0;
inline constexpr UINT CP_OEMCP = 1;
inline constexpr UINT CP_UTF8 = 65001;
inline constexpr DWORD MB_ERR_INVALID_CHARS = 0x8;

// OEM to ANSI, in place when source and destination are the same buffer. The two code pages are
// one here, so the text is copied unchanged (up to and including its zero byte, or length bytes).
BOOL OemToCharA(LPCSTR source, LPSTR destination);
BOOL OemToCharBuffA(LPCSTR source, LPSTR destination, DWORD length);

// Text of a code page to UTF-16 with Windows' contract: length -1 means zero-terminated (the zero
// is converted too); wideLength 0 asks for the size needed. Invalid bytes become U+FFFD, or fail
// with ERROR_NO_UNICODE_TRANSLATION under MB_ERR_INVALID_CHARS. Other code pages than CP_ACP,
// CP_OEMCP and CP_UTF8 are iconv's "CP<number>" (437, 850, 866, 936, 1252...).
int MultiByteToWideChar(UINT codePage, DWORD flags, LPCSTR source, int length, LPWSTR wide, int wideLength);

namespace win {

// The iconv name of a code page ("UTF-8", "CP1252"...).
std::string CodePageCharset(UINT codePage);

// Converts text that arrives in pieces: a character whose bytes fall into two pieces is joined
// again before it is converted; only Flush turns an unfinished character into U+FFFD.
class MultiByteDecoder {
 public:
  // Throws rtl::Exception for a code page iconv does not know.
  explicit MultiByteDecoder(UINT codePage = CP_ACP);
  ~MultiByteDecoder();
  MultiByteDecoder(const MultiByteDecoder&) = delete;
  MultiByteDecoder& operator=(const MultiByteDecoder&) = delete;

  // The text of every whole character so far; an unfinished one waits for the next piece.
  String Decode(std::string_view bytes);
  // The end of the text: what still waits comes out as U+FFFD.
  String Flush();
  // True once some bytes were no valid text.
  bool HadInvalidBytes() const { return invalid_; }

 private:
  void Convert(String& out, bool final);

  iconv_t cd_;
  std::string pending_;
  bool invalid_ = false;
};

}  // namespace win
