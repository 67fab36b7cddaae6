/*
 * Decides by path alone whether a file belongs to the boot set: Contains compares the key that
 * PathKey makes, so ASCII case, separator style and leading separators do not matter.
 */
#include "platform/core/boot_set_rule.h"

namespace boot_set {
namespace {

char16_t Lower(char16_t c) { return (c >= u'A' && c <= u'Z') ? static_cast<char16_t>(c + 32) : c; }

}  // namespace

String PathKey(const String& Path) {
  String key;
  for (char16_t c : Path) key.push_back(c == u'/' ? u'\\' : Lower(c));
  const size_t first = key.find_first_not_of(u'\\');
  key.erase(0, first == String::npos ? key.size() : first);
  return key;
}

bool IsSourcesFolder(const String& Name) {
  String lowered;
  for (char16_t c : Name) lowered.push_back(Lower(c));
  return lowered == u"sources";
}

bool Contains(const String& Path) {
  const String key = PathKey(Path);
  // Inside "sources" only its boot.wim, straight below it.
  if (key == u"sources\\boot.wim") return true;
  // The separator in the prefix matters: "sources2\a.txt" does not match it and stays in the set.
  return !(key == u"sources" || key.rfind(u"sources\\", 0) == 0);
}

}  // namespace boot_set
