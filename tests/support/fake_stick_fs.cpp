// zfakestick: a FUSE file system of the tests that serves one file standing for a USB stick's
// store, with the faults cheap sticks have. A loop device over the file is the stick.
//
//   zfakestick MOUNTPOINT --store PATH --claims BYTES [--keeps BYTES] [--cache BYTES]
//              [--corrupt-marker STRING] [--name NAME] [FUSE options...]
//
// --claims   the size the file (and so the stick) reports;
// --keeps    the bytes it really keeps (default: all it claims): reads and writes past them wrap
//            onto its start (offset mod kept), as a counterfeit stick's controller does;
// --cache    a write cache of that many bytes: reads of the most recently written 4 KiB pages
//            are answered from memory, as a stick's own RAM does, whatever the store holds;
// --corrupt-marker  a read whose bytes contain STRING answers with one byte of each occurrence
//            changed, while the store keeps the right bytes (a stick that misreads; a marker that
//            crosses a 4 KiB boundary may be read whole);
// --store    the sparse file that holds the kept bytes (made, sized to --keeps);
// --name     the served file's name (default volume.img).
// The file is opened with direct_io: every read of it, and so of a loop device over it, reaches
// this daemon. Runs in the foreground until unmounted or sent SIGTERM.
#define FUSE_USE_VERSION 31

#include <errno.h>
#include <fcntl.h>
#include <fuse.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <list>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

namespace {

constexpr uint64_t kPage = 4096;

struct Config {
  uint64_t claims = 0, keeps = 0, cache = 0;
  std::string marker, store, name = "volume.img";
};

// The most recently written pages, by their offset in the served file, newest first.
class WriteCache {
 public:
  explicit WriteCache(uint64_t bytes) : pages_(bytes / kPage) {}
  bool Enabled() const { return pages_ > 0; }
  std::vector<char>* Find(uint64_t page) {
    const auto it = index_.find(page);
    return it == index_.end() ? nullptr : &it->second->second;
  }
  void Put(uint64_t page, std::vector<char> data) {
    if (const auto it = index_.find(page); it != index_.end()) {
      order_.erase(it->second);
      index_.erase(it);
    }
    order_.emplace_front(page, std::move(data));
    index_[page] = order_.begin();
    while (order_.size() > pages_) {
      index_.erase(order_.back().first);
      order_.pop_back();
    }
  }

 private:
  size_t pages_;
  std::list<std::pair<uint64_t, std::vector<char>>> order_;
  std::unordered_map<uint64_t, std::list<std::pair<uint64_t, std::vector<char>>>::iterator> index_;
};

Config g_config;
int g_store = -1;
std::mutex g_lock;
WriteCache* g_cache = nullptr;

// Moves bytes between a range of the served file and the store, wrapping past the kept bytes.
int StoreIo(bool write, char* data, size_t size, uint64_t offset) {
  size_t done = 0;
  while (done < size) {
    const uint64_t at = (offset + done) % g_config.keeps;
    const size_t n = static_cast<size_t>(std::min<uint64_t>(size - done, g_config.keeps - at));
    const ssize_t r = write ? ::pwrite(g_store, data + done, n, static_cast<off_t>(at))
                            : ::pread(g_store, data + done, n, static_cast<off_t>(at));
    if (r < 0) return -errno;
    if (r == 0) {  // a read past the sparse store's end cannot happen; a write of 0 is a fault
      if (write) return -EIO;
      std::memset(data + done, 0, n);
      done += n;
      continue;
    }
    done += static_cast<size_t>(r);
  }
  return 0;
}

bool IsFile(const char* path) { return path[0] == '/' && g_config.name == path + 1; }

int DoGetattr(const char* path, struct stat* st, struct fuse_file_info*) {
  std::memset(st, 0, sizeof *st);
  if (std::strcmp(path, "/") == 0) {
    st->st_mode = S_IFDIR | 0755;
    st->st_nlink = 2;
    return 0;
  }
  if (!IsFile(path)) return -ENOENT;
  st->st_mode = S_IFREG | 0644;
  st->st_nlink = 1;
  st->st_size = static_cast<off_t>(g_config.claims);
  st->st_blocks = static_cast<blkcnt_t>(g_config.claims / 512);
  return 0;
}

int DoReaddir(const char* path, void* buf, fuse_fill_dir_t fill, off_t, struct fuse_file_info*,
              enum fuse_readdir_flags) {
  if (std::strcmp(path, "/") != 0) return -ENOENT;
  fill(buf, ".", nullptr, 0, static_cast<fuse_fill_dir_flags>(0));
  fill(buf, "..", nullptr, 0, static_cast<fuse_fill_dir_flags>(0));
  fill(buf, g_config.name.c_str(), nullptr, 0, static_cast<fuse_fill_dir_flags>(0));
  return 0;
}

int DoOpen(const char* path, struct fuse_file_info* fi) {
  if (!IsFile(path)) return -ENOENT;
  fi->direct_io = 1;
  fi->keep_cache = 0;
  return 0;
}

// The size is fixed: a stick does not grow. Setting it to what it is succeeds.
int DoTruncate(const char* path, off_t size, struct fuse_file_info*) {
  if (!IsFile(path)) return -ENOENT;
  return static_cast<uint64_t>(size) == g_config.claims ? 0 : -EPERM;
}

int DoRead(const char* path, char* buf, size_t size, off_t off, struct fuse_file_info*) {
  if (!IsFile(path)) return -ENOENT;
  const uint64_t offset = static_cast<uint64_t>(off);
  if (offset >= g_config.claims) return 0;
  size = static_cast<size_t>(std::min<uint64_t>(size, g_config.claims - offset));
  const std::lock_guard guard(g_lock);
  if (const int error = StoreIo(false, buf, size, offset)) return error;
  if (g_cache->Enabled()) {
    for (uint64_t page = offset / kPage; page * kPage < offset + size; ++page) {
      const std::vector<char>* cached = g_cache->Find(page);
      if (!cached) continue;
      const uint64_t from = std::max(offset, page * kPage), to = std::min(offset + size, (page + 1) * kPage);
      std::memcpy(buf + (from - offset), cached->data() + (from - page * kPage), to - from);
    }
  }
  if (!g_config.marker.empty()) {
    const std::string& m = g_config.marker;
    for (char* at = buf; (at = static_cast<char*>(::memmem(at, size - (at - buf), m.data(), m.size())));
         at += m.size())
      at[m.size() - 1] ^= 0x01;
  }
  return static_cast<int>(size);
}

int DoWrite(const char* path, const char* buf, size_t size, off_t off, struct fuse_file_info*) {
  if (!IsFile(path)) return -ENOENT;
  const uint64_t offset = static_cast<uint64_t>(off);
  if (offset + size > g_config.claims) return -ENOSPC;
  const std::lock_guard guard(g_lock);
  if (const int error = StoreIo(true, const_cast<char*>(buf), size, offset)) return error;
  if (g_cache->Enabled()) {
    for (uint64_t page = offset / kPage; page * kPage < offset + size; ++page) {
      // A page written in part is filled from what the stick holds for the rest of it.
      std::vector<char> data(kPage);
      if (const std::vector<char>* cached = g_cache->Find(page)) {
        data = *cached;
      } else {
        const uint64_t length = std::min(kPage, g_config.claims - page * kPage);
        if (const int error = StoreIo(false, data.data(), static_cast<size_t>(length), page * kPage)) return error;
      }
      const uint64_t from = std::max(offset, page * kPage), to = std::min(offset + size, (page + 1) * kPage);
      std::memcpy(data.data() + (from - page * kPage), buf + (from - offset), to - from);
      g_cache->Put(page, std::move(data));
    }
  }
  return static_cast<int>(size);
}

// What the daemon holds is the stick: nothing further to write out.
int DoFsync(const char*, int, struct fuse_file_info*) { return 0; }
int DoFlush(const char*, struct fuse_file_info*) { return 0; }
int DoUtimens(const char* path, const struct timespec*, struct fuse_file_info*) {
  return IsFile(path) || std::strcmp(path, "/") == 0 ? 0 : -ENOENT;
}

bool ParseBytes(const char* text, uint64_t* value) {
  char* end = nullptr;
  errno = 0;
  const unsigned long long v = std::strtoull(text, &end, 10);
  if (errno || end == text || *end) return false;
  *value = v;
  return true;
}

int Usage(const char* why) {
  std::fprintf(stderr, "zfakestick: %s\nusage: zfakestick MOUNTPOINT --store PATH --claims BYTES [--keeps BYTES] "
                       "[--cache BYTES] [--corrupt-marker STRING] [--name NAME] [FUSE options]\n", why);
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  // Our options are taken out; the mount point and FUSE's own options go to FUSE.
  std::vector<char*> fuseArgs{argv[0]};
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    const bool ours = arg == "--claims" || arg == "--keeps" || arg == "--cache" || arg == "--corrupt-marker" ||
                      arg == "--store" || arg == "--name";
    if (!ours) {
      fuseArgs.push_back(argv[i]);
      continue;
    }
    if (i + 1 >= argc) return Usage((arg + " needs a value").c_str());
    const char* value = argv[++i];
    bool ok = true;
    if (arg == "--claims") ok = ParseBytes(value, &g_config.claims);
    else if (arg == "--keeps") ok = ParseBytes(value, &g_config.keeps);
    else if (arg == "--cache") ok = ParseBytes(value, &g_config.cache);
    else if (arg == "--corrupt-marker") g_config.marker = value;
    else if (arg == "--store") g_config.store = value;
    else g_config.name = value;
    if (!ok) return Usage(("not a number of bytes: " + std::string(value)).c_str());
  }
  if (g_config.claims == 0) return Usage("--claims is needed");
  if (g_config.store.empty()) return Usage("--store is needed");
  if (g_config.keeps == 0) g_config.keeps = g_config.claims;
  if (g_config.keeps > g_config.claims) return Usage("--keeps cannot pass --claims");
  if (g_config.name.empty() || g_config.name.find('/') != std::string::npos) return Usage("a bad --name");

  g_store = ::open(g_config.store.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  if (g_store < 0 || ::ftruncate(g_store, static_cast<off_t>(g_config.keeps)) != 0) {
    std::perror(("zfakestick: " + g_config.store).c_str());
    return 1;
  }
  WriteCache cache(g_config.cache);
  g_cache = &cache;

  struct fuse_operations ops {};
  ops.getattr = DoGetattr;
  ops.readdir = DoReaddir;
  ops.open = DoOpen;
  ops.truncate = DoTruncate;
  ops.read = DoRead;
  ops.write = DoWrite;
  ops.fsync = DoFsync;
  ops.flush = DoFlush;
  ops.utimens = DoUtimens;
  const int status = fuse_main(static_cast<int>(fuseArgs.size()), fuseArgs.data(), &ops, nullptr);
  ::close(g_store);
  return status;
}
