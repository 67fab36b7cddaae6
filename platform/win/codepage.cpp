#include "platform/win/codepage.h"

#include <errno.h>
#include <langinfo.h>
#include <locale.h>

#include <cstring>
#include <string>

#include "platform/core/exceptions.h"

namespace win {
namespace {

constexpr char16_t kReplacement = 0xFFFD;
constexpr const char* kUtf16 = __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__ ? "UTF-16LE" : "UTF-16BE";

// The character set of the user's locale, read from the environment rather than from the
// process's setlocale state, so the answer does not depend on who called setlocale first.
std::string LocaleCharset() {
  locale_t locale = newlocale(LC_CTYPE_MASK, "", locale_t(nullptr));
  if (!locale) return "UTF-8";  // a locale that is not installed: the C library falls back to C
  std::string codeset = nl_langinfo_l(CODESET, locale);
  freelocale(locale);
  if (codeset.empty() || codeset == "ANSI_X3.4-1968" || codeset == "ASCII") return "UTF-8";
  return codeset;
}

}  // namespace

std::string CodePageCharset(UINT codePage) {
  switch (codePage) {
    case CP_ACP:
    case CP_OEMCP: return LocaleCharset();
    case CP_UTF8: return "UTF-8";
    default: return "CP" + std::to_string(codePage);
  }
}

MultiByteDecoder::MultiByteDecoder(UINT codePage) {
  const std::string charset = CodePageCharset(codePage);
  cd_ = iconv_open(kUtf16, charset.c_str());
  if (cd_ == iconv_t(-1) && (codePage == CP_ACP || codePage == CP_OEMCP))
    cd_ = iconv_open(kUtf16, "UTF-8");  // the locale names a set iconv lacks: read it as UTF-8
  if (cd_ == iconv_t(-1))
    throw rtl::Exception(rtl::FromUtf8("Code page " + std::to_string(codePage) + " (" + charset +
                                       ") cannot be converted: " + std::strerror(errno)));
}

MultiByteDecoder::~MultiByteDecoder() { iconv_close(cd_); }

String MultiByteDecoder::Decode(std::string_view bytes) {
  pending_.append(bytes);
  String out;
  Convert(out, false);
  return out;
}

String MultiByteDecoder::Flush() {
  String out;
  Convert(out, true);
  return out;
}

void MultiByteDecoder::Convert(String& out, bool final) {
  char* in = pending_.data();
  size_t inLeft = pending_.size();
  char16_t buffer[1024];
  auto take = [&](char* end) { out.append(buffer, static_cast<size_t>(end - reinterpret_cast<char*>(buffer)) / 2); };
  while (inLeft > 0) {
    char* outPtr = reinterpret_cast<char*>(buffer);
    size_t outLeft = sizeof buffer;
    const size_t done = iconv(cd_, &in, &inLeft, &outPtr, &outLeft);
    take(outPtr);
    if (done != size_t(-1) || errno == E2BIG) continue;
    if (errno == EINVAL && !final) break;  // the last character is not complete yet
    invalid_ = true;
    out.push_back(kReplacement);
    if (errno == EINVAL) {  // an unfinished character at the very end: one replacement for it
      in += inLeft;
      inLeft = 0;
    } else {  // a byte that starts no character: replace it and go on behind it
      ++in;
      --inLeft;
    }
    iconv(cd_, nullptr, nullptr, nullptr, nullptr);
  }
  pending_.erase(0, static_cast<size_t>(in - pending_.data()));
  if (final) {  // a stateful set may owe a last character
    char* outPtr = reinterpret_cast<char*>(buffer);
    size_t outLeft = sizeof buffer;
    iconv(cd_, nullptr, nullptr, &outPtr, &outLeft);
    take(outPtr);
  }
}

}  // namespace win

BOOL OemToCharA(LPCSTR source, LPSTR destination) {
  if (!source || !destination) return win::FailWith(ERROR_INVALID_PARAMETER);
  if (source != destination) std::memmove(destination, source, std::strlen(source) + 1);
  return TRUE;
}

BOOL OemToCharBuffA(LPCSTR source, LPSTR destination, DWORD length) {
  if (length && (!source || !destination)) return win::FailWith(ERROR_INVALID_PARAMETER);
  if (length && source != destination) std::memmove(destination, source, length);
  return TRUE;
}

int MultiByteToWideChar(UINT codePage, DWORD flags, LPCSTR source, int length, LPWSTR wide, int wideLength) {
  if (!source || length == 0 || length < -1 || wideLength < 0 || (wideLength > 0 && !wide)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  const size_t size = length == -1 ? std::strlen(source) + 1 : static_cast<size_t>(length);
  String text;
  bool invalid;
  try {
    win::MultiByteDecoder decoder(codePage);
    text = decoder.Decode(std::string_view(source, size));
    text += decoder.Flush();
    invalid = decoder.HadInvalidBytes();
  } catch (const rtl::Exception&) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  if (invalid && (flags & MB_ERR_INVALID_CHARS)) {
    SetLastError(ERROR_NO_UNICODE_TRANSLATION);
    return 0;
  }
  if (text.size() > static_cast<size_t>(INT32_MAX)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  const int needed = static_cast<int>(text.size());
  if (wideLength == 0) return needed;
  if (needed > wideLength) {
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return 0;
  }
  std::memcpy(wide, text.data(), text.size() * sizeof(char16_t));
  return needed;
}
