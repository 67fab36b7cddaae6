// Which labels each file system holds, judged before anything is written.
#include "platform/fmifs/format_params.h"

#include <gtest/gtest.h>

#include <string>

#include "platform/fmifs/fmifs_abi.h"

namespace fmifs {
namespace {

// Runs a table of labels through LabelFits, one row per file system and label, and a handful of
// flags through KnownMediaFlag. Both are plain calls that need no volume. A row's fits is the
// expected answer, and the loop after the table tries single punctuation characters that FAT
// refuses and exFAT takes.
struct LabelRule {
  FsKind fs;
  std::u16string label;
  bool fits;
};

// Many rows stand just on or just past a limit: 32 UTF-16 units for NTFS, 11 for exFAT and for
// FAT32. Units count, not characters: 30 letters and a smile make 32 and fit, 31 and a smile make
// 33 and do not.
TEST(LabelFits, FollowsTheLimitsOfEachFileSystem) {
  const std::u16string smile = u"\U0001F600";  // two UTF-16 units
  const LabelRule rules[] = {
      {FsKind::Ntfs, u"", true},
      {FsKind::Ntfs, std::u16string(32, u'N'), true},
      {FsKind::Ntfs, std::u16string(33, u'N'), false},
      {FsKind::Ntfs, std::u16string(200, u'N'), false},
      {FsKind::Ntfs, std::u16string(31, u'N') + u"É", true},
      {FsKind::Ntfs, std::u16string(30, u'N') + smile, true},
      {FsKind::Ntfs, std::u16string(31, u'N') + smile, false},
      {FsKind::Ntfs, u"A*B?C:D", true},
      {FsKind::Ntfs, std::u16string(u"AB") + char16_t(0xD800), false},  // half a pair
      {FsKind::Ntfs, std::u16string(1, char16_t(0xDC00)) + u"AB", false},
      {FsKind::ExFat, std::u16string(11, u'X'), true},
      {FsKind::ExFat, std::u16string(12, u'X'), false},
      {FsKind::ExFat, u"ÉÉÉÉÉÉÉÉÉÉÉ", true},  // 11 characters, 22 bytes of UTF-8
      {FsKind::ExFat, smile + smile + smile + smile + smile + u"X", true},
      {FsKind::ExFat, smile + smile + smile + smile + smile + smile, false},
      {FsKind::Fat32, u"ZORVANE 123", true},
      {FsKind::Fat32, u"ZORVANE 1234", false},
      {FsKind::Fat32, u"lower case", true},
      {FsKind::Fat32, u" LEADING", false},
      {FsKind::Fat32, u"TRAILING ", true},
      {FsKind::Fat32, u"ÉTÉ", false},  // the formatter takes no byte above 0x7F
      {FsKind::Fat32, u"TAB\tHERE", false},
      {FsKind::Fat, u"A~B!C#D$E%F", true},
      {FsKind::Fat, u"DEL\x7F", false},
  };
  for (const auto& r : rules) {
    // Each unit is cut down to one char for the message only, so labels beyond ASCII print garbled
    // while the check itself uses the full label.
    EXPECT_EQ(LabelFits(r.fs, r.label), r.fits) << static_cast<int>(r.fs) << " \"" << std::string(r.label.begin(), r.label.end()) << "\"";
  }
  for (const char16_t c : std::u16string(u"*?.,;:/\\|+=<>[]\"")) {
    EXPECT_FALSE(LabelFits(FsKind::Fat, std::u16string(u"AB") + c)) << char(c);
    EXPECT_FALSE(LabelFits(FsKind::Fat32, std::u16string(1, c) + u"AB")) << char(c);
    EXPECT_TRUE(LabelFits(FsKind::ExFat, std::u16string(u"AB") + c)) << char(c);
  }
}

TEST(KnownMediaFlag, OnlyHardDiskAndFloppy) {
  EXPECT_TRUE(KnownMediaFlag(FMIFS_MEDIA_HARDDISK));
  EXPECT_TRUE(KnownMediaFlag(FMIFS_MEDIA_FLOPPY));
  // The flag must match as a whole value: 0xFFFFFFFF has every bit set, so a test for single bits
  // would let it through.
  for (const DWORD flag : {0u, 1u, 11u, 13u, 0x10Cu, 0xFFFFFFFFu}) EXPECT_FALSE(KnownMediaFlag(flag)) << flag;
}

}  // namespace
}  // namespace fmifs
