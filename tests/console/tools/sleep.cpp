// zcon_sleep MS: prints "start", sleeps, prints "done".
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

int main(int argc, char** argv) {
  const long ms = argc > 1 ? std::atol(argv[1]) : 2000;
  std::printf("start\n");
  std::fflush(stdout);
  usleep(static_cast<useconds_t>(ms * 1000));
  std::printf("done\n");
  return 0;
}
