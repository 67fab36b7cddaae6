#include "platform/core/boot_set_rule.h"

namespace boot_set {
namespace {

bool IsSeparator(char16_t c) { return c == u'\\' || c == u'/'; }
char16_t Lower(char16_t c) { return (c >= u'A' && c <= u'Z') ? static_cast<char16_t>(c + 32) : c; }

bool SameIgnoringCase(const String& a, const char16_t* b) {
  size_t i = 0;
  for (; i < a.size() && b[i]; ++i)
    if (Lower(a[i]) != b[i]) return false;
  return i == a.size() && !b[i];
}

}  // namespace

bool IsSourcesFolder(const String& Name) { return SameIgnoringCase(Name, u"sources"); }

bool Contains(const String& Path) {
  size_t start = 0;
  while (start < Path.size() && IsSeparator(Path[start])) ++start;
  size_t end = start;
  while (end < Path.size() && !IsSeparator(Path[end])) ++end;
  if (!IsSourcesFolder(Path.substr(start, end - start))) return true;
  // Inside "sources" only its boot.wim, straight below it.
  return end < Path.size() && SameIgnoringCase(Path.substr(end + 1), u"boot.wim");
}

}  // namespace boot_set
