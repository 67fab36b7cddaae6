// Processes and anonymous pipes.
//
// Pipe ends are file descriptors (ReadFile, WriteFile and CloseHandle work on them). A process
// handle owns a pidfd: waiting polls it, and the child is reaped exactly once, by the first wait
// that sees it end (or, when every handle is closed before that, by a later call of this file).
#pragma once

#include <sys/types.h>

#include <memory>
#include <vector>

#include "platform/core/ustring.h"
#include "platform/win/handles.h"
#include "platform/win/wintypes.h"

inline constexpr DWORD STARTF_USESHOWWINDOW = 0x1;
inline constexpr DWORD STARTF_USESTDHANDLES = 0x100;
inline constexpr WORD SW_HIDE = 0;
inline constexpr DWORD NORMAL_PRIORITY_CLASS = 0x20;

inline constexpr DWORD INFINITE = 0xFFFFFFFFu;
inline constexpr DWORD WAIT_OBJECT_0 = 0;
inline constexpr DWORD WAIT_ABANDONED = 0x80;
inline constexpr DWORD WAIT_TIMEOUT = 258;
inline constexpr DWORD WAIT_FAILED = 0xFFFFFFFFu;

struct STARTUPINFOW {
  DWORD cb;
  LPWSTR lpReserved;
  LPWSTR lpDesktop;
  LPWSTR lpTitle;
  DWORD dwX;
  DWORD dwY;
  DWORD dwXSize;
  DWORD dwYSize;
  DWORD dwXCountChars;
  DWORD dwYCountChars;
  DWORD dwFillAttribute;
  DWORD dwFlags;
  WORD wShowWindow;
  WORD cbReserved2;
  BYTE* lpReserved2;
  HANDLE hStdInput;
  HANDLE hStdOutput;
  HANDLE hStdError;
};
using LPSTARTUPINFOW = STARTUPINFOW*;

struct PROCESS_INFORMATION {
  HANDLE hProcess;
  HANDLE hThread;
  DWORD dwProcessId;
  DWORD dwThreadId;
};
using LPPROCESS_INFORMATION = PROCESS_INFORMATION*;

// Both ends are inheritable when the attributes say so; size 0 is the system's default.
BOOL CreatePipe(HANDLE* readPipe, HANDLE* writePipe, LPSECURITY_ATTRIBUTES attributes, DWORD size);

// Bytes waiting in a pipe, without blocking; a read of at most that many never blocks.
BOOL PeekNamedPipe(HANDLE pipe, LPVOID buffer, DWORD bufferSize, DWORD* bytesRead, DWORD* totalBytesAvail,
                   DWORD* bytesLeftThisMessage);

// Starts a program by its command line, read by Windows' rules. With no application name, the first
// token names the program: a quoted token runs to the next quote, blanks and all. A name without a
// folder is looked for in the program's folder, the current folder, then each folder of PATH; in
// each, as given and then with ".exe" added. A name with a folder ('\' or '/', or a drive letter) is
// mapped to a Linux path (win::NativePath). The child's argv is the command line split as the
// Microsoft C runtime splits it.
// Under STARTF_USESTDHANDLES the child's standard input, output and error are the three handles of
// the startup information; a null handle, or one that is not inherited (inheritHandles FALSE, or a
// pipe end made non-inheritable), is the null device. Without it the child shares ours. The child
// inherits nothing else. No environment block means ours; a current folder of null means ours.
BOOL CreateProcessW(LPCWSTR applicationName, LPWSTR commandLine, LPSECURITY_ATTRIBUTES processAttributes,
                    LPSECURITY_ATTRIBUTES threadAttributes, BOOL inheritHandles, DWORD creationFlags,
                    LPVOID environment, LPCWSTR currentDirectory, LPSTARTUPINFOW startupInfo,
                    LPPROCESS_INFORMATION processInformation);

// What GetExitCodeProcess answers while the process runs.
inline constexpr DWORD STILL_ACTIVE = 259;
// The exit code of a child that was reaped by someone else, so that how it ended is unknown.
inline constexpr DWORD kUnknownExitCode = 0xFFFFFFFF;

// The exit code of an ended process (128 + the signal for one a signal ended), or STILL_ACTIVE.
BOOL GetExitCodeProcess(HANDLE process, DWORD* exitCode);

// A process (or its thread) is signalled once it has ended. No busy loop: the wait sleeps in poll.
DWORD WaitForSingleObject(HANDLE handle, DWORD milliseconds);

namespace win {

// An end of an anonymous pipe.
class PipeEnd : public FdObject {
 public:
  PipeEnd(int fd, bool inheritable) : FdObject(fd), Inheritable(inheritable) {}
  const bool Inheritable;
};

struct ChildProcess;

// A process handle and its first thread's handle share the child.
class ProcessObject : public KernelObject {
 public:
  explicit ProcessObject(std::shared_ptr<ChildProcess> child) : Child(std::move(child)) {}
  ~ProcessObject() override;
  const std::shared_ptr<ChildProcess> Child;
};
class ThreadObject : public ProcessObject {
 public:
  using ProcessObject::ProcessObject;
};

// The argv the Microsoft C runtime builds from a command line.
std::vector<String> SplitCommandLine(std::u16string_view commandLine);

}  // namespace win
