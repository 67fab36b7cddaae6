/*
 * Runs a tool with its output on a pipe and cuts that output into lines for a handler. The
 * constructor starts the child, Run reads until the pipe ends or the handler refuses a line, and
 * Reap collects the status. pid_ is above 0 just while there is a child to reap, which Kill, Reap
 * and the destructor rely on.
 */
#include "platform/fmifs/child_process.h"

#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <system_error>

#include "platform/drives/spawn.h"

namespace fmifs {

ChildProcess::ChildProcess(const std::string& path, const std::vector<std::string>& args) {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) throw std::system_error(errno, std::generic_category(), "pipe for " + path);
  // writeEnd closes when the constructor ends. Were it kept open here, the read in Run would never
  // see the end of the output.
  win::UniqueFd readEnd(fds[0]), writeEnd(fds[1]);
  win::SpawnRequest request;
  request.program = path;
  request.argv.push_back(path);
  request.argv.insert(request.argv.end(), args.begin(), args.end());
  request.stdio = {win::kNullDevice, writeEnd.get(), writeEnd.get()};
  pid_ = win::Spawn(request);
  if (pid_ < 0) throw std::system_error(errno, std::generic_category(), "cannot start " + path);
  out_ = std::move(readEnd);
}

ChildProcess::~ChildProcess() {
  if (pid_ > 0) {
    Kill();
    Reap();
  }
}

void ChildProcess::Kill() {
  if (pid_ > 0) ::kill(pid_, SIGKILL);
}

ExitStatus ChildProcess::Reap() {
  ExitStatus status;
  if (pid_ <= 0) return status;
  const int raw = win::WaitForExit(pid_);
  // Forgotten once waited for: the system may give the number to another process, which a later
  // Kill would hit.
  pid_ = -1;
  if (raw >= 0 && WIFEXITED(raw)) {
    status.Exited = true;
    status.Code = WEXITSTATUS(raw);
  }
  return status;
}

ExitStatus ChildProcess::Run(const LineHandler& onLine) {
  std::string pending;
  bool stopped = false;
  char buf[4096];
  auto deliver = [&](std::string& line) {
    // Empty lines are dropped, so "\r\n" ends one line and does not report a second.
    if (!line.empty() && !stopped && !onLine(line)) stopped = true;
    line.clear();
  };
  while (!stopped) {
    const ssize_t n = ::read(out_.get(), buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    for (ssize_t i = 0; i < n && !stopped; ++i) {
      if (buf[i] == '\n' || buf[i] == '\r') deliver(pending);
      else pending.push_back(buf[i]);
    }
  }
  // The last line may come without a line break.
  if (!pending.empty()) deliver(pending);
  if (stopped) Kill();
  ExitStatus status = Reap();
  status.Stopped = stopped;
  return status;
}

ExitStatus RunTool(const std::string& path, const std::vector<std::string>& args,
                   const ChildProcess::LineHandler& onLine) {
  ChildProcess child(path, args);
  return child.Run(onLine);
}

}  // namespace fmifs
