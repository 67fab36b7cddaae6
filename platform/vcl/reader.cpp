// Reads a form description, the text form of a form resource:
//
//   object Form1: TForm1
//     Caption = 'Title'          integers, 'strings' (with '' and #nnn), identifiers,
//     BorderIcons = [biMinimize] sets in brackets, string lists in parentheses
//     OnCreate = FormCreate      events name a published method of the form
//     object Button1: TButton    nested objects are owned by the form, parented by the enclosing control
//       ...
//     end
//   end
#include <algorithm>
#include <functional>
#include <map>
#include <string>

#include "platform/rtl/translation.h"
#include "platform/vcl/comctrls.h"
#include "platform/vcl/dialogs.h"
#include "platform/vcl/forms.h"
#include "platform/vcl/stdctrls.h"

namespace vcl {

namespace {

// ASCII letters and the underscore only. Digits are left out because they may not open an
// identifier; Ident accepts them after the first character.
bool IsIdentStart(char16_t c) { return (c >= u'A' && c <= u'Z') || (c >= u'a' && c <= u'z') || c == u'_'; }
bool IsDigit(char16_t c) { return c >= u'0' && c <= u'9'; }

// A cursor over its own copy of the description. Peek skips white space and shows the next
// character without taking it, so one character is enough to choose the next step. Every syntax
// error leaves through Error as an exception, so callers never see a half-read value.
class TParser {
 public:
  explicit TParser(const char16_t* text) : text_(text) {}

  [[noreturn]] void Error(const String& what) const {
    String line;
    for (int n = line_; n > 0; n /= 10) line.insert(line.begin(), char16_t(u'0' + n % 10));
    throw EReadError(u"Error reading form description, line " + line + u": " + what);
  }

  // The one place where line feeds are passed and counted; a quoted string stops with an error at
  // a line feed instead. CR LF counts as one line because the CR is skipped uncounted.
  void SkipSpace() {
    while (pos_ < text_.size() && (text_[pos_] == u' ' || text_[pos_] == u'\t' || text_[pos_] == u'\r' ||
                                   text_[pos_] == u'\n')) {
      if (text_[pos_] == u'\n') ++line_;
      ++pos_;
    }
  }

  bool AtEnd() {
    SkipSpace();
    return pos_ >= text_.size();
  }

  // The end of the text reads as a null character. It opens no token, so callers run into their
  // own error there instead of reading on.
  char16_t Peek() {
    SkipSpace();
    return pos_ < text_.size() ? text_[pos_] : u'\0';
  }

  void Expect(char16_t c) {
    if (Peek() != c) Error(String(u"'") + c + u"' expected");
    ++pos_;
  }

  // Dots belong to the word, so Lines.Strings comes back as one property name. A missing "end"
  // also shows up here, as "identifier expected" at the end of the text.
  String Ident() {
    if (!IsIdentStart(Peek())) Error(u"identifier expected");
    const size_t start = pos_;
    while (pos_ < text_.size() && (IsIdentStart(text_[pos_]) || IsDigit(text_[pos_]) || text_[pos_] == u'.')) ++pos_;
    return text_.substr(start, pos_ - start);
  }

  // The first character alone decides the kind: -5 is an Integer, 'x' or #65 a String, [a, b] a
  // Set, ('x' 'y') a List, and True an Ident.
  TPropValue Value() {
    TPropValue v;
    const char16_t c = Peek();
    if (c == u'\'' || c == u'#') {
      v.kind = TPropValue::Kind::String;
      v.text = StringValue();
    } else if (c == u'-' || IsDigit(c)) {
      v.kind = TPropValue::Kind::Integer;
      v.integer = Integer();
    } else if (c == u'[') {
      v.kind = TPropValue::Kind::Set;
      ++pos_;
      // [] is a set without items. Once there is an item, each comma must be followed by another,
      // so [a,] is an error.
      if (Peek() != u']') {
        v.items.push_back(Ident());
        while (Peek() == u',') {
          ++pos_;
          v.items.push_back(Ident());
        }
      }
      Expect(u']');
    } else if (c == u'(') {
      v.kind = TPropValue::Kind::List;
      ++pos_;
      // Items have no separator but white space: ('a' 'b') gives two items, while ('a' + 'b')
      // gives one, because StringValue joins the parts. An unclosed list ends in the error below,
      // not in an endless loop.
      while (Peek() != u')') {
        if (Peek() != u'\'' && Peek() != u'#') Error(u"string expected");
        v.items.push_back(StringValue());
      }
      ++pos_;
    } else if (IsIdentStart(c)) {
      v.kind = TPropValue::Kind::Ident;
      v.text = Ident();
    } else {
      Error(u"property value expected");
    }
    return v;
  }

 private:
  long long Integer() {
    const bool negative = Peek() == u'-';
    if (negative) ++pos_;
    if (pos_ >= text_.size() || !IsDigit(text_[pos_])) Error(u"number expected");
    long long n = 0;
    while (pos_ < text_.size() && IsDigit(text_[pos_])) {
      n = n * 10 + (text_[pos_++] - u'0');
      // Tested after each digit, so n stays below 43 thousand million and cannot overflow. The
      // limit is on the digits before the sign is applied, which gives a range of -4294967295 to
      // 4294967295.
      if (n > 0xFFFFFFFFLL) Error(u"number too large");
    }
    return negative ? -n : n;
  }

  // Quoted parts and #code characters, written next to each other or joined by '+'.
  String StringValue() {
    // The caller has made sure that a quote or # comes next. For example, 'It''s'#33 yields It's!
    // in three steps: the quoted part with its doubled quote, the code 33, then the return.
    String out;
    for (;;) {
      if (pos_ < text_.size() && text_[pos_] == u'\'') {
        ++pos_;
        for (;;) {
          if (pos_ >= text_.size() || text_[pos_] == u'\n') Error(u"unterminated string");
          if (text_[pos_] == u'\'') {
            if (pos_ + 1 < text_.size() && text_[pos_ + 1] == u'\'') {
              out.push_back(u'\'');
              pos_ += 2;
              continue;
            }
            ++pos_;
            break;
          }
          out.push_back(text_[pos_++]);
        }
      } else if (pos_ < text_.size() && text_[pos_] == u'#') {
        ++pos_;
        const long long code = Integer();
        // Integer accepts a minus sign, hence the lower bound. One code is one UTF-16 unit, so a
        // character beyond 0xFFFF is written as two codes, its surrogate pair.
        if (code < 0 || code > 0xFFFF) Error(u"character code out of range");
        out.push_back(static_cast<char16_t>(code));
      } else {
        // Looking for a '+' may pass spaces and line feeds. If no further part follows, both
        // position and line go back to the end of the string; otherwise those line feeds would be
        // counted twice and later errors would name the wrong line.
        const size_t save = pos_;
        const int saveLine = line_;
        if (Peek() == u'+') {
          ++pos_;
          SkipSpace();
          if (pos_ < text_.size() && (text_[pos_] == u'\'' || text_[pos_] == u'#')) continue;
        }
        pos_ = save;
        line_ = saveLine;
        return out;
      }
    }
  }

  String text_;
  size_t pos_ = 0;
  int line_ = 1;
};

using TFactory = std::function<rtl::TComponent*(rtl::TComponent* owner)>;

// Built on the first call and shared by all reads. A class can appear in a description only if it
// is listed here under its exact, case-sensitive name.
const std::map<String, TFactory>& Classes() {
  static const std::map<String, TFactory> classes = {
      {u"TLabel", [](rtl::TComponent* o) { return new TLabel(o); }},
      {u"TEdit", [](rtl::TComponent* o) { return new TEdit(o); }},
      {u"TMemo", [](rtl::TComponent* o) { return new TMemo(o); }},
      {u"TComboBox", [](rtl::TComponent* o) { return new TComboBox(o); }},
      {u"TButton", [](rtl::TComponent* o) { return new TButton(o); }},
      {u"TCheckBox", [](rtl::TComponent* o) { return new TCheckBox(o); }},
      {u"TProgressBar", [](rtl::TComponent* o) { return new TProgressBar(o); }},
      {u"TOpenDialog", [](rtl::TComponent* o) { return new TOpenDialog(o); }},
  };
  return classes;
}

void ReadDialogProperty(TOpenDialog& dialog, const String& name, const TPropValue& value) {
  if (name == u"Filter") dialog.SetFilter(value.AsString(name));
  else if (name == u"FilterIndex") dialog.SetFilterIndex(value.AsInteger(name));
  else if (name == u"FileName") dialog.SetFileName(value.AsString(name));
  else if (name == u"InitialDir") dialog.SetInitialDir(value.AsString(name));
  else if (name == u"Title") dialog.SetTitle(value.AsString(name));
  else UnknownProperty(u"TOpenDialog", name);
}

// What one ReadForm call shares with the nested ReadBody calls. It refers to the parser and form
// without owning them, so it must not outlive that call.
struct TReadContext {
  TParser& parser;
  TForm& form;
  const TPublished& published;
  std::string formClass;  // the translations' context for the form's texts
  // Controls in the order they were created, a container before its contents; the form itself is
  // not in it.
  std::vector<TControl*> loaded;
};

// The texts a user reads come in the user's language; the description keeps them as designed.
TPropValue InUsersLanguage(const TReadContext& ctx, const String& name, const TPropValue& value) {
  // The choice goes by property name and value kind, whatever the component. Text, FileName and
  // string lists such as Items.Strings therefore stay as designed.
  static const String kTexts[] = {u"Caption", u"Hint", u"Title", u"Filter"};
  if (value.kind != TPropValue::Kind::String || std::find(std::begin(kTexts), std::end(kTexts), name) == std::end(kTexts))
    return value;
  TPropValue translated = value;
  translated.text = rtl::Translated(ctx.formClass.c_str(), value.text);
  return translated;
}

void ApplyProperty(TReadContext& ctx, rtl::TComponent* component, const String& name, const TPropValue& designed) {
  const TPropValue value = InUsersLanguage(ctx, name, designed);
  if (auto* control = dynamic_cast<TControl*>(component)) {
    // True when the name begins with On. Such names are always taken as events on a control and
    // never reach ReadProperty, so an ordinary property must not start that way.
    if (name.rfind(u"On", 0) == 0) {
      rtl::TNotifyEvent* event = control->EventByName(name);
      if (!event) UnknownProperty(component->Name(), name);
      *event = ctx.published.MethodAddress(value.AsIdent(name));
    } else {
      control->ReadProperty(name, value);
    }
  } else if (auto* dialog = dynamic_cast<TOpenDialog*>(component)) {
    ReadDialogProperty(*dialog, name, value);
  } else {
    UnknownProperty(component->Name(), name);
  }
}

// Reads properties and nested objects up to the matching "end".
void ReadBody(TReadContext& ctx, rtl::TComponent* component) {
  // Each nested object is read by a recursive call that consumes its own "end", so the words that
  // follow belong to the enclosing object again.
  TParser& p = ctx.parser;
  for (;;) {
    const String word = p.Ident();
    if (word == u"end") return;
    if (word == u"object") {
      const String name = p.Ident();
      p.Expect(u':');
      const String className = p.Ident();
      const auto factory = Classes().find(className);
      if (factory == Classes().end()) p.Error(u"Class " + className + u" not found");
      rtl::TComponent* child = factory->second(&ctx.form);
      child->SetName(name);
      // Only controls need a parent. A dialog is just owned by the form, while a control placed
      // inside something that is not a TWinControl, such as a label, is an error.
      if (auto* control = dynamic_cast<TControl*>(child)) {
        auto* container = dynamic_cast<TWinControl*>(component);
        if (!container) p.Error(u"Control " + name + u" has no parent");
        control->SetParent(container);
        ctx.loaded.push_back(control);
      }
      // An object whose name has no published field is still created; it just gets no field. The
      // field is set before the body is read, so it is in place while the object's properties are
      // applied.
      if (const auto setField = ctx.published.FieldSetter(name)) setField(child);
      ReadBody(ctx, child);
      continue;
    }
    p.Expect(u'=');
    const TPropValue value = p.Value();
    // An error raised while applying a value is thrown again through the parser, which adds the
    // line number. Value stays outside the try because its errors already carry one.
    try {
      ApplyProperty(ctx, component, word, value);
    } catch (const EReadError& e) {
      p.Error(e.Message());
    }
  }
}

}  // namespace

// The description must end in a null character, since the parser takes its length from that. The
// form exists already, so the outermost object names and fills this one instead of creating
// another.
void TForm::ReadForm(const char16_t* description, const TPublished& published) {
  TParser parser(description);
  const String keyword = parser.Ident();
  if (keyword != u"object") parser.Error(u"object expected");
  SetName(parser.Ident());
  parser.Expect(u':');
  const String formClass = parser.Ident();  // this one
  TReadContext ctx{parser, *this, published, rtl::ToUtf8(formClass), {}};
  ReadBody(ctx, this);
  if (!parser.AtEnd()) parser.Error(u"text after the form's end");
  // Runs only after the whole text has been read without error, so each Loaded sees all objects
  // and final properties. Containers come before their contents, the form last.
  for (TControl* control : ctx.loaded) control->Loaded();
  Loaded();
}

}  // namespace vcl
