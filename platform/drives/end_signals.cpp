#include "platform/drives/end_signals.h"

#include <errno.h>
#include <fcntl.h>
#include <unistd.h>

#include <atomic>

namespace win {
namespace {

// The pipe's write end for the handler; -1 while no EndSignals lives.
std::atomic<int> noteFd{-1};

// Async-signal-safe: one write, errno kept for whatever the signal interrupted.
void Note(int signal) {
  const int saved = errno;
  const int fd = noteFd.load(std::memory_order_relaxed);
  const auto byte = static_cast<unsigned char>(signal);
  if (fd >= 0) (void)!::write(fd, &byte, 1);  // a full pipe holds enough notes already
  errno = saved;
}

}  // namespace

EndSignals::EndSignals() {
  int ends[2];
  if (::pipe2(ends, O_CLOEXEC | O_NONBLOCK) != 0) return;
  read_.reset(ends[0]);
  write_.reset(ends[1]);
  int expected = -1;
  if (!noteFd.compare_exchange_strong(expected, write_.get())) {  // another one is catching them
    read_.reset();
    write_.reset();
    return;
  }
  struct sigaction action{};
  action.sa_handler = &Note;
  sigemptyset(&action.sa_mask);
  // Calls the signal interrupts go on, as they would have without it.
  action.sa_flags = SA_RESTART;
  for (size_t i = 0; i < kSignals.size(); ++i) ::sigaction(kSignals[i], &action, &previous_[i]);
  installed_ = true;
}

EndSignals::~EndSignals() {
  if (!installed_) return;
  for (size_t i = 0; i < kSignals.size(); ++i) ::sigaction(kSignals[i], &previous_[i], nullptr);
  noteFd.store(-1);
}

bool EndSignals::Take() {
  bool arrived = false;
  unsigned char notes[64];
  for (;;) {
    const ssize_t n = ::read(read_.get(), notes, sizeof notes);
    if (n > 0) {
      arrived = true;
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    return arrived;
  }
}

}  // namespace win
