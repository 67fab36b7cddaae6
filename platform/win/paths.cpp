/*
 * Turns Windows path forms into Linux paths, asking the drive table for device nodes and mount
 * folders.
 */
#include "platform/win/paths.h"

#include "platform/drives/drive_letter.h"
#include "platform/drives/drive_table.h"

namespace win {
namespace {

std::string WithSlashes(std::u16string_view path) {
  std::string out = rtl::ToUtf8(path);
  for (auto& c : out)
    if (c == '\\') c = '/';
  return out;
}

}  // namespace

bool UsesDriveLetters(std::u16string_view path) { return PathDriveLetter(path).has_value(); }

std::optional<char> DeviceLetter(std::u16string_view path) { return DeviceDriveLetter(path); }

std::optional<std::string> NativePath(std::u16string_view path) {
  if (auto letter = DeviceLetter(path)) return drives::DeviceNode(*letter);
  if (!UsesDriveLetters(path)) return WithSlashes(path);
  auto folder = drives::MountFolder(*PathDriveLetter(path));
  if (!folder) return std::nullopt;
  // Drops "X:" and then one leading slash, so that exactly one separator joins the parts: "X:\a\b"
  // becomes "a/b", and with the mount folder "/mnt/x" the result is "/mnt/x/a/b".
  std::string rest = WithSlashes(path.substr(2));
  if (!rest.empty() && rest.front() == '/') rest.erase(0, 1);
  std::string out = *folder;
  if (out.empty() || out.back() != '/') out.push_back('/');
  return out + rest;
}

}  // namespace win
