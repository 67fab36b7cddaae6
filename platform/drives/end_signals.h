// Tells when the program is asked to end from outside: SIGTERM (kill, a shutdown), SIGHUP (the
// user logging out, the terminal closing) and SIGINT (Ctrl+C), what Windows tells a program's
// windows as WM_ENDSESSION.
//
// While an EndSignals lives, these signals no longer end the process on the spot: each one is
// noted in a pipe that the message loop watches, so the program stops its work and cleans up (its
// mounts, its runtime folder) as it does when the user closes it. The handler only writes one byte;
// everything else happens in the loop. One at a time per process.
#pragma once

#include <signal.h>

#include <array>

#include "platform/drives/unique_fd.h"

namespace win {

class EndSignals {
 public:
  EndSignals();
  // Gives the signals back their earlier handling.
  ~EndSignals();
  EndSignals(const EndSignals&) = delete;
  EndSignals& operator=(const EndSignals&) = delete;

  // Readable once a signal has arrived; -1 when the signals could not be caught.
  int Fd() const { return read_.get(); }
  // Reads what arrived, without waiting; true when one of the signals was among it.
  bool Take();

  static constexpr std::array<int, 3> kSignals = {SIGTERM, SIGHUP, SIGINT};

 private:
  UniqueFd read_, write_;
  std::array<struct sigaction, kSignals.size()> previous_{};
  bool installed_ = false;
};

}  // namespace win
