#include "platform/win/disk_claim.h"
#include "platform/win/processes.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

// glibc 2.36 declares these without C linkage for C++.
extern "C" {
#include <sys/pidfd.h>
}

#include <algorithm>
#include <chrono>
#include <climits>
#include <cstdlib>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

#include "platform/core/file_names.h"
#include "platform/drives/posix.h"
#include "platform/drives/spawn.h"
#include "platform/drives/unique_fd.h"
#include "platform/win/paths.h"

namespace win {

// One started child: reaped exactly once, by whoever sees it end first.
struct ChildProcess {
  pid_t pid = 0;
  UniqueFd pidfd;
  bool reaped = false;
  DWORD exitCode = STILL_ACTIVE;  // once reaped: its exit code, 128 + the signal that ended it
  std::mutex lock;
};

namespace {

// Children whose every handle was closed while they still ran; reaped by later calls here, so
// that none stays a zombie for long.
struct Orphans {
  std::mutex lock;
  std::vector<UniqueFd> pidfds;
};
Orphans& TheOrphans() {
  static Orphans* orphans = new Orphans;  // may be used from static destructors closing handles
  return *orphans;
}

// Reaps the child if it has ended; true once it is reaped. Called with the child's lock held.
bool TryReap(int pidfd, bool block, DWORD* exitCode = nullptr) {
  for (;;) {
    siginfo_t info{};
    if (waitid(static_cast<idtype_t>(P_PIDFD), static_cast<id_t>(pidfd), &info, WEXITED | (block ? 0 : WNOHANG)) == 0) {
      if (info.si_pid == 0) return false;
      if (exitCode)
        *exitCode = static_cast<DWORD>(info.si_code == CLD_EXITED ? info.si_status : 128 + info.si_status);
      return true;
    }
    if (errno == EINTR) continue;
    // Reaped elsewhere (SIGCHLD ignored): nothing is left to reap, and how it ended is unknown.
    if (errno == ECHILD && exitCode) *exitCode = kUnknownExitCode;
    return errno == ECHILD;
  }
}

void ReapOrphans() {
  auto& o = TheOrphans();
  std::lock_guard guard(o.lock);
  std::erase_if(o.pidfds, [](const UniqueFd& fd) { return TryReap(fd.get(), false); });
}

bool IsBlank(char16_t c) { return c == u' ' || c == u'\t'; }

bool HasFolderPart(const String& name) {
  return name.find_first_of(u"\\/") != String::npos || UsesDriveLetters(name);
}

std::string CurrentFolder() {
  std::string folder(PATH_MAX, '\0');
  if (!::getcwd(folder.data(), folder.size())) return ".";
  folder.resize(std::char_traits<char>::length(folder.c_str()));
  return folder;
}

// The file to run for the program token, or the error that says why there is none.
std::optional<std::string> FindProgram(const String& name, DWORD& error) {
  error = ERROR_FILE_NOT_FOUND;
  if (name.empty()) return std::nullopt;
  std::vector<std::string> candidates;
  const auto add = [&](const std::string& path) {
    candidates.push_back(path);
    candidates.push_back(path + ".exe");  // Windows adds ".exe"; Linux programs usually have none
  };
  if (HasFolderPart(name)) {
    auto native = NativePath(name);
    if (!native) {
      error = ERROR_PATH_NOT_FOUND;
      return std::nullopt;
    }
    // Absolute, so that a current folder given for the child does not move it.
    add(native->front() == '/' ? *native : posix::JoinPath(CurrentFolder(), *native));
  } else {
    const std::string file = rtl::ToUtf8(name);
    add(posix::JoinPath(rtl::ToUtf8(rtl::ProgramFolder()), file));
    add(posix::JoinPath(CurrentFolder(), file));
    const char* path = std::getenv("PATH");
    for (const auto& folder : posix::SplitFolderList(path ? path : "")) add(posix::JoinPath(folder, file));
  }
  for (const auto& candidate : candidates)
    if (posix::IsExecutableFile(candidate)) return candidate;
  for (const auto& candidate : candidates)
    if (::access(candidate.c_str(), F_OK) == 0) error = ERROR_ACCESS_DENIED;  // there, but not runnable
  return std::nullopt;
}

// The descriptor a standard handle gives the child: the null device unless it is inherited.
int StandardSource(HANDLE handle, bool inheritHandles) {
  if (!inheritHandles || !handle || handle == INVALID_HANDLE_VALUE) return kNullDevice;
  auto* object = HandleAs<FdObject>(handle);
  if (!object) return kNullDevice;
  if (auto* pipe = dynamic_cast<PipeEnd*>(object); pipe && !pipe->Inheritable) return kNullDevice;
  return object->Fd();
}

}  // namespace

ProcessObject::~ProcessObject() {
  if (Child.use_count() > 1) return;  // the other handle of the pair still holds the child
  std::lock_guard guard(Child->lock);
  if (!Child->pidfd) return;
  if (!Child->reaped && !TryReap(Child->pidfd.get(), false)) {
    auto& o = TheOrphans();
    std::lock_guard orphansGuard(o.lock);
    o.pidfds.push_back(std::move(Child->pidfd));
    return;
  }
  Child->pidfd.reset();
}

std::vector<String> SplitCommandLine(std::u16string_view line) {
  std::vector<String> args;
  size_t i = 0;
  const auto at = [&](size_t k) { return k < line.size() ? line[k] : u'\0'; };
  // The program name: quotes group, backslashes are plain characters.
  String name;
  bool quoted = false;
  while (i < line.size() && (quoted || !IsBlank(line[i]))) {
    if (line[i] == u'"') quoted = !quoted;
    else name.push_back(line[i]);
    ++i;
  }
  args.push_back(std::move(name));
  // The arguments: 2n backslashes and a quote give n backslashes and toggle quoting, 2n+1 give n
  // and a literal quote; "" inside quotes is a literal quote.
  quoted = false;
  for (;;) {
    while (IsBlank(at(i))) ++i;
    if (i >= line.size()) break;
    String arg;
    for (;;) {
      size_t slashes = 0;
      while (at(i) == u'\\') ++i, ++slashes;
      bool copy = true;
      if (at(i) == u'"') {
        if (slashes % 2 == 0) {
          if (quoted && at(i + 1) == u'"') {
            ++i;
          } else {
            copy = false;
            quoted = !quoted;
          }
        }
        slashes /= 2;
      }
      arg.append(slashes, u'\\');
      if (i >= line.size() || (!quoted && IsBlank(line[i]))) break;
      if (copy) arg.push_back(line[i]);
      ++i;
    }
    args.push_back(std::move(arg));
  }
  return args;
}

}  // namespace win

BOOL CreatePipe(HANDLE* readPipe, HANDLE* writePipe, LPSECURITY_ATTRIBUTES attributes, DWORD size) {
  if (!readPipe || !writePipe) return win::FailWith(ERROR_INVALID_PARAMETER);
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) return win::FailWithErrno();
  if (size > 0) ::fcntl(fds[1], F_SETPIPE_SZ, static_cast<int>(std::min<DWORD>(size, INT_MAX)));  // a hint, as on Windows
  const bool inheritable = attributes && attributes->bInheritHandle;
  *readPipe = win::NewHandle(std::make_unique<win::PipeEnd>(fds[0], inheritable));
  *writePipe = win::NewHandle(std::make_unique<win::PipeEnd>(fds[1], inheritable));
  return TRUE;
}

BOOL PeekNamedPipe(HANDLE pipe, LPVOID buffer, DWORD bufferSize, DWORD* bytesRead, DWORD* totalBytesAvail,
                   DWORD* bytesLeftThisMessage) {
  if (bytesRead) *bytesRead = 0;
  if (bytesLeftThisMessage) *bytesLeftThisMessage = 0;
  auto* end = win::HandleAs<win::PipeEnd>(pipe);
  if (!end) return win::FailWith(ERROR_INVALID_HANDLE);
  // A Linux pipe cannot hand out bytes without consuming them: only the count is offered.
  if (buffer && bufferSize) return win::FailWith(ERROR_NOT_SUPPORTED);
  int available = 0;
  if (::ioctl(end->Fd(), FIONREAD, &available) != 0) return win::FailWithErrno();
  if (available == 0) {
    // Empty and no writer left: Windows answers a broken pipe.
    pollfd p{end->Fd(), POLLIN, 0};
    if (::poll(&p, 1, 0) == 1 && (p.revents & POLLHUP)) return win::FailWith(ERROR_BROKEN_PIPE);
  }
  if (totalBytesAvail) *totalBytesAvail = static_cast<DWORD>(available);
  return TRUE;
}

BOOL CreateProcessW(LPCWSTR applicationName, LPWSTR commandLine, LPSECURITY_ATTRIBUTES, LPSECURITY_ATTRIBUTES,
                    BOOL inheritHandles, DWORD, LPVOID environment, LPCWSTR currentDirectory,
                    LPSTARTUPINFOW startupInfo, LPPROCESS_INFORMATION processInformation) {
  if (!startupInfo || !processInformation || (!applicationName && !commandLine))
    return win::FailWith(ERROR_INVALID_PARAMETER);
  if (environment) return win::FailWith(ERROR_NOT_SUPPORTED);  // an environment block of its own is not offered
  win::ReapOrphans();

  const auto args = win::SplitCommandLine(commandLine ? commandLine : applicationName);
  DWORD error;
  std::optional<std::string> program;
  if (applicationName) {  // named outright: no search
    auto native = win::NativePath(applicationName);
    error = native ? ERROR_FILE_NOT_FOUND : ERROR_PATH_NOT_FOUND;
    if (native && win::posix::IsExecutableFile(*native)) program = std::move(native);
  } else {
    program = win::FindProgram(args.front(), error);
  }
  if (!program) return win::FailWith(error);

  std::optional<std::string> folder;
  if (currentDirectory) {
    folder = win::NativePath(currentDirectory);
    if (!folder) return win::FailWith(ERROR_PATH_NOT_FOUND);
  }

  win::SpawnRequest request;
  request.program = *program;
  for (const auto& arg : args) request.argv.push_back(rtl::ToUtf8(arg));
  if (startupInfo->dwFlags & STARTF_USESTDHANDLES) {
    const HANDLE handles[3] = {startupInfo->hStdInput, startupInfo->hStdOutput, startupInfo->hStdError};
    for (int target = 0; target < 3; ++target) request.stdio[target] = win::StandardSource(handles[target], inheritHandles);
  }
  if (folder) request.folder = *folder;
  // A child that inherits our handles works for us: it holds the disks we claimed as we do.
  if (inheritHandles) request.inherit = win::ClaimDescriptors();
  const pid_t pid = win::Spawn(request);
  if (pid < 0) return win::FailWithErrno();
  const int pidfd = pidfd_open(pid, 0);
  if (pidfd < 0) {
    const int openError = errno;
    ::kill(pid, SIGKILL);  // a child we could not watch must not run on unreaped
    while (::waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
    }
    return win::FailWith(win::ErrorFromErrno(openError));
  }

  auto child = std::make_shared<win::ChildProcess>();
  child->pid = pid;
  child->pidfd.reset(pidfd);
  processInformation->hProcess = win::NewHandle(std::make_unique<win::ProcessObject>(child));
  processInformation->hThread = win::NewHandle(std::make_unique<win::ThreadObject>(child));
  processInformation->dwProcessId = static_cast<DWORD>(pid);
  processInformation->dwThreadId = static_cast<DWORD>(pid);  // the main thread's id is the process id
  return TRUE;
}

BOOL GetExitCodeProcess(HANDLE process, DWORD* exitCode) {
  auto* object = win::HandleAs<win::ProcessObject>(process);
  if (!object || !exitCode) return win::FailWith(ERROR_INVALID_HANDLE);
  win::ChildProcess& child = *object->Child;
  std::lock_guard guard(child.lock);
  if (!child.reaped) child.reaped = win::TryReap(child.pidfd.get(), false, &child.exitCode);
  *exitCode = child.reaped ? child.exitCode : STILL_ACTIVE;
  return TRUE;
}

DWORD WaitForSingleObject(HANDLE handle, DWORD milliseconds) {
  win::ReapOrphans();
  auto* object = win::HandleAs<win::ProcessObject>(handle);
  if (!object) {
    SetLastError(ERROR_INVALID_HANDLE);
    return WAIT_FAILED;
  }
  win::ChildProcess& child = *object->Child;
  using Clock = std::chrono::steady_clock;
  const auto deadline = Clock::now() + std::chrono::milliseconds(milliseconds);
  for (;;) {
    {
      std::lock_guard guard(child.lock);
      if (child.reaped) return WAIT_OBJECT_0;
    }
    int timeout = -1;
    if (milliseconds != INFINITE) {
      const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
      timeout = static_cast<int>(std::clamp<long long>(left, 0, INT_MAX));
    }
    pollfd p{child.pidfd.get(), POLLIN, 0};
    const int ready = ::poll(&p, 1, timeout);
    if (ready < 0 && errno == EINTR) continue;
    if (ready < 0) {
      win::FailWithErrno();
      return WAIT_FAILED;
    }
    if (ready == 0) return WAIT_TIMEOUT;
    std::lock_guard guard(child.lock);
    if (!child.reaped) child.reaped = win::TryReap(child.pidfd.get(), true, &child.exitCode);
    if (child.reaped) return WAIT_OBJECT_0;
  }
}
