#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <QTimer>
#include <chrono>
#include <fstream>
#include <functional>
#include <vector>

#include "app/console_runner.h"
#include "platform/rtl/sysutils.h"
#include "platform/vcl/forms.h"
#include "platform/vcl/stdctrls.h"
#include "support.h"
#include "tests/support/leak_check.h"
#include "tests/support/pattern.h"

using console_test::CopyTool;
using ztest::Pattern;
using console_test::ToolPath;
using rtl::FromUtf8;
using ztest::TempDir;

// fontconfig keeps its caches until the process ends (Qt never calls FcFini); those are not ours.
extern "C" const char* __lsan_default_suppressions() { return "leak:libfontconfig.so\n"; }

namespace {

String Tool(const std::string& name, const std::string& args = "") {
  return FromUtf8("\"" + ToolPath(name) + "\"" + (args.empty() ? "" : " " + args));
}

// A shown window with a memo, as the log box sits in the main window. Every test leaves no
// descriptor, handle or child behind, and none may hang.
class Runner : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { vcl::Application->Initialize(); }

  void SetUp() override {
    alarm(120);
    form_ = new vcl::TForm(nullptr);
    form_->SetClientWidth(450);
    form_->SetClientHeight(249);
    memo_ = new vcl::TMemo(form_);
    memo_->SetParent(form_);
    memo_->SetBounds(8, 143, 431, 99);
    form_->Show();
    vcl::Application->ProcessMessages();
    // Once, so that whatever the toolkit opens for its first paint is open before we count.
    memo_->SetText(u"warm-up");
    RunConsoleCommand(Tool("zcon_write", "100"), memo_);
    memo_->SetText(u"");
    leaks_.Start();
  }

  void TearDown() override {
    leaks_.ExpectNothingLeft();
    delete form_;
    alarm(0);
  }

  // Runs the command on a memo that holds `before`; answers what the memo gained.
  String Gained(const String& commandLine, const String& before = u"log line\n") {
    memo_->SetText(before);
    RunConsoleCommand(commandLine, memo_);
    const String after = memo_->Text();
    EXPECT_EQ(after.substr(0, before.size()), before);
    return after.size() >= before.size() ? after.substr(before.size()) : u"<memo lost text>";
  }

  vcl::TForm* form_ = nullptr;
  vcl::TMemo* memo_ = nullptr;
  ztest::LeakCheck leaks_;
};

TEST_F(Runner, MissingProgramLeavesTheMemoUnchanged) {
  TempDir temp;
  EXPECT_EQ(Gained(FromUtf8("\"" + temp.File("boot") + "\\bootsect\" /nt60 E:")), u"");
  EXPECT_EQ(Gained(u"zcon_no_such_tool /nt60 E:"), u"");
}

// The outcome the commands read: whether the tool started, and how it ended.
TEST_F(Runner, ReportsWhetherTheToolStartedAndItsExitCode) {
  TempDir temp;
  struct Case {
    const char* name;
    String line;
    bool started;
    DWORD startError, exitCode;
    String output;
  };
  const Case cases[] = {
      {"a missing tool in a missing folder", FromUtf8("\"" + temp.File("boot") + "\\bootsect\" /nt60 E:"), false,
       ERROR_FILE_NOT_FOUND, 0, u""},
      {"a missing tool", u"zcon_no_such_tool /nt60 E:", false, ERROR_FILE_NOT_FOUND, 0, u""},
      {"a tool that succeeds", Tool("zcon_write", "10"), true, 0, 0, FromUtf8(Pattern(10))},
      {"a tool that fails", u"sh -c \"echo refused; exit 3\"", true, 0, 3, u"refused\n"},
      {"a tool a signal ends", u"sh -c \"kill -9 $$\"", true, 0, 128 + 9, u""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    memo_->SetText(u"");
    const TConsoleOutcome outcome = RunConsoleProgram(c.line, memo_);
    EXPECT_EQ(outcome.Started, c.started);
    if (!c.started) {
      EXPECT_EQ(outcome.StartError, c.startError);
    } else {
      EXPECT_EQ(outcome.ExitCode, c.exitCode);
    }
    EXPECT_EQ(outcome.Succeeded(), c.started && c.exitCode == 0);
    EXPECT_EQ(memo_->Text(), c.output);
  }
}

class RunnerOutputs : public Runner, public ::testing::WithParamInterface<size_t> {};

TEST_P(RunnerOutputs, ArriveWholeAndInOrder) {
  const size_t size = GetParam();
  EXPECT_EQ(Gained(Tool("zcon_write", std::to_string(size))), FromUtf8(Pattern(size)));
}

// Nothing, two whole chunks, a chunk and a bit over, and far more than a pipe holds.
INSTANTIATE_TEST_SUITE_P(Sizes, RunnerOutputs, ::testing::Values(0, 4000, 4500, 4 * 1024 * 1024));

TEST_F(Runner, StandardErrorIsNotCaptured) { EXPECT_EQ(Gained(Tool("zcon_stderr")), u""); }

TEST_F(Runner, ToolReadingItsInputSeesTheEndAndFinishes) {
  EXPECT_EQ(Gained(Tool("zcon_stdin")), u"read 0 bytes\n");
}

TEST_F(Runner, ProcessLeftBehindHoldingThePipeDoesNotHoldTheCall) {
  TempDir temp;
  const std::string fifo = temp.File("release");
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  const auto start = std::chrono::steady_clock::now();
  const String gained = Gained(Tool("zcon_linger", "\"" + fifo + "\""));
  const auto took = std::chrono::steady_clock::now() - start;
  // The child left behind holds the pipe for 30 s unless released.
  EXPECT_LT(took, std::chrono::seconds(10));
  EXPECT_EQ(gained.substr(0, 10), u"tool line\n");
  // Let it go; it may have ended on its own (if the call was held), so never block here.
  const int release = open(fifo.c_str(), O_WRONLY | O_NONBLOCK);
  if (release >= 0) {
    EXPECT_EQ(write(release, "x", 1), 1);
    close(release);
  }
}

TEST_F(Runner, QuotedPathWithBlanksRunsWithArgumentsSplitAsWindowsWould) {
  TempDir temp;
  const std::string tool = CopyTool(temp, "zcon_args", "Program Files/boot/zcon args");
  EXPECT_EQ(Gained(FromUtf8("\"" + tool + "\" /nt60 E: \"a b\" c\\\"d")),
            FromUtf8("exe=" + tool + "\n[/nt60]\n[E:]\n[a b]\n[c\"d]\n"));
}

TEST_F(Runner, BootToolPathWithWindowsSeparatorsBelowTheProgramFolder) {
  TempDir temp;
  const std::string tool = CopyTool(temp, "zcon_args", "boot/bootsect");
  EXPECT_EQ(Gained(FromUtf8(temp.Path() + "/boot\\bootsect /nt60 G:")),
            FromUtf8("exe=" + tool + "\n[/nt60]\n[G:]\n"));
}

// Non-ASCII text whose character at `at` starts just before byte 2000, so that the first chunk
// ends inside it.
struct SplitText {
  size_t at;
  std::string character;
  String text;
};

void PrintTo(const SplitText& s, std::ostream* os) { *os << "at" << s.at << "_" << s.character.size() << "bytes"; }

class RunnerSplits : public Runner, public ::testing::WithParamInterface<SplitText> {};

TEST_P(RunnerSplits, CharacterAcrossTheChunkBoundaryArrivesIntact) {
  const auto& [at, character, text] = GetParam();
  std::string bytes(at, '.');
  bytes += character;
  const std::string tail = " Gr\xc3\xbc\xc3\x9f" "e \xe2\x94\x80\xe2\x94\x80 \xe4\xb8\xad\xe6\x96\x87\n";  // " Grüße ── 中文\n"
  bytes += tail;
  ASSERT_LT(at, 2000u);
  ASSERT_GT(at + character.size(), 2000u);
  TempDir temp;
  const std::string file = temp.Write("text", bytes);
  EXPECT_EQ(Gained(Tool("zcon_emit", "\"" + file + "\"")), String(at, u'.') + text + u" Grüße ── 中文\n");
}

INSTANTIATE_TEST_SUITE_P(Utf8, RunnerSplits,
                         ::testing::Values(SplitText{1999, "\xc3\xa9", u"é"},
                                           SplitText{1998, "\xe2\x94\x80", u"─"},
                                           SplitText{1999, "\xe2\x94\x80", u"─"},
                                           SplitText{1997, "\xf0\x9f\x98\x80", u"😀"},
                                           SplitText{1999, "\xf0\x9f\x98\x80", u"😀"}));

TEST_F(Runner, InvalidBytesBecomeReplacementsAndZeroBytesAreDropped) {
  TempDir temp;
  const std::string file = temp.Write("text", std::string("ok \xff\xfe end\0 after zero\n\xe2\x94", 24));
  EXPECT_EQ(Gained(Tool("zcon_emit", "\"" + file + "\"")), u"ok \uFFFD\uFFFD end after zero\n\uFFFD");
}

TEST_F(Runner, LastLineWithoutBreakIsContinuedByTheToolsFirstLine) {
  TempDir temp;
  const std::string file = temp.Write("text", "first\nsecond\n");
  memo_->SetText(u"");
  memo_->Lines()->Add(u"notice");
  memo_->SetText(memo_->Text() + u"Bootsect: ");
  RunConsoleCommand(Tool("zcon_emit", "\"" + file + "\""), memo_);
  EXPECT_EQ(memo_->Text(), u"notice\nBootsect: first\nsecond\n");
  ASSERT_GE(memo_->Lines()->Count(), 2);
  EXPECT_EQ(memo_->Lines()->Get(1), u"Bootsect: first");
}

// The longest stretch in which the window handled no event (a 10 ms timer's ticks), the ends of
// the run included, while the command runs; and the number of ticks.
struct Responsiveness {
  std::chrono::milliseconds longest;
  size_t ticks;
  std::chrono::milliseconds total;
};

Responsiveness Measure(const std::function<void()>& run) {
  using Clock = std::chrono::steady_clock;
  std::vector<Clock::time_point> points;
  QTimer timer;
  QObject::connect(&timer, &QTimer::timeout, [&] { points.push_back(Clock::now()); });
  timer.start(10);
  const auto start = Clock::now();
  points.push_back(start);
  run();
  const auto end = Clock::now();
  timer.stop();
  const size_t ticks = points.size() - 1;
  points.push_back(end);
  Clock::duration longest{};
  for (size_t i = 1; i < points.size(); ++i) longest = std::max(longest, points[i] - points[i - 1]);
  using std::chrono::duration_cast;
  return {duration_cast<std::chrono::milliseconds>(longest), ticks, duration_cast<std::chrono::milliseconds>(end - start)};
}

// The margin over 100 ms is for a loaded machine's scheduling, not for the runner.
constexpr std::chrono::milliseconds kLongestAllowed{150};

TEST_F(Runner, WindowHandlesItsEventsAtLeastEvery100MsWhileTheToolRuns) {
  memo_->SetText(u"");
  const auto r = Measure([&] { RunConsoleCommand(Tool("zcon_sleep", "2000"), memo_); });
  EXPECT_EQ(memo_->Text(), u"start\ndone\n");
  EXPECT_GE(r.total, std::chrono::milliseconds(2000));
  EXPECT_LE(r.longest, kLongestAllowed) << r.longest.count() << " ms";
  EXPECT_GE(r.ticks, 20u);
}

TEST_F(Runner, WindowHandlesItsEventsWhileAToolWritesWithoutPause) {
  memo_->SetText(u"");
  const auto r = Measure([&] { RunConsoleCommand(Tool("zcon_write", "4194304"), memo_); });
  EXPECT_EQ(memo_->Text().size(), 4194304u);
  // A turn may take output for 50 ms; the rest of the margin is for a sanitizer build on a busy
  // machine. A capture that held the window would show a stretch of seconds.
  EXPECT_LE(r.longest, std::chrono::milliseconds(250)) << r.longest.count() << " ms of " << r.total.count() << " ms";
}

}  // namespace
