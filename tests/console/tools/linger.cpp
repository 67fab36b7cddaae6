// zcon_linger FIFO: prints a line and ends at once, leaving a child behind that holds standard
// output until someone writes to FIFO (or 30 s pass).
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <cstdio>

int main(int argc, char** argv) {
  if (argc < 2) return 2;
  std::printf("tool line\n");
  std::fflush(stdout);
  if (fork() == 0) {
    // Non-blocking, so the child waits in poll with a limit rather than in open. Linux reports no
    // hang-up on a FIFO that never had a writer, so only the test's write wakes it.
    const int fifo = open(argv[1], O_RDONLY | O_NONBLOCK);
    if (fifo < 0) _exit(1);
    std::printf("child line %d\n", static_cast<int>(getpid()));
    std::fflush(stdout);
    pollfd p{fifo, POLLIN, 0};
    poll(&p, 1, 30000);
    _exit(0);
  }
  return 0;
}
