#include "platform/win/paths.h"

#include "platform/win/drive_table.h"

namespace win {
namespace {

bool IsLetter(char16_t c) { return (c >= u'A' && c <= u'Z') || (c >= u'a' && c <= u'z'); }

char Upper(char16_t c) { return static_cast<char>(c >= u'a' ? c - 32 : c); }

std::string WithSlashes(std::u16string_view path) {
  std::string out = rtl::ToUtf8(path);
  for (auto& c : out)
    if (c == '\\') c = '/';
  return out;
}

}  // namespace

bool UsesDriveLetters(std::u16string_view path) {
  return path.size() >= 2 && IsLetter(path[0]) && path[1] == u':';
}

std::optional<char> DeviceLetter(std::u16string_view path) {
  if (path.size() == 6 && path.substr(0, 4) == u"\\\\.\\" && IsLetter(path[4]) && path[5] == u':')
    return Upper(path[4]);
  return std::nullopt;
}

std::optional<std::string> NativePath(std::u16string_view path) {
  if (auto letter = DeviceLetter(path)) return drives::DeviceNode(*letter);
  if (!UsesDriveLetters(path)) return WithSlashes(path);
  auto folder = drives::MountFolder(Upper(path[0]));
  if (!folder) return std::nullopt;
  std::string rest = WithSlashes(path.substr(2));
  if (!rest.empty() && rest.front() == '/') rest.erase(0, 1);
  std::string out = *folder;
  if (out.empty() || out.back() != '/') out.push_back('/');
  return out + rest;
}

}  // namespace win
