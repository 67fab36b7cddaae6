// A tool run as a child process, its standard output and error read back line by line.
#pragma once

#include <sys/types.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "platform/drives/posix.h"
#include "platform/drives/unique_fd.h"

namespace fmifs {

// The full path of a tool: PATH, then the system folders where Debian installs file-system tools.
using win::posix::FindTool;

// How a child ended.
struct ExitStatus {
  bool Exited = false;   // ended by itself (otherwise killed by a signal)
  int Code = -1;         // its exit code when Exited
  bool Stopped = false;  // we killed it because the line handler asked us to
  bool Ok() const { return Exited && Code == 0; }
};

// One running tool. Its stdin is /dev/null, stdout and stderr share one pipe. The destructor
// kills a child that is still running and reaps it, so no child outlives its owner.
class ChildProcess {
 public:
  // Called with each line the tool prints, without its line break; false stops the tool.
  using LineHandler = std::function<bool(const std::string&)>;

  // Starts the tool; throws std::system_error when it cannot be started.
  ChildProcess(const std::string& path, const std::vector<std::string>& args);
  ~ChildProcess();
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  // Hands every output line to the handler until the tool ends (or the handler says stop, which
  // kills it at once), then reaps it. '\r' ends a line too: tools redraw progress with it.
  ExitStatus Run(const LineHandler& onLine);

 private:
  void Kill();
  ExitStatus Reap();

  pid_t pid_ = -1;
  win::UniqueFd out_;  // read end of the output pipe
};

// Runs a tool to its end, its lines going to onLine.
ExitStatus RunTool(const std::string& path, const std::vector<std::string>& args,
                   const ChildProcess::LineHandler& onLine);

}  // namespace fmifs
