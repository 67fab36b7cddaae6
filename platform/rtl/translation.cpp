/*
 * Keeps the installed lookup in an atomic, so that one thread may replace it while another asks
 * for a text, and fills numbered values into texts.
 */
#include "platform/rtl/translation.h"

#include <atomic>
#include <vector>

namespace rtl {

namespace {
// Read by the copy's thread too (a phase's name, an error's text).
std::atomic<TTranslator> translator{nullptr};
}  // namespace

void SetTranslator(TTranslator Translator) { translator.store(Translator); }

String Translated(const char* Context, const String& Text) {
  // Loaded once, so the pointer tested is the pointer called even if it is taken away meanwhile.
  const TTranslator lookup = translator.load();
  return lookup ? lookup(Context, Text) : Text;
}

String Translated(const char* Context, const char* Text) { return Translated(Context, FromUtf8(Text)); }

String WithArgs(const String& Text, std::initializer_list<String> Values) {
  const std::vector<String> values(Values);
  String out;
  out.reserve(Text.size());
  for (size_t i = 0; i < Text.size(); ++i) {
    if (Text[i] == u'%' && i + 1 < Text.size() && Text[i + 1] >= u'1' && Text[i + 1] <= u'9') {
      const size_t n = static_cast<size_t>(Text[i + 1] - u'1');
      // With the values "10" and "3", "%2 of %1" gives "3 of 10"; a %3 would stay as written.
      if (n < values.size()) {
        out += values[n];
        ++i;
        continue;
      }
    }
    out.push_back(Text[i]);
  }
  return out;
}

}  // namespace rtl
