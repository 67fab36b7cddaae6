// zcon_args ...: prints the file it runs from, then each argument in brackets, one a line.
#include <unistd.h>

#include <climits>
#include <cstdio>

int main(int argc, char** argv) {
  char exe[PATH_MAX] = {};
  if (readlink("/proc/self/exe", exe, sizeof exe - 1) < 0) return 1;
  std::printf("exe=%s\n", exe);
  for (int i = 1; i < argc; ++i) std::printf("[%s]\n", argv[i]);
  return 0;
}
