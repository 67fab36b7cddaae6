// The program's texts in the user's language. The texts are written in the source as English
// (the form's captions as the form designer keeps them); the user-interface library, which holds
// the translations, installs the one lookup when it starts. Without it every text is its own.
//
// The translation tools find a text by its call: rtl::Translated("context", "text") with plain
// string literals (they read no u"..." literal), or RTL_TEXT_NOOP for a text that is looked up
// later. A text with values in it names them %1 ... %9, filled by WithArgs, so that a translation
// may put them in the order its language wants.
#pragma once

#include <initializer_list>

#include "platform/core/ustring.h"

// Marks a text for the translation tools where it is only named; Translated looks it up later.
#define RTL_TEXT_NOOP(context, text) text

namespace rtl {

using TTranslator = String (*)(const char* Context, const String& Text);

// Installed by the user-interface library at start-up; nullptr takes it away.
void SetTranslator(TTranslator Translator);

// The text in the user's language; the text itself when there is no translation.
String Translated(const char* Context, const char* Text);
String Translated(const char* Context, const String& Text);

// The text with %1 ... %9 replaced by the values in that order.
String WithArgs(const String& Text, std::initializer_list<String> Values);

}  // namespace rtl
