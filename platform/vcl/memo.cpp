#include "platform/vcl/stdctrls.h"

#include <QPlainTextEdit>
#include <QScrollBar>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>
#include <memory>

#include "platform/vcl/forms.h"
#include "platform/vcl/qt_text.h"

namespace vcl {

// ---- TMemo

namespace {

// Lines longer than this are held as several blocks of the document, each after the first
// marked as a continuation: the toolkit lays out a whole block on every change, so one block
// that grew without bound would make every append cost as much as the line so far.
constexpr int kMaxBlock = 4096;
constexpr int kContinuation = 1;  // the block's user state

bool IsContinuation(const QTextBlock& block) { return block.userState() == kContinuation; }

}  // namespace

// The memo's lines are the blocks of its document, continuations joined. A text that ends in a
// line break has an empty last block, which is not a line.
class TMemo::TMemoStrings : public rtl::TStrings {
 public:
  explicit TMemoStrings(TMemo& memo) : memo_(memo) {}

  int Count() const override {
    const QTextDocument* doc = memo_.edit_->document();
    const bool endsInBreak = doc->lastBlock().length() <= 1 && !IsContinuation(doc->lastBlock());
    int blocks = doc->blockCount();
    if (memo_.continued_) {
      for (QTextBlock b = doc->begin(); b.isValid(); b = b.next())
        if (IsContinuation(b)) --blocks;
    }
    return endsInBreak ? blocks - 1 : blocks;
  }

  String Get(int index) const override {
    if (index < 0 || index >= Count()) return String();
    const QTextDocument* doc = memo_.edit_->document();
    if (!memo_.continued_) return FromQ(doc->findBlockByNumber(index).text());
    QTextBlock b = doc->begin();
    for (int line = -1; b.isValid(); b = b.next()) {
      if (!IsContinuation(b) && ++line == index) break;
    }
    String out = FromQ(b.text());
    for (b = b.next(); b.isValid() && IsContinuation(b); b = b.next()) out += FromQ(b.text());
    return out;
  }

  int Add(const String& text) override {
    const int index = Count();
    const QTextDocument* doc = memo_.edit_->document();
    const QString line = memo_.Normalize(text, false);
    // After a line break the text becomes a line of its own; otherwise it starts a new one.
    const bool endsInBreak = doc->lastBlock().length() <= 1;
    memo_.InsertAtEnd(endsInBreak ? line + u'\n' : u'\n' + line);
    memo_.pendingCR_ = false;
    memo_.ScrollToEnd();
    return index;
  }

  void Clear() override { memo_.SetText(String()); }

 protected:
  void SetUpdateState(bool updating) override { memo_.edit_->setUpdatesEnabled(!updating); }

 private:
  TMemo& memo_;
};

TMemo::TMemo(rtl::TComponent* AOwner)
    : TWinControl(AOwner, new QPlainTextEdit, u"TMemo"), lines_(std::make_unique<TMemoStrings>(*this)) {
  edit_ = static_cast<QPlainTextEdit*>(Widget());
  // A log grows without bound: an undo history would keep a second copy of every append.
  edit_->setUndoRedoEnabled(false);
  edit_->setTabChangesFocus(true);
  edit_->setWordWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
  ApplyScrolling();
  QObject::connect(edit_, &QPlainTextEdit::textChanged, [this] { DispatchEvent(OnChange, this); });
}

TMemo::~TMemo() = default;

rtl::TStrings* TMemo::Lines() const { return lines_.get(); }

// Line breaks become line feeds: CR LF, and a lone CR as the toolkit reads it. A CR that ended
// the previous chunk already made the break for an LF that starts this one.
QString TMemo::Normalize(const String& text, bool continuesChunk) {
  QString out;
  out.reserve(static_cast<qsizetype>(text.size()));
  size_t i = 0;
  if (continuesChunk && pendingCR_ && !text.empty() && text[0] == u'\n') i = 1;
  for (; i < text.size(); ++i) {
    if (text[i] == u'\r') {
      out.append(u'\n');
      if (i + 1 < text.size() && text[i + 1] == u'\n') ++i;
    } else {
      out.append(QChar(text[i]));
    }
  }
  pendingCR_ = !text.empty() && text.back() == u'\r';
  return out;
}

void TMemo::InsertAtEnd(const QString& text) {
  QTextCursor cursor(edit_->document());
  cursor.movePosition(QTextCursor::End);
  int length = cursor.block().length() - 1;
  qsizetype from = 0;
  for (qsizetype i = 0; i < text.size(); ++i) {
    const QChar c = text[i];
    if (c == u'\n') {
      length = 0;
      continue;
    }
    if (length >= kMaxBlock && !c.isLowSurrogate()) {
      cursor.insertText(text.mid(from, i - from));
      cursor.insertBlock();
      QTextBlock block = cursor.block();
      block.setUserState(kContinuation);
      continued_ = true;
      from = i;
      length = 0;
    }
    ++length;
  }
  if (from < text.size()) cursor.insertText(text.mid(from));
}

String TMemo::Text() const {
  String out;
  const QTextDocument* doc = edit_->document();
  for (QTextBlock block = doc->begin(); block.isValid(); block = block.next()) {
    if (block != doc->begin() && !IsContinuation(block)) out.push_back(u'\n');
    out += FromQ(block.text());
  }
  return out;
}

void TMemo::SetText(const String& value) {
  edit_->clear();
  continued_ = false;
  InsertAtEnd(Normalize(value, false));
}

void TMemo::AppendText(const String& chunk) {
  if (chunk.empty()) return;
  InsertAtEnd(Normalize(chunk, true));
  ScrollToEnd();
}

void TMemo::ScrollToEnd() {
  QScrollBar* bar = edit_->verticalScrollBar();
  bar->setValue(bar->maximum());
}

void TMemo::SetScrollBars(TScrollStyle value) {
  scrollBars_ = value;
  ApplyScrolling();
}

void TMemo::SetWordWrap(bool value) {
  wordWrap_ = value;
  ApplyScrolling();
}

void TMemo::ApplyScrolling() {
  edit_->setLineWrapMode(wordWrap_ ? QPlainTextEdit::WidgetWidth : QPlainTextEdit::NoWrap);
  const bool horizontal = scrollBars_ == ssHorizontal || scrollBars_ == ssBoth;
  const bool vertical = scrollBars_ == ssVertical || scrollBars_ == ssBoth;
  edit_->setHorizontalScrollBarPolicy(horizontal ? Qt::ScrollBarAlwaysOn : Qt::ScrollBarAlwaysOff);
  edit_->setVerticalScrollBarPolicy(vertical ? Qt::ScrollBarAlwaysOn : Qt::ScrollBarAlwaysOff);
}

bool TMemo::ReadOnly() const { return edit_->isReadOnly(); }
void TMemo::SetReadOnly(bool value) { edit_->setReadOnly(value); }

void TMemo::ReadProperty(const String& name, const TPropValue& value) {
  if (name == u"Lines.Strings") {
    lines_->Clear();
    for (const String& line : value.AsList(name)) lines_->Add(line);
  } else if (name == u"ScrollBars") {
    const String& v = value.AsIdent(name);
    if (v == u"ssNone") SetScrollBars(ssNone);
    else if (v == u"ssHorizontal") SetScrollBars(ssHorizontal);
    else if (v == u"ssVertical") SetScrollBars(ssVertical);
    else if (v == u"ssBoth") SetScrollBars(ssBoth);
    else BadPropertyValue(name, v);
  } else if (name == u"WordWrap") {
    SetWordWrap(value.AsBoolean(name));
  } else if (name == u"ReadOnly") {
    SetReadOnly(value.AsBoolean(name));
  } else {
    TWinControl::ReadProperty(name, value);
  }
}

rtl::TNotifyEvent* TMemo::EventByName(const String& name) {
  return name == u"OnChange" ? &OnChange : TWinControl::EventByName(name);
}

}  // namespace vcl
