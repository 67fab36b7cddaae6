/*
 * Checks the memo as a log that tools and the program both write to: lines added whole, text
 * appended in pieces, and the line list read back. Lines()->Add and AppendText change the same
 * text, which Text() returns with line feeds as its only breaks. The tests mix the two calls
 * because where a new line starts depends on how the text before it ended. Holding updates, firing
 * OnChange and the settings of the Qt edit are covered too.
 */
#include <gtest/gtest.h>

#include <QPlainTextEdit>

#include "platform/vcl/stdctrls.h"
#include "tests/vcl/testing.h"

namespace {

using vcl::TMemo;

// Reads the lines back through Count and Get, so a test can compare the line list with what Text()
// returns as a whole.
std::vector<String> LinesOf(const TMemo& memo) {
  std::vector<String> out;
  for (int i = 0; i < memo.Lines()->Count(); ++i) out.push_back(memo.Lines()->Get(i));
  return out;
}

class MemoTest : public vcl_testing::WindowTest {
 protected:
  std::unique_ptr<TMemo> memo = std::make_unique<TMemo>(nullptr);
};

TEST_F(MemoTest, AddMakesANewLastLineAndEndsTheTextInALineBreak) {
  EXPECT_EQ(memo->Lines()->Count(), 0);
  EXPECT_EQ(memo->Lines()->Add(u"first"), 0);
  EXPECT_EQ(memo->Text(), u"first\n");
  // An empty line is a line of its own: it gets index 1 and leaves two breaks in a row in the
  // text.
  EXPECT_EQ(memo->Lines()->Add(u""), 1);
  EXPECT_EQ(memo->Lines()->Add(u"third"), 2);
  EXPECT_EQ(memo->Text(), u"first\n\nthird\n");
  EXPECT_EQ(LinesOf(*memo), (std::vector<String>{u"first", u"", u"third"}));
}

TEST_F(MemoTest, AddAfterTextWithoutALineBreakStartsANewLine) {
  memo->SetText(u"tool output");
  // The text has no break at its end, so Add puts one before the new line and none after it. Text
  // that already ends in a break gets its new break after the line instead.
  memo->Lines()->Add(u"Completed!");
  EXPECT_EQ(memo->Text(), u"tool output\nCompleted!");
  EXPECT_EQ(LinesOf(*memo), (std::vector<String>{u"tool output", u"Completed!"}));
}

TEST_F(MemoTest, AppendTextGoesRightAfterTheLastCharacter) {
  memo->Lines()->Add(u"Making USB drive bootable...");
  memo->AppendText(u"Target volumes will be updated");
  // Nothing is put between pieces, so this one carries on the line that ended in "updated", and
  // its own break starts the line "Done".
  memo->AppendText(u" with BOOTMGR.\nDone");
  memo->AppendText(u".\n");
  EXPECT_EQ(memo->Text(), u"Making USB drive bootable...\nTarget volumes will be updated with BOOTMGR.\nDone.\n");
  EXPECT_EQ(LinesOf(*memo),
            (std::vector<String>{u"Making USB drive bootable...", u"Target volumes will be updated with BOOTMGR.",
                                 u"Done."}));
  memo->AppendText(String());
  EXPECT_EQ(memo->Lines()->Count(), 3);
}

struct BreakCase {
  const char* name;
  std::vector<String> chunks;
  String text;
};
void PrintTo(const BreakCase& c, std::ostream* os) { *os << c.name; }

class MemoBreaks : public MemoTest, public ::testing::WithParamInterface<BreakCase> {};

TEST_P(MemoBreaks, LineBreaksThatComeInBecomeLineFeeds) {
  // The pieces go in one at a time because a break may be split between two calls, and the memo
  // has to remember how the last piece ended.
  for (const String& chunk : GetParam().chunks) memo->AppendText(chunk);
  EXPECT_EQ(memo->Text(), GetParam().text);
}

// A carriage return ending one piece and a line feed starting the next are one break, so "a\r" and
// "\nb" give "a\nb". Two line feeds split the same way stay two breaks and leave an empty line.
INSTANTIATE_TEST_SUITE_P(
    Chunks, MemoBreaks,
    ::testing::Values(BreakCase{"CrLf", {u"a\r\nb\r\n"}, u"a\nb\n"},
                      BreakCase{"LoneCr", {u"a\rb"}, u"a\nb"},
                      BreakCase{"CrLfSplitBetweenChunks", {u"a\r", u"\nb"}, u"a\nb"},
                      BreakCase{"CrEndingAChunk", {u"a\r", u"b"}, u"a\nb"},
                      BreakCase{"TwoLineFeeds", {u"a\n", u"\nb"}, u"a\n\nb"},
                      BreakCase{"Chinese", {u"\u4e2d\u6587", u"\n"}, u"\u4e2d\u6587\n"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(MemoTest, AVeryLongLineStaysOneLine) {
  // Far longer than one block of the document; appended in pieces as a tool writes it.
  String line;
  for (int i = 0; i < 30000; ++i) line.push_back(char16_t(u'a' + i % 26));
  line[12287] = char16_t(0xD83D);  // a surrogate pair where a block would end
  line[12288] = char16_t(0xDE00);
  // Fifteen pieces of 2000 units. The surrogate pair at 12287 and 12288 lies inside the piece that
  // starts at 12000, so the appending itself never splits it.
  for (size_t at = 0; at < line.size(); at += 2000) memo->AppendText(line.substr(at, 2000));
  memo->AppendText(u"\nnext\n");
  memo->Lines()->Add(u"last");
  ASSERT_EQ(memo->Lines()->Count(), 3);
  EXPECT_EQ(memo->Lines()->Get(0), line);
  EXPECT_EQ(memo->Lines()->Get(1), u"next");
  EXPECT_EQ(memo->Lines()->Get(2), u"last");
  EXPECT_EQ(memo->Text(), line + u"\nnext\nlast\n");
}

TEST_F(MemoTest, TextRoundTripsAndCountsLinesAsTheEditDoes) {
  // A break ends a line and doesn't begin another: "a" and "a\n" both count 1, and "a\n\n" counts
  // 2. The last case has two empty lines and the dashes, so 3.
  const struct {
    String text;
    int count;
  } cases[] = {{u"", 0}, {u"a", 1}, {u"a\n", 1}, {u"a\n\n", 2}, {u"\n\n" + String(100, u'-') + u"\n", 3}};
  for (const auto& c : cases) {
    memo->SetText(c.text);
    EXPECT_EQ(memo->Text(), c.text);
    EXPECT_EQ(memo->Lines()->Count(), c.count) << rtl::ToUtf8(c.text);
  }
  EXPECT_EQ(memo->Lines()->Get(3), u"");  // past the end: empty, as the edit control answers
  EXPECT_EQ(memo->Lines()->Get(-1), u"");
  memo->Lines()->Clear();
  EXPECT_EQ(memo->Text(), u"");
  EXPECT_EQ(memo->Lines()->Count(), 0);
}

TEST_F(MemoTest, ScrollBarsWrappingAndEditing) {
  auto* edit = qobject_cast<QPlainTextEdit*>(memo->Widget());
  ASSERT_NE(edit, nullptr);
  memo->SetScrollBars(vcl::ssBoth);
  EXPECT_EQ(edit->horizontalScrollBarPolicy(), Qt::ScrollBarAlwaysOn);
  EXPECT_EQ(edit->verticalScrollBarPolicy(), Qt::ScrollBarAlwaysOn);
  // Showing both scroll bars doesn't turn wrapping off; that takes the separate call below.
  EXPECT_EQ(edit->lineWrapMode(), QPlainTextEdit::WidgetWidth);  // wraps at the box's width
  memo->SetWordWrap(false);
  EXPECT_EQ(edit->lineWrapMode(), QPlainTextEdit::NoWrap);
  EXPECT_FALSE(edit->isReadOnly());
  EXPECT_TRUE(edit->tabChangesFocus());  // Tab moves on, as in a dialog
}

TEST_F(MemoTest, UpdatesAreHeldBetweenBeginAndEndUpdate) {
  memo->Lines()->BeginUpdate();
  memo->Lines()->BeginUpdate();
  EXPECT_FALSE(memo->Widget()->updatesEnabled());
  memo->Lines()->Add(u"x");
  // One of the two holds is still open after this, so painting stays off.
  memo->Lines()->EndUpdate();
  EXPECT_FALSE(memo->Widget()->updatesEnabled());
  memo->Lines()->EndUpdate();
  EXPECT_TRUE(memo->Widget()->updatesEnabled());
}

TEST_F(MemoTest, OnChangeFiresForEveryChangeOfText) {
  int changes = 0;
  memo->OnChange = [&](rtl::TObject* sender) {
    EXPECT_EQ(sender, memo.get());
    ++changes;
  };
  memo->Lines()->Add(u"a");
  memo->AppendText(u"b");
  // At least one change for each of the two calls; the test doesn't fix the exact number.
  EXPECT_GE(changes, 2);
}

}  // namespace
