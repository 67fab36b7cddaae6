// Starting a child process: the one place the platform calls posix_spawn.
#pragma once

#include <sys/types.h>

#include <array>
#include <chrono>
#include <functional>
#include <string>
#include <vector>

namespace win {

// What a standard descriptor of the child is, besides a descriptor of ours to copy.
inline constexpr int kNullDevice = -1;  // /dev/null
inline constexpr int kKeepOurs = -2;    // the parent's own descriptor of that number

struct SpawnRequest {
  std::string program;                                  // the file to run, found already
  std::vector<std::string> argv;                        // argv[0] first
  std::array<int, 3> stdio = {kKeepOurs, kKeepOurs, kKeepOurs};
  std::string folder;                                   // the child's current folder; empty: ours
  std::vector<int> inherit;  // descriptors of ours the child gets too, as 3, 4, ... in this order
};

// Starts the child with default signal handling, no signal blocked, in a process group of its own
// (the terminal's SIGINT reaches us, not the child), our environment and no descriptor of ours
// but its three standard ones and those it is to inherit. Its pid, or -1 with errno set.
pid_t Spawn(const SpawnRequest& request);

// Waits for the child to end and reaps it; its status as waitpid gives it, -1 on failure.
int WaitForExit(pid_t pid);
// The same, calling whileRunning every period until the child has ended (the child is not yet
// reaped then, so its /proc entry can be read).
int WaitForExit(pid_t pid, const std::function<void()>& whileRunning, std::chrono::milliseconds period);
// The exit code of a status from WaitForExit; 128 + the signal for a child a signal ended.
int ExitCode(int status);

}  // namespace win
