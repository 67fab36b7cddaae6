#include "platform/win/modules.h"

#include <dlfcn.h>
#include <link.h>

#include <cctype>
#include <cstdlib>
#include <string>
#include <vector>

#include "platform/core/file_names.h"
#include "platform/drives/own_setting.h"
#include "platform/drives/posix.h"
#include "platform/win/paths.h"

namespace {

// "7z.dll" -> "7z.so"; other names are kept.
std::string LinuxName(const std::string& name) {
  // Only the last dot counts, and case does not: "a.b.DLL" becomes "a.b.so".
  const size_t dot = name.rfind('.');
  if (dot != std::string::npos) {
    std::string ext = name.substr(dot);
    for (auto& c : ext) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (ext == ".dll") return name.substr(0, dot) + ".so";
  }
  return name;
}

// Folders named by the setting count only when they are the effective user's own: a library
// loaded from a folder someone else may write would run their code with our rights.
std::vector<std::string> SystemFolders() {
  return win::drives::OwnFolderListSetting("ZORVANE_SYSTEM_LIBRARY_DIRS").value_or(std::vector<std::string>{"/usr/lib/p7zip"});
}

// RTLD_NOW makes a library with unresolved symbols fail here, not at a later call; RTLD_LOCAL
// keeps its exports from serving libraries loaded afterwards.
void* Open(const std::string& path) { return dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL); }

// Tries the name and its Linux name in one folder.
void* OpenIn(const std::string& folder, const std::string& name) {
  std::string base = folder;
  if (!base.empty() && base.back() != '/') base.push_back('/');
  if (void* h = Open(base + name)) return h;
  const std::string linux = LinuxName(name);
  return linux != name ? Open(base + linux) : nullptr;
}

}  // namespace

HMODULE LoadLibraryW(LPCWSTR fileName) {
  if (!fileName || !*fileName) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  const std::u16string_view name(fileName);
  void* handle = nullptr;
  if (name.find_first_of(u"/\\") != std::u16string_view::npos || win::UsesDriveLetters(name)) {
    if (auto native = win::NativePath(name)) handle = Open(*native);
  } else {
    const std::string bare = rtl::ToUtf8(name);
    handle = OpenIn(rtl::ToUtf8(rtl::ProgramFolder()), bare);
    if (!handle) handle = Open(bare);
    if (!handle && LinuxName(bare) != bare) handle = Open(LinuxName(bare));
    for (const auto& folder : SystemFolders()) {
      if (handle) break;
      handle = OpenIn(folder, bare);
    }
  }
  if (!handle) SetLastError(ERROR_MOD_NOT_FOUND);
  return handle;
}

FARPROC GetProcAddress(HMODULE module, LPCSTR procName) {
  if (!module || !procName) {
    SetLastError(ERROR_INVALID_HANDLE);
    return nullptr;
  }
  void* symbol = dlsym(module, procName);
  // dlsym also searches the libraries the module depends on; Windows answers only its own exports.
  link_map* own = nullptr;
  link_map* owner = nullptr;
  Dl_info info;
  // Both link maps must be the same object. A module that merely uses malloc from the C library
  // thus answers ERROR_PROC_NOT_FOUND for "malloc".
  if (symbol && (dlinfo(module, RTLD_DI_LINKMAP, &own) != 0 ||
                 !dladdr1(symbol, &info, reinterpret_cast<void**>(&owner), RTLD_DL_LINKMAP) || owner != own))
    symbol = nullptr;
  if (!symbol) {
    SetLastError(ERROR_PROC_NOT_FOUND);
    return nullptr;
  }
  return reinterpret_cast<FARPROC>(symbol);
}

BOOL FreeLibrary(HMODULE module) {
  if (!module) return win::FailWith(ERROR_INVALID_HANDLE);
  // dlclose counts references, so a library loaded twice needs two calls before it can go.
  return dlclose(module) == 0 ? TRUE : win::FailWith(ERROR_INVALID_HANDLE);
}
