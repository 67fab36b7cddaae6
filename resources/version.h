// The program's version resource.
#pragma once

namespace zorvane {

inline constexpr char kFileVersion[] = "1.0.0.0";
inline constexpr char kProductVersion[] = "1.0.0.0";
inline constexpr char16_t kFileDescription[] = u"Zorvane启动";
// US English, code page 1252.
inline constexpr unsigned kLanguage = 0x0409;
inline constexpr unsigned kCodePage = 1252;

}  // namespace zorvane
