#include "platform/bootsect/boot_set.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <stdexcept>

#include "platform/core/boot_set_rule.h"

namespace bootsect {
namespace fs = std::filesystem;
namespace {

constexpr uint64_t kFat32MinClusters = 65525;
constexpr uint64_t kReservedSectors = 32;  // what mkfs.fat reserves on FAT32, whatever the sector size
constexpr uint32_t kMaxClusterBytes = 4096;

std::string Lower(std::string s) {
  for (char& c : s)
    if (c >= 'A' && c <= 'Z') c = char(c + 32);
  return s;
}

bool SameIgnoringCase(const std::string& a, const std::string& b) { return Lower(a) == Lower(b); }

// Names of one folder, sorted, so the copy and its log are the same on every run.
std::vector<std::string> NamesIn(const std::string& folder) {
  std::vector<std::string> names;
  std::error_code error;
  for (fs::directory_iterator it(folder, error), end; !error && it != end; it.increment(error))
    names.push_back(it->path().filename().string());
  if (error) throw std::runtime_error("cannot read the folder " + folder + ": " + error.message());
  std::sort(names.begin(), names.end());
  return names;
}

void Add(BootSet& set, const std::string& root, const std::string& relative) {
  const std::string path = root + "/" + relative;
  struct stat st;
  if (::lstat(path.c_str(), &st) != 0) throw std::runtime_error("cannot read " + path + ": " + std::strerror(errno));
  if (S_ISDIR(st.st_mode)) {
    set.items.push_back({relative, true, 0});
    ++set.folders;
    for (const std::string& name : NamesIn(path)) Add(set, root, relative + "/" + name);
  } else if (S_ISREG(st.st_mode)) {
    set.items.push_back({relative, false, uint64_t(st.st_size)});
    ++set.files;
    set.bytes += uint64_t(st.st_size);
  }
  // Links and devices are no part of an installation image.
}

uint64_t RoundUp(uint64_t n, uint64_t unit) { return (n + unit - 1) / unit * unit; }

// Directory entries a name takes on VFAT: its short entry and one long entry per 13 characters.
uint64_t EntryBytes(const std::string& name) { return 32 * (1 + (name.size() + 12) / 13); }

std::string BaseName(const std::string& path) { return path.substr(path.rfind('/') + 1); }
std::string Parent(const std::string& path) {
  const size_t slash = path.rfind('/');
  return slash == std::string::npos ? std::string() : path.substr(0, slash);
}

uint64_t Le(const std::vector<uint8_t>& b, size_t at, int n) {
  uint64_t v = 0;
  for (int i = n - 1; i >= 0; --i) v = v << 8 | b[at + i];
  return v;
}

}  // namespace

BootSet ListBootSet(const std::string& root) {
  BootSet set;
  for (const std::string& name : NamesIn(root)) {
    // What Windows keeps on every volume it has seen is no part of the image.
    if (SameIgnoringCase(name, "System Volume Information") || SameIgnoringCase(name, "$RECYCLE.BIN")) continue;
    if (boot_set::IsSourcesFolder(rtl::FromUtf8(name))) {
      struct stat st;
      if (::stat((root + "/" + name).c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
        Add(set, root, name);
        continue;
      }
      for (const std::string& inner : NamesIn(root + "/" + name)) {
        if (!boot_set::Contains(rtl::FromUtf8(name + "/" + inner))) continue;
        set.sourcesFolder = name;
        set.bootWim = inner;
        set.items.push_back({name, true, 0});
        ++set.folders;
        Add(set, root, name + "/" + inner);
        break;
      }
      continue;
    }
    Add(set, root, name);
  }
  return set;
}

std::optional<std::string> FindIgnoringCase(const std::string& root, const std::string& path) {
  std::string found;
  size_t pos = 0;
  while (pos <= path.size()) {
    size_t slash = path.find('/', pos);
    if (slash == std::string::npos) slash = path.size();
    const std::string part = path.substr(pos, slash - pos);
    pos = slash + 1;
    if (part.empty()) continue;
    std::optional<std::string> match;
    try {
      for (const std::string& name : NamesIn(root + found))
        if (SameIgnoringCase(name, part)) {
          match = name;
          break;
        }
    } catch (const std::runtime_error&) {
      return std::nullopt;
    }
    if (!match) return std::nullopt;
    found += "/" + *match;
  }
  return found.empty() ? std::nullopt : std::optional<std::string>(found.substr(1));
}

bool HasSignature(const std::string& file) {
  std::ifstream in(file, std::ios::binary);
  std::vector<uint8_t> head(4096);
  in.read(reinterpret_cast<char*>(head.data()), std::streamsize(head.size()));
  head.resize(size_t(in.gcount()));
  if (head.size() < 0x40 || head[0] != 'M' || head[1] != 'Z') return false;
  const uint64_t pe = Le(head, 0x3C, 4);
  if (pe + 24 + 2 > head.size() || std::memcmp(head.data() + pe, "PE\0\0", 4) != 0) return false;
  const size_t optional = size_t(pe) + 24;
  const uint64_t magic = Le(head, optional, 2);
  // The certificate table is data directory 4: at 128 (PE32) or 144 (PE32+) in the optional header.
  const size_t directory = optional + (magic == 0x20B ? 144 : magic == 0x10B ? 128 : 0);
  if (directory == optional || directory + 8 > head.size()) return false;
  return Le(head, directory, 4) != 0 && Le(head, directory + 4, 4) != 0;
}

std::optional<std::pair<std::string, std::string>> NameClash(const BootSet& set) {
  std::map<std::string, std::string> seen;  // the lower-case path -> the path as on the volume
  for (const BootSetItem& item : set.items) {
    const auto [it, added] = seen.emplace(Lower(item.path), item.path);
    if (!added) return std::make_pair(it->second, item.path);
  }
  return std::nullopt;
}

std::string TooLargeForFat(const BootSet& set) {
  for (const BootSetItem& item : set.items)
    if (!item.folder && item.size >= (uint64_t(1) << 32)) return item.path;
  return {};
}

uint64_t Fat32Layout::Capacity() const {
  return clusters > 1 ? (clusters - 1) * sectorsPerCluster * uint64_t(sectorBytes) : 0;
}

std::optional<Fat32Layout> ChooseFat32(uint64_t sectors, uint32_t sectorBytes) {
  for (uint32_t spc = kMaxClusterBytes / sectorBytes; spc >= 1; spc /= 2) {
    if (sectors <= kReservedSectors) break;
    // The two FATs take 4 bytes per cluster each; a few rounds settle the count.
    uint64_t clusters = (sectors - kReservedSectors) / spc;
    for (int round = 0; round < 4; ++round) {
      const uint64_t fatSectors = ((clusters + 2) * 4 + sectorBytes - 1) / sectorBytes;
      const uint64_t used = kReservedSectors + 2 * fatSectors + 2 * spc;  // and the data area's alignment
      clusters = sectors > used ? (sectors - used) / spc : 0;
    }
    // Some room above the minimum, for what mkfs.fat aligns.
    if (clusters >= kFat32MinClusters + 64) return Fat32Layout{spc, clusters, sectorBytes};
  }
  return std::nullopt;
}

uint64_t BytesOnFat(const BootSet& set, uint64_t clusterBytes) {
  std::map<std::string, uint64_t> folderEntries;  // folder -> bytes of its entries
  folderEntries[""] = 0;
  uint64_t bytes = 0;
  for (const BootSetItem& item : set.items) {
    folderEntries[Parent(item.path)] += EntryBytes(BaseName(item.path));
    if (item.folder) folderEntries[item.path] += 64;  // "." and ".."
    else bytes += RoundUp(item.size, clusterBytes);
  }
  for (const auto& [folder, entries] : folderEntries) {
    const uint64_t size = RoundUp(std::max<uint64_t>(entries, 1), clusterBytes);
    bytes += folder.empty() ? size - clusterBytes : size;  // the root has its first cluster already
  }
  return bytes;
}

}  // namespace bootsect
