/*
 * Converts text between UTF-16, UTF-8 and wide strings, one code point at a time. DecodeUtf16
 * joins surrogate pairs for both conversions out of UTF-16, and AppendUtf16 splits code points for
 * both conversions into it. FromUtf8 adds its own checks on byte sequences before it hands a value
 * on.
 */
#include "platform/core/ustring.h"

namespace rtl {
namespace {

constexpr char32_t kReplacement = 0xFFFD;

bool IsHighSurrogate(char32_t c) { return c >= 0xD800 && c <= 0xDBFF; }
bool IsLowSurrogate(char32_t c) { return c >= 0xDC00 && c <= 0xDFFF; }

// Calls emit(code point) for each scalar of UTF-16 text.
template <typename Emit>
void DecodeUtf16(std::u16string_view text, Emit emit) {
  for (size_t i = 0; i < text.size(); ++i) {
    char32_t c = text[i];
    if (IsHighSurrogate(c)) {
      if (i + 1 < text.size() && IsLowSurrogate(text[i + 1])) {
        // Each half carries 10 bits: D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600.
        c = 0x10000 + ((c - 0xD800) << 10) + (char32_t(text[i + 1]) - 0xDC00);
        ++i;
      } else {
        // Only this unit is used up; the next one is decoded on its own, so a valid character
        // after it survives.
        c = kReplacement;
      }
    } else if (IsLowSurrogate(c)) {
      c = kReplacement;
    }
    emit(c);
  }
}

// The reverse of the pair step above: 0x1F600 less 0x10000 is 0xF600, which splits into 0x3D and
// 0x200 and gives D83D DE00. Surrogate values and values above 0x10FFFF are caught here, so
// callers need not test for them.
void AppendUtf16(String& out, char32_t c) {
  if (c >= 0x10000 && c <= 0x10FFFF) {
    c -= 0x10000;
    out.push_back(char16_t(0xD800 + (c >> 10)));
    out.push_back(char16_t(0xDC00 + (c & 0x3FF)));
  } else if (c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) {
    out.push_back(char16_t(kReplacement));
  } else {
    out.push_back(char16_t(c));
  }
}

}  // namespace

std::string ToUtf8(std::u16string_view text) {
  std::string out;
  out.reserve(text.size());
  DecodeUtf16(text, [&](char32_t c) {
    if (c < 0x80) {
      out.push_back(char(c));
    } else if (c < 0x800) {
      // U+00E9 becomes C3 A9: the upper bits go into the lead byte, the low six into the second.
      out.push_back(char(0xC0 | (c >> 6)));
      out.push_back(char(0x80 | (c & 0x3F)));
    } else if (c < 0x10000) {
      out.push_back(char(0xE0 | (c >> 12)));
      out.push_back(char(0x80 | ((c >> 6) & 0x3F)));
      out.push_back(char(0x80 | (c & 0x3F)));
    } else {
      out.push_back(char(0xF0 | (c >> 18)));
      out.push_back(char(0x80 | ((c >> 12) & 0x3F)));
      out.push_back(char(0x80 | ((c >> 6) & 0x3F)));
      out.push_back(char(0x80 | (c & 0x3F)));
    }
  });
  return out;
}

String FromUtf8(std::string_view utf8) {
  String out;
  out.reserve(utf8.size());
  size_t i = 0;
  while (i < utf8.size()) {
    const unsigned char lead = static_cast<unsigned char>(utf8[i]);
    int extra = 0;
    char32_t c = 0;
    // The smallest value that needs this many bytes. It rejects overlong forms: C0 80 decodes to
    // 0, which is below 0x80.
    char32_t min = 0;
    if (lead < 0x80) {
      c = lead;
    } else if ((lead & 0xE0) == 0xC0) {
      extra = 1, c = lead & 0x1F, min = 0x80;
    } else if ((lead & 0xF0) == 0xE0) {
      extra = 2, c = lead & 0x0F, min = 0x800;
    } else if ((lead & 0xF8) == 0xF0) {
      extra = 3, c = lead & 0x07, min = 0x10000;
    } else {
      // A stray continuation byte or a lead of F8 and above costs one byte and one replacement.
      AppendUtf16(out, kReplacement);
      ++i;
      continue;
    }
    size_t j = i + 1;
    bool ok = true;
    for (int k = 0; k < extra; ++k, ++j) {
      if (j >= utf8.size() || (static_cast<unsigned char>(utf8[j]) & 0xC0) != 0x80) {
        ok = false;
        break;
      }
      c = (c << 6) | (static_cast<unsigned char>(utf8[j]) & 0x3F);
    }
    // A cut-off sequence gives one replacement for all its bytes: E2 82 41 becomes U+FFFD, then
    // "A".
    if (!ok || c < min) {
      AppendUtf16(out, kReplacement);
      i = j;  // resume at the first byte that did not fit; j > i always
      continue;
    }
    AppendUtf16(out, c);
    i = j;
  }
  return out;
}

std::wstring ToWide(std::u16string_view text) {
  std::wstring out;
  out.reserve(text.size());
  DecodeUtf16(text, [&](char32_t c) { out.push_back(wchar_t(c)); });
  return out;
}

String FromWide(std::wstring_view wide) {
  String out;
  out.reserve(wide.size());
  // Each wchar_t is taken as a whole code point, so surrogate halves are not joined here.
  for (wchar_t w : wide) AppendUtf16(out, char32_t(w));
  return out;
}

}  // namespace rtl
