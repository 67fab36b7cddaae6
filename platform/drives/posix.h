// Small Linux facts the platform's files all need: resolved paths, folder lists, tool search.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace win::posix {

// The absolute path with every link resolved; no value when some part of it does not exist.
std::optional<std::string> RealPath(const std::string& path);
// The pieces of text between the separators, empty ones left out: "/a//b/" by '/' -> {"a", "b"}.
std::vector<std::string> SplitNonEmpty(std::string_view text, char separator);
// "a:b::c" -> {"a", "b", "c"}: the folders of a PATH-like list, empty entries left out.
std::vector<std::string> SplitFolderList(std::string_view list);
// "folder" + "/" + "name", with no doubled separator.
std::string JoinPath(const std::string& folder, const std::string& name);
// A regular file we may execute.
bool IsExecutableFile(const std::string& path);
// The full path of a tool: a name with a '/' as given; otherwise the first executable file of that
// name in PATH, then in the system folders where Debian installs administration tools (they are not
// in a normal user's PATH). No value when it is missing.
std::optional<std::string> FindTool(const std::string& name);
// The whole range written at (read from) the offset, short transfers and interruptions continued;
// false with errno set (EIO for a device that ends first) when it cannot be.
bool WriteAllAt(int fd, const void* data, size_t size, uint64_t offset);
bool ReadAllAt(int fd, void* data, size_t size, uint64_t offset);
// Zeros written over the range (through the cache, on a descriptor without direct I/O); false with
// errno set when they cannot be.
bool ZeroAt(int fd, uint64_t offset, uint64_t length);

}  // namespace win::posix
