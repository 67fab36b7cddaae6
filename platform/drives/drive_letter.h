// Drive letters as Windows writes them: 'A' to 'Z', in either case, in "X:", "X:\" and "\\.\X:".
// The table and every query hold a letter upper-case; the link folder names it lower-case.
#pragma once

#include <optional>
#include <string_view>

namespace win {

constexpr bool IsDriveLetter(char16_t c) { return (c >= u'A' && c <= u'Z') || (c >= u'a' && c <= u'z'); }
// 'e' -> 'E'; only meaningful for a drive letter.
constexpr char UpperLetter(char16_t c) { return static_cast<char>(c >= u'a' && c <= u'z' ? c - 32 : c); }
constexpr char LowerLetter(char16_t c) { return static_cast<char>(c >= u'A' && c <= u'Z' ? c + 32 : c); }

// The letter of any path on a lettered drive: "X:", "x:foo", "X:\a\b".
constexpr std::optional<char> PathDriveLetter(std::u16string_view path) {
  if (path.size() >= 2 && IsDriveLetter(path[0]) && path[1] == u':') return UpperLetter(path[0]);
  return std::nullopt;
}

// The letter of a drive's root as the volume calls take it: "X:", "X:\" or "X:/", either case.
constexpr std::optional<char> RootDriveLetter(std::u16string_view root) {
  if (root.size() > 3 || (root.size() == 3 && root[2] != u'\\' && root[2] != u'/')) return std::nullopt;
  return PathDriveLetter(root);
}

// The letter of a volume device path "\\.\X:".
constexpr std::optional<char> DeviceDriveLetter(std::u16string_view path) {
  if (path.size() == 6 && path.substr(0, 4) == u"\\\\.\\") return RootDriveLetter(path.substr(4));
  return std::nullopt;
}

}  // namespace win
