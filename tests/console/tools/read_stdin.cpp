// zcon_stdin: reads standard input to its end, then says how much it read.
#include <unistd.h>

#include <cstdio>

int main() {
  char buffer[4096];
  size_t total = 0;
  for (;;) {
    const ssize_t n = read(0, buffer, sizeof buffer);
    if (n <= 0) break;
    total += static_cast<size_t>(n);
  }
  std::printf("read %zu bytes\n", total);
  return 0;
}
