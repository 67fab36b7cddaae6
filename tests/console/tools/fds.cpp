// zcon_fds: prints the numbers of its open file descriptors, one a line.
#include <dirent.h>

#include <cstdio>
#include <cstdlib>

int main() {
  DIR* dir = opendir("/proc/self/fd");
  if (!dir) return 1;
  const int own = dirfd(dir);
  while (dirent* entry = readdir(dir)) {
    if (entry->d_name[0] == '.') continue;
    const int fd = std::atoi(entry->d_name);
    if (fd != own) std::printf("%d\n", fd);
  }
  closedir(dir);
  return 0;
}
