/*
 * Checks the conversion from code page bytes to UTF-16, both through the Windows-style calls and
 * through win::MultiByteDecoder, which takes its input in pieces. Convert runs the two-step call
 * (size, then text) and serves as the reference for the decoder: however the bytes are cut, the
 * Decode results plus a final Flush must equal the text of the whole. The error cases clear the
 * last error before the call, so that a code left by an earlier call cannot pass for the expected
 * one.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <random>
#include <string>

#include "platform/rtl/sysutils.h"
#include "platform/win/codepage.h"
#include "tests/console/support.h"
#include "tests/support/scoped.h"

namespace {

String Convert(UINT codePage, const std::string& bytes, DWORD flags = 0) {
  const int size = MultiByteToWideChar(codePage, flags, bytes.data(), static_cast<int>(bytes.size()), nullptr, 0);
  // Zero means failure. An empty input also ends here, since a length of 0 is refused as an
  // invalid parameter.
  if (size == 0) return u"<failed>";
  String text(static_cast<size_t>(size), u'\0');
  EXPECT_EQ(MultiByteToWideChar(codePage, flags, bytes.data(), static_cast<int>(bytes.size()), text.data(), size),
            size);
  return text;
}

TEST(OemToChar, CopiesTheTextUnchangedBecauseBothCodePagesAreTheLocales) {
  // The literal is split before the e because a hex escape takes every hex digit that follows:
  // "\x9fe" would be one escape.
  char buffer[] = "Gr\xc3\xbc\xc3\x9f" "e \xe2\x94\x80";
  const std::string before = buffer;
  EXPECT_TRUE(OemToCharA(buffer, buffer));  // in place, as the runner uses it
  EXPECT_EQ(std::string(buffer), before);

  char target[32];
  // The filler shows that the call writes the terminator itself; without it the text would run on
  // into x.
  std::memset(target, 'x', sizeof target);
  EXPECT_TRUE(OemToCharA("abc", target));
  EXPECT_STREQ(target, "abc");

  // The counted form goes past zero bytes and stops at its length.
  const char source[] = {'a', '\0', 'b', 'c'};
  // One byte more than the count: the last '-' must survive, so the counted form adds no
  // terminator.
  char counted[5] = {'-', '-', '-', '-', '-'};
  EXPECT_TRUE(OemToCharBuffA(source, counted, 4));
  EXPECT_EQ(std::string(counted, 5), std::string("a\0bc-", 5));

  SetLastError(0);
  EXPECT_FALSE(OemToCharA(nullptr, target));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
}

TEST(MultiByteToWideChar, FollowsWindowsContractForSizesAndTerminator) {
  const char* text = "Gr\xc3\xbc\xc3\x9f" "e \xf0\x9f\x98\x80";  // "Grüße 😀": a pair of surrogates at the end
  EXPECT_EQ(Convert(CP_UTF8, text), u"Grüße 😀");
  // Length -1: the zero byte is converted and counted too.
  EXPECT_EQ(MultiByteToWideChar(CP_UTF8, 0, text, -1, nullptr, 0), 9);
  // Nine units: six for "Grüße " with its space, two for the surrogate pair and one for the
  // terminator.
  WCHAR wide[9];
  EXPECT_EQ(MultiByteToWideChar(CP_UTF8, 0, text, -1, wide, 9), 9);
  EXPECT_EQ(String(wide), u"Grüße 😀");

  SetLastError(0);
  // Eight units would hold the text but not its terminator, and that fails instead of giving a
  // shortened result.
  EXPECT_EQ(MultiByteToWideChar(CP_UTF8, 0, text, -1, wide, 8), 0);
  EXPECT_EQ(GetLastError(), ERROR_INSUFFICIENT_BUFFER);
  SetLastError(0);
  EXPECT_EQ(MultiByteToWideChar(CP_UTF8, 0, text, 0, wide, 9), 0);
  EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
  SetLastError(0);
  EXPECT_EQ(MultiByteToWideChar(CP_UTF8, 0, nullptr, 3, wide, 9), 0);
  EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
}

TEST(MultiByteToWideChar, InvalidBytesBecomeReplacementsOrFailWhenAskedTo) {
  const std::string bad = "a\xff" "b\xc3";  // a byte that starts nothing, and a character cut short at the end
  // Each of the two faults gives one U+FFFD, and the b after the first is kept.
  EXPECT_EQ(Convert(CP_UTF8, bad), u"a\uFFFDb\uFFFD");
  SetLastError(0);
  EXPECT_EQ(MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, bad.data(), 4, nullptr, 0), 0);
  EXPECT_EQ(GetLastError(), ERROR_NO_UNICODE_TRANSLATION);
  // A replacement character that is really in the text is valid text.
  EXPECT_EQ(Convert(CP_UTF8, "\xef\xbf\xbd", MB_ERR_INVALID_CHARS), u"\uFFFD");
}

struct CodePageCase {
  UINT codePage;
  std::string bytes;
  String text;
};

// googletest finds this overload by the argument's type and shows the code page instead of the raw
// bytes of the struct.
void PrintTo(const CodePageCase& c, std::ostream* os) { *os << "CP" << c.codePage; }

class CodePages : public ::testing::TestWithParam<CodePageCase> {};

TEST_P(CodePages, ConvertThroughIconv) { EXPECT_EQ(Convert(GetParam().codePage, GetParam().bytes), GetParam().text); }

INSTANTIATE_TEST_SUITE_P(
    Windows, CodePages,
    ::testing::Values(CodePageCase{437, "\x82\xc4\xb3", u"é─│"},         // console: accents and line drawing
                      CodePageCase{850, "\x9a\x84", u"Üä"},              // western European console
                      CodePageCase{866, "\x8f\xe0\xa8", u"При"},         // Cyrillic console
                      CodePageCase{1252, "\x80\xe9\x81", u"€é\uFFFD"},   // 0x81 is no character of 1252
                      CodePageCase{936, "\xd6\xd0\xce\xc4", u"中文"}));  // double-byte

TEST(CodePageCharset, AnsiAndOemAreTheLocalesCharacterSetAndAsciiReadsAsUtf8) {
  {
    // LC_ALL outranks LANG and the other LC_ variables, so the outcome does not depend on the
    // machine's locale.
    const ztest::ScopedEnv all("LC_ALL", "C.UTF-8");
    EXPECT_EQ(win::CodePageCharset(CP_ACP), "UTF-8");
    EXPECT_EQ(win::CodePageCharset(CP_OEMCP), "UTF-8");
  }
  {
    const ztest::ScopedEnv all("LC_ALL", "POSIX");  // plain ASCII: read as UTF-8, which holds it
    EXPECT_EQ(win::CodePageCharset(CP_ACP), "UTF-8");
    EXPECT_EQ(Convert(CP_ACP, "caf\xc3\xa9"), u"café");
  }
  // A code page given by number does not follow the locale.
  EXPECT_EQ(win::CodePageCharset(1252), "CP1252");
}

TEST(CodePageCharset, UnknownCodePageIsRefused) {
  // The decoder's constructor throws for a code page it does not know, while the Windows-style
  // call below returns 0 and sets the last error.
  EXPECT_THROW(win::MultiByteDecoder(54321), rtl::Exception);
  SetLastError(0);
  EXPECT_EQ(MultiByteToWideChar(54321, 0, "abc", 3, nullptr, 0), 0);
  EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
}

// Feeding the decoder in two pieces, cut at every place, gives the text of the whole.
struct SplitCase {
  UINT codePage;
  std::string bytes;
};

void PrintTo(const SplitCase& c, std::ostream* os) { *os << "CP" << c.codePage; }

class DecoderSplits : public ::testing::TestWithParam<SplitCase> {};

TEST_P(DecoderSplits, RejoinACharacterCutAtAnyPlace) {
  const auto& [codePage, bytes] = GetParam();
  const String whole = Convert(codePage, bytes);
  // Both ends are included, so one piece is empty at the first and last cut. The UTF-8 case has 11
  // bytes and thus 12 cuts.
  for (size_t cut = 0; cut <= bytes.size(); ++cut) {
    win::MultiByteDecoder decoder(codePage);
    String text = decoder.Decode(std::string_view(bytes).substr(0, cut));
    text += decoder.Decode(std::string_view(bytes).substr(cut));
    text += decoder.Flush();
    EXPECT_EQ(text, whole) << "cut at " << cut;
    // A character that is merely cut must not count as invalid.
    EXPECT_FALSE(decoder.HadInvalidBytes()) << "cut at " << cut;
  }
  // And one byte at a time.
  win::MultiByteDecoder decoder(codePage);
  String text;
  // Here a character can span more than two calls: the four-byte emoji is complete only at the
  // fourth, so unfinished bytes must add up from call to call.
  for (char byte : bytes) text += decoder.Decode(std::string_view(&byte, 1));
  text += decoder.Flush();
  EXPECT_EQ(text, whole);
}

// The last Shift-JIS character ends in 0x7b, which alone is an ASCII '{'. A decoder that forgot
// the lead byte at the cut would give that brace.
INSTANTIATE_TEST_SUITE_P(Texts, DecoderSplits,
                         ::testing::Values(SplitCase{CP_UTF8, "a\xc3\xa9\xe2\x94\x80\xf0\x9f\x98\x80z"},
                                           SplitCase{936, "a\xd6\xd0\xce\xc4z"},
                                           SplitCase{932, "\x82\xa0\x93\xfa\x96\x7b"}));  // あ日本 in Shift-JIS

TEST(MultiByteDecoder, AnUnfinishedCharacterWaitsAndOnlyFlushReplacesIt) {
  win::MultiByteDecoder decoder(CP_UTF8);
  EXPECT_EQ(decoder.Decode("ok \xe2\x94"), u"ok ");
  EXPECT_FALSE(decoder.HadInvalidBytes());
  EXPECT_EQ(decoder.Flush(), u"\uFFFD");
  EXPECT_TRUE(decoder.HadInvalidBytes());
}

TEST(MultiByteDecoder, InvalidByteEarlierInAPieceDoesNotStopTheRejoin) {
  win::MultiByteDecoder decoder(CP_UTF8);
  // The trailing 0xe2 must be held back although the piece also has a real fault; the next piece
  // completes it to U+2500.
  EXPECT_EQ(decoder.Decode("x\xff y \xe2"), u"x\uFFFD y ");
  EXPECT_EQ(decoder.Decode("\x94\x80!"), u"─!");
  EXPECT_EQ(decoder.Flush(), u"");
}

TEST(MultiByteDecoder, RandomBytesInRandomPiecesGiveTheSameTextAsOnePieceAndNeverCrash) {
  // The fixed seed repeats the same rounds in every run, so a reported round can be reproduced.
  std::mt19937 random(20240601);
  for (int round = 0; round < 200; ++round) {
    std::string bytes(static_cast<size_t>(random() % 300), '\0');
    // A quarter of the bytes are drawn from 0x80 to 0xff and the rest from the full range, so
    // about five in eight are non-ASCII.
    for (auto& b : bytes) b = static_cast<char>(random() % 4 == 0 ? 0x80 + random() % 0x80 : random() % 256);
    for (UINT codePage : {CP_UTF8, 936u}) {
      win::MultiByteDecoder whole(codePage);
      String expected = whole.Decode(bytes);
      // Random bytes often end inside a character; both sides are flushed so that this tail is
      // compared too.
      expected += whole.Flush();
      win::MultiByteDecoder pieces(codePage);
      String text;
      for (size_t at = 0; at < bytes.size();) {
        // Pieces are 0 to 6 bytes long. A length of 0 feeds an empty piece and leaves the position
        // unchanged, and a later draw moves it on.
        const size_t n = std::min<size_t>(bytes.size() - at, random() % 7);
        text += pieces.Decode(std::string_view(bytes).substr(at, n));
        at += n;
      }
      text += pieces.Flush();
      EXPECT_EQ(text, expected) << "round " << round << " code page " << codePage;
    }
  }
}

}  // namespace
