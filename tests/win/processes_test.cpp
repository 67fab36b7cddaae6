/*
 * Checks how command lines are split, how pipes behave, and how child processes are started,
 * waited for and cleaned up. The process tests mostly go through RunTool, which starts a small
 * helper program with its output on a pipe and reads it to the end; the helper's printed text then
 * shows what it received. Their fixture compares resources before and after each test, so every
 * handle and child must be gone by TearDown. BareNames builds on that fixture and also swaps the
 * current folder and PATH, which belong to the whole process and have to be put back.
 */
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "platform/rtl/sysutils.h"
#include "platform/win/processes.h"
#include "platform/win/windows.h"
#include "tests/console/support.h"
#include "tests/support/leak_check.h"
#include "tests/support/pattern.h"

using console_test::CopyTool;
using console_test::ToolPath;
using ztest::ChildCount;
using ztest::OpenFdCount;
using ztest::TempDir;

namespace {

// ---- command-line splitting -------------------------------------------------------------------

struct SplitCase {
  String line;
  std::vector<String> args;
};

// Prints a failing case as a slug of its line, as the lines themselves are full of quotes and
// backslashes.
void PrintTo(const SplitCase& c, std::ostream* os) { *os << console_test::Slug(rtl::ToUtf8(c.line)); }

class CommandLines : public ::testing::TestWithParam<SplitCase> {};

TEST_P(CommandLines, SplitAsTheMicrosoftRuntimeDoes) { EXPECT_EQ(win::SplitCommandLine(GetParam().line), GetParam().args); }

// Backslashes count only in front of a quote, where each pair becomes one. Three and a quote give
// one backslash and a literal quote, so a\\\"b becomes a\"b; four and a quote give two, and the
// quote then opens a quoted part that keeps its blanks. The program name follows simpler rules,
// and even an empty line yields one empty argument.
INSTANTIATE_TEST_SUITE_P(
    Windows, CommandLines,
    ::testing::Values(
        SplitCase{u"prog a b", {u"prog", u"a", u"b"}},
        SplitCase{u"  prog\t a  \t b  ", {u"", u"prog", u"a", u"b"}},  // the program token starts at once
        SplitCase{u"\"C:\\Program Files\\t.exe\" /nt60 E:", {u"C:\\Program Files\\t.exe", u"/nt60", u"E:"}},
        SplitCase{u"C:\\a\\\"b c\"\\t x", {u"C:\\a\\b c\\t", u"x"}},  // in the program name '\' is plain
        SplitCase{u"p \"abc\" d e", {u"p", u"abc", u"d", u"e"}},
        SplitCase{u"p a\\\\\\b d\"e f\"g h", {u"p", u"a\\\\\\b", u"de fg", u"h"}},
        SplitCase{u"p a\\\\\\\"b c d", {u"p", u"a\\\"b", u"c", u"d"}},
        SplitCase{u"p a\\\\\\\\\"b c\" d e", {u"p", u"a\\\\b c", u"d", u"e"}},
        SplitCase{u"p \"a\\\\\"", {u"p", u"a\\"}},
        SplitCase{u"p \"a\"\"b\" c", {u"p", u"a\"b", u"c"}},  // "" inside quotes is a quote
        SplitCase{u"p \\\"x\\\"", {u"p", u"\"x\""}},
        SplitCase{u"p \"\" x", {u"p", u"", u"x"}},
        SplitCase{u"p \"open", {u"p", u"open"}},
        SplitCase{u"", {u""}}));

// ---- pipes --------------------------------------------------------------------------------------

TEST(CreatePipe, EndsAreFileHandlesThatCarryBytesAndReportABrokenPipe) {
  // Both counts are taken before the pipe exists, so the last two checks can tell that closing the
  // handles also closed the descriptors.
  const int fds = OpenFdCount();
  const size_t handles = win::OpenHandleCount();
  SECURITY_ATTRIBUTES sa{12, nullptr, TRUE};
  HANDLE readEnd = nullptr, writeEnd = nullptr;
  ASSERT_TRUE(CreatePipe(&readEnd, &writeEnd, &sa, 0));
  EXPECT_TRUE(win::HandleAs<win::PipeEnd>(readEnd)->Inheritable);
  EXPECT_EQ(OpenFdCount(), fds + 2);

  // Starts at 99, so the 0 below must have been written by the call.
  DWORD available = 99;
  ASSERT_TRUE(PeekNamedPipe(readEnd, nullptr, 0, nullptr, &available, nullptr));
  EXPECT_EQ(available, 0u);
  DWORD written = 0;
  ASSERT_TRUE(WriteFile(writeEnd, "hello", 5, &written, nullptr));
  // Peeking takes nothing out: the same 5 bytes are still counted after the writer closes, and are
  // then read.
  ASSERT_TRUE(PeekNamedPipe(readEnd, nullptr, 0, nullptr, &available, nullptr));
  EXPECT_EQ(available, 5u);
  char byte;
  SetLastError(0);
  // Only the count of waiting bytes can be asked for. A peek that wants the bytes themselves is
  // refused.
  EXPECT_FALSE(PeekNamedPipe(readEnd, &byte, 1, nullptr, &available, nullptr));
  EXPECT_EQ(GetLastError(), ERROR_NOT_SUPPORTED);

  ASSERT_TRUE(CloseHandle(writeEnd));
  // Bytes still there: no broken pipe yet.
  ASSERT_TRUE(PeekNamedPipe(readEnd, nullptr, 0, nullptr, &available, nullptr));
  EXPECT_EQ(available, 5u);
  char buffer[16];
  DWORD read = 0;
  ASSERT_TRUE(ReadFile(readEnd, buffer, sizeof buffer, &read, nullptr));
  EXPECT_EQ(std::string(buffer, read), "hello");
  SetLastError(0);
  // Now the pipe is both drained and without a writer, and only the two together count as broken.
  // A reader that polls this way therefore never loses the last output.
  EXPECT_FALSE(PeekNamedPipe(readEnd, nullptr, 0, nullptr, &available, nullptr));
  EXPECT_EQ(GetLastError(), ERROR_BROKEN_PIPE);
  ASSERT_TRUE(CloseHandle(readEnd));

  EXPECT_EQ(OpenFdCount(), fds);
  EXPECT_EQ(win::OpenHandleCount(), handles);
}

TEST(CreatePipe, EndsAreNotInheritableUnlessAsked) {
  HANDLE readEnd, writeEnd;
  // Null attributes stand for the default, which is not inheritable.
  ASSERT_TRUE(CreatePipe(&readEnd, &writeEnd, nullptr, 0));
  EXPECT_FALSE(win::HandleAs<win::PipeEnd>(readEnd)->Inheritable);
  EXPECT_FALSE(win::HandleAs<win::PipeEnd>(writeEnd)->Inheritable);
  CloseHandle(readEnd);
  CloseHandle(writeEnd);
}

// ---- processes ----------------------------------------------------------------------------------

// Runs a command line with its standard output on a pipe and answers all the output.
struct RunResult {
  BOOL created = FALSE;
  // Means something only when created is FALSE; after a successful start it may be left over from
  // an earlier call.
  DWORD error = 0;
  std::string output;
};

struct RunOptions {
  // Marks the pipe's ends as inheritable, while inheritHandles lets the child inherit at all. The
  // child gets the pipe only when both are on.
  bool inheritable = true;
  BOOL inheritHandles = TRUE;
  bool errorToPipe = false;
  const char16_t* folder = nullptr;
};

// Runs the steps in a fixed order: pipe, child, close our write end, read to the end, wait, close
// the rest. A start that fails is no test failure here; the caller judges it by created and error.
RunResult RunTool(const std::string& commandLine, RunOptions options = {}) {
  RunResult run;
  SECURITY_ATTRIBUTES sa{12, nullptr, options.inheritable ? TRUE : FALSE};
  HANDLE readEnd, writeEnd;
  if (!CreatePipe(&readEnd, &writeEnd, &sa, 0)) {
    ADD_FAILURE() << "CreatePipe failed";
    return run;
  }
  STARTUPINFOW si{};
  si.cb = sizeof si;
  si.dwFlags = STARTF_USESTDHANDLES | STARTF_USESHOWWINDOW;
  si.wShowWindow = SW_HIDE;
  si.hStdOutput = writeEnd;
  // hStdInput stays null in every run, and hStdError does unless asked for, so the tests can see
  // what a child gets for a missing handle.
  si.hStdError = options.errorToPipe ? writeEnd : nullptr;
  PROCESS_INFORMATION pi{};
  // CreateProcessW takes the command line as a writable buffer, so it gets a string of our own and
  // not a constant.
  String line = rtl::FromUtf8(commandLine);
  run.created = CreateProcessW(nullptr, line.data(), &sa, &sa, options.inheritHandles, NORMAL_PRIORITY_CLASS, nullptr,
                               options.folder, &si, &pi);
  // Read at once, before CloseHandle or another call can replace it.
  run.error = GetLastError();
  CloseHandle(writeEnd);  // ours: the child holds its own copy, so the end of its output shows
  if (run.created) {
    // Reading comes before waiting: a child with more output than the pipe holds blocks until
    // someone reads, and a wait placed first would then never end.
    char buffer[4096];
    DWORD n;
    while (ReadFile(readEnd, buffer, sizeof buffer, &n, nullptr) && n > 0) run.output.append(buffer, n);
    EXPECT_EQ(WaitForSingleObject(pi.hProcess, INFINITE), WAIT_OBJECT_0);
    EXPECT_TRUE(CloseHandle(pi.hProcess));
    EXPECT_TRUE(CloseHandle(pi.hThread));
  }
  CloseHandle(readEnd);
  return run;
}

std::string Quoted(const std::string& path) { return "\"" + path + "\""; }

// Every test leaves no descriptor, handle or child behind.
class Processes : public ::testing::Test {
 protected:
  // Takes the baseline. A derived fixture calls this before its own setup, so whatever that opens
  // is checked too.
  void SetUp() override { leaks_.Start(); }
  void TearDown() override { leaks_.ExpectNothingLeft(); }
  ztest::LeakCheck leaks_;
};

TEST_F(Processes, QuotedPathWithBlanksRunsAndGetsItsArgumentsSplitAsWindowsWould) {
  TempDir temp;
  const std::string tool = CopyTool(temp, "zcon_args", "a folder with blanks/zcon args");
  // The helper sees the line after C++ has taken its escapes: say\"hi\" gives say"hi" with literal
  // quotes, and the backslash after tail stays because no quote follows it.
  const RunResult run = RunTool(Quoted(tool) + " /nt60 E: \"two words\" say\\\"hi\\\" tail\\");
  ASSERT_TRUE(run.created) << run.error;
  EXPECT_EQ(run.output, "exe=" + tool + "\n[/nt60]\n[E:]\n[two words]\n[say\"hi\"]\n[tail\\]\n");
}

TEST_F(Processes, PathWithWindowsSeparatorsIsMappedToTheLinuxPath) {
  TempDir temp;
  const std::string tool = CopyTool(temp, "zcon_args", "boot/bootsect");
  // Mixes both separators, as the temporary folder's own path has slashes.
  std::string windowsForm = temp.Path() + "\\boot\\bootsect";
  const RunResult run = RunTool(windowsForm + " /nt60 F:");
  ASSERT_TRUE(run.created) << run.error;
  EXPECT_EQ(run.output, "exe=" + tool + "\n[/nt60]\n[F:]\n");
}

TEST_F(Processes, NameIsTriedAsGivenThenWithExe) {
  TempDir temp;
  // Only the name with .exe exists, so the name as given must fail first.
  const std::string tool = CopyTool(temp, "zcon_args", "tool.exe");
  const RunResult run = RunTool(temp.File("tool") + " x");
  ASSERT_TRUE(run.created) << run.error;
  EXPECT_EQ(run.output, "exe=" + tool + "\n[x]\n");
}

// A bare name: the program's folder, then the current folder, then PATH.
class BareNames : public Processes {
 protected:
  void SetUp() override {
    Processes::SetUp();
    char here[4096];
    ASSERT_NE(getcwd(here, sizeof here), nullptr);
    oldFolder_ = here;
    // An unset PATH is remembered as an empty one, as getenv answers null for it.
    oldPath_ = std::getenv("PATH") ? std::getenv("PATH") : "";
    ASSERT_EQ(chdir(current_.Path().c_str()), 0);
    // The usual folders stay behind ours, so programs that the tests or helpers may need are still
    // found.
    setenv("PATH", (onPath_.Path() + ":/usr/bin:/bin").c_str(), 1);
  }
  // The folder and PATH are put back before the leak check, which comes last and so sees the state
  // after all cleaning up.
  void TearDown() override {
    EXPECT_EQ(chdir(oldFolder_.c_str()), 0);
    setenv("PATH", oldPath_.c_str(), 1);
    Processes::TearDown();
  }
  TempDir current_, onPath_;
  std::string oldFolder_, oldPath_;
};

// Three programs of this name can be found: beside the test program, in the current folder and on
// PATH. The path the helper prints tells which one ran.
TEST_F(BareNames, ProgramFolderComesFirst) {
  CopyTool(current_, "zcon_args");
  CopyTool(onPath_, "zcon_args");
  const RunResult run = RunTool("zcon_args 1");
  ASSERT_TRUE(run.created) << run.error;
  EXPECT_EQ(run.output, "exe=" + ToolPath("zcon_args") + "\n[1]\n");
  EXPECT_EQ(rtl::ToUtf8(rtl::ProgramFolder()), std::string(ZORVANE_TEST_BIN_DIR) + "/");
}

TEST_F(BareNames, CurrentFolderComesBeforePath) {
  // Copied under a name that the program's folder isn't expected to have, or that one would win
  // before the two folders compared here.
  const std::string here = CopyTool(current_, "zcon_args", "zcon_probe");
  CopyTool(onPath_, "zcon_args", "zcon_probe");
  const RunResult run = RunTool("zcon_probe 2");
  ASSERT_TRUE(run.created) << run.error;
  EXPECT_EQ(run.output, "exe=" + here + "\n[2]\n");
}

TEST_F(BareNames, PathIsSearchedLast) {
  const std::string there = CopyTool(onPath_, "zcon_args", "zcon_probe");
  const RunResult run = RunTool("zcon_probe 3");
  ASSERT_TRUE(run.created) << run.error;
  EXPECT_EQ(run.output, "exe=" + there + "\n[3]\n");
}

TEST_F(Processes, MissingOrUnrunnableProgramFailsWithTheReason) {
  TempDir temp;
  const RunResult missing = RunTool(Quoted(temp.File("no such tool")) + " /nt60 E:");
  EXPECT_FALSE(missing.created);
  EXPECT_EQ(missing.error, ERROR_FILE_NOT_FOUND);

  const RunResult bare = RunTool("zcon_surely_not_there_anywhere");
  EXPECT_FALSE(bare.created);
  EXPECT_EQ(bare.error, ERROR_FILE_NOT_FOUND);

  // This file exists but can't be run, which is reported as denied access and not as a missing
  // file.
  const std::string text = temp.Write("notes", "not a program");
  const RunResult unrunnable = RunTool(text);
  EXPECT_FALSE(unrunnable.created);
  EXPECT_EQ(unrunnable.error, ERROR_ACCESS_DENIED);
}

TEST_F(Processes, ChildInheritsItsThreeStandardHandlesAndNothingElse) {
  // A descriptor without close-on-exec, as a library might leave one.
  const int stray = open("/dev/null", O_RDONLY);
  ASSERT_GE(stray, 0);
  const RunResult run = RunTool(ToolPath("zcon_fds"));
  close(stray);
  ASSERT_TRUE(run.created) << run.error;
  // Just the three standard descriptors: neither the stray one nor the pipe's original ends may
  // reach the child, where a spare write end would keep the pipe from ever looking finished.
  EXPECT_EQ(run.output, "0\n1\n2\n");
}

TEST_F(Processes, NullStandardInputReadsAsEmpty) {
  // RunTool leaves the input handle null. The child must find an empty input and not share the one
  // of the test program.
  const RunResult run = RunTool(ToolPath("zcon_stdin"));
  ASSERT_TRUE(run.created) << run.error;
  EXPECT_EQ(run.output, "read 0 bytes\n");
}

TEST_F(Processes, StandardErrorReachesTheHandleGivenOrNobody) {
  const RunResult dropped = RunTool(ToolPath("zcon_stderr"));
  ASSERT_TRUE(dropped.created);
  EXPECT_EQ(dropped.output, "");
  const RunResult kept = RunTool(ToolPath("zcon_stderr"), {.errorToPipe = true});
  ASSERT_TRUE(kept.created);
  EXPECT_EQ(kept.output, "this goes to standard error\n");
}

TEST_F(Processes, HandlesThatAreNotInheritedDoNotReachTheChild) {
  // Each of the first two runs turns off one of the two conditions for inheriting, and either is
  // enough to lose the output. The child still starts; the third run shows that the output arrives
  // when both hold.
  const RunResult notInheritable = RunTool(ToolPath("zcon_write") + " 10", {.inheritable = false});
  ASSERT_TRUE(notInheritable.created);
  EXPECT_EQ(notInheritable.output, "");
  const RunResult notInheriting = RunTool(ToolPath("zcon_write") + " 10", {.inheritHandles = FALSE});
  ASSERT_TRUE(notInheriting.created);
  EXPECT_EQ(notInheriting.output, "");
  const RunResult both = RunTool(ToolPath("zcon_write") + " 10");
  EXPECT_EQ(both.output, ztest::Pattern(10));
}

TEST_F(Processes, CurrentFolderOfItsOwn) {
  TempDir temp;
  const std::string tool = CopyTool(temp, "zcon_args", "sub/zcon_args");
  // A relative program path is taken against our folder, not the child's.
  ASSERT_EQ(chdir(temp.Path().c_str()), 0);
  // Kept in a variable because the options hold only a pointer to its characters, which must last
  // through the call.
  const String folder = rtl::FromUtf8(temp.File("sub"));
  const RunResult run = RunTool("sub/zcon_args x", {.folder = folder.c_str()});
  // Goes back before anything is checked, so a failed start can't leave the process in the
  // temporary folder. Taken against the child's folder, the program would have been looked for as
  // sub/sub/zcon_args.
  ASSERT_EQ(chdir("/"), 0);
  ASSERT_TRUE(run.created) << run.error;
  EXPECT_EQ(run.output, "exe=" + tool + "\n[x]\n");
}

TEST_F(Processes, LargeOutputArrivesWhole) {
  // A million bytes are far more than a pipe holds, so the child can finish only if it is read
  // while it runs.
  const RunResult run = RunTool(ToolPath("zcon_write") + " 1000000");
  ASSERT_TRUE(run.created);
  EXPECT_EQ(run.output, ztest::Pattern(1000000));
}

TEST_F(Processes, WaitTimesOutWhileTheChildRunsThenReportsItsEndEveryTime) {
  STARTUPINFOW si{};
  si.cb = sizeof si;
  si.dwFlags = STARTF_USESTDHANDLES;  // no handles: all three are the null device
  PROCESS_INFORMATION pi{};
  String line = rtl::FromUtf8(ToolPath("zcon_sleep") + " 300");
  ASSERT_TRUE(CreateProcessW(nullptr, line.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &si, &pi));
  EXPECT_NE(pi.hProcess, pi.hThread);
  EXPECT_GT(pi.dwProcessId, 0u);
  // A timeout of 0 only asks and doesn't wait. The thread handle answers like the process one,
  // since both wait for the same child.
  EXPECT_EQ(WaitForSingleObject(pi.hProcess, 0), WAIT_TIMEOUT);
  EXPECT_EQ(WaitForSingleObject(pi.hThread, 20), WAIT_TIMEOUT);
  EXPECT_EQ(ChildCount(), 1);

  rusage before{}, after{};
  getrusage(RUSAGE_SELF, &before);
  EXPECT_EQ(WaitForSingleObject(pi.hProcess, INFINITE), WAIT_OBJECT_0);
  getrusage(RUSAGE_SELF, &after);
  // About 300 ms of waiting cost next to no processor time: the wait sleeps.
  const auto micros = [](const rusage& u) {
    return (u.ru_utime.tv_sec + u.ru_stime.tv_sec) * 1000000L + u.ru_utime.tv_usec + u.ru_stime.tv_usec;
  };
  // The limit is 50 ms of processor time, user and system together. A loop that kept asking
  // through the 300 ms would use several times that.
  EXPECT_LT(micros(after) - micros(before), 50000);

  EXPECT_EQ(ChildCount(), 0);  // reaped by the wait
  // The child has already been reaped, so the system can't be asked about it again: its end must
  // be remembered for both handles, however often they are waited on.
  EXPECT_EQ(WaitForSingleObject(pi.hProcess, 0), WAIT_OBJECT_0);
  EXPECT_EQ(WaitForSingleObject(pi.hThread, INFINITE), WAIT_OBJECT_0);
  EXPECT_TRUE(CloseHandle(pi.hThread));
  EXPECT_TRUE(CloseHandle(pi.hProcess));
  SetLastError(0);
  // Once closed, the handle is no longer known, and the wait fails instead of reporting the old
  // end.
  EXPECT_EQ(WaitForSingleObject(pi.hProcess, 0), WAIT_FAILED);
  EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
}

TEST_F(Processes, ChildWhoseHandlesWereClosedEarlyIsReapedLater) {
  STARTUPINFOW si{};
  si.cb = sizeof si;
  si.dwFlags = STARTF_USESTDHANDLES;
  PROCESS_INFORMATION pi{};
  // Long enough to be still running when counted, also on a machine busy with other tests.
  String line = rtl::FromUtf8(ToolPath("zcon_sleep") + " 1000");
  ASSERT_TRUE(CreateProcessW(nullptr, line.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &si, &pi));
  // Closing both handles neither ends the child nor waits for it, so it still counts as ours
  // afterwards.
  CloseHandle(pi.hProcess);
  CloseHandle(pi.hThread);
  EXPECT_EQ(ChildCount(), 1);
  // Its end is noticed by the next call that waits or starts a process.
  EXPECT_TRUE(console_test::WaitUntil(
      [] {
        // Called only for its side effect of reaping ended children; the null handle names nothing
        // to wait for, and the result is ignored.
        WaitForSingleObject(nullptr, 0);
        return ChildCount() == 0;
      },
      5000));
}

}  // namespace
