#include "platform/fmifs/format_params.h"

#include <algorithm>

#include "platform/fmifs/fmifs_abi.h"

namespace fmifs {
namespace {

constexpr size_t kNtfsLabelMax = 32, kExFatLabelMax = 11, kFatLabelMax = 11;

bool HighSurrogate(char16_t c) { return c >= 0xD800 && c <= 0xDBFF; }
bool LowSurrogate(char16_t c) { return c >= 0xDC00 && c <= 0xDFFF; }

// Every surrogate in its pair: anything else cannot reach the formatter as text.
bool WellFormed(std::u16string_view text) {
  for (size_t i = 0; i < text.size(); ++i) {
    if (HighSurrogate(text[i]) && i + 1 < text.size() && LowSurrogate(text[i + 1])) ++i;
    else if (HighSurrogate(text[i]) || LowSurrogate(text[i])) return false;
  }
  return true;
}

// mkfs.fat writes the label in a DOS code page but refuses every byte above 0x7F, and these
// characters; ASCII is one byte in every OEM code page, so its count is the label's size there.
bool FatLabelFits(std::u16string_view label) {
  constexpr std::u16string_view kNotInFatLabel = u"*?.,;:/\\|+=<>[]\"";
  if (label.size() > kFatLabelMax || label.front() == u' ') return false;
  return std::all_of(label.begin(), label.end(), [&](char16_t c) {
    return c >= 0x20 && c < 0x7F && kNotInFatLabel.find(c) == std::u16string_view::npos;
  });
}

}  // namespace

bool KnownMediaFlag(DWORD mediaFlag) { return mediaFlag == FMIFS_MEDIA_HARDDISK || mediaFlag == FMIFS_MEDIA_FLOPPY; }

bool LabelFits(FsKind fs, std::u16string_view label) {
  if (label.empty()) return true;
  if (!WellFormed(label)) return false;
  switch (fs) {
    case FsKind::Ntfs: return label.size() <= kNtfsLabelMax;
    case FsKind::ExFat: return label.size() <= kExFatLabelMax;
    case FsKind::Fat:
    case FsKind::Fat32: return FatLabelFits(label);
  }
  return false;
}

}  // namespace fmifs
