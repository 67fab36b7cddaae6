// Tools run as children: their lines come back one by one, and a stop kills them at once.
#include "platform/fmifs/child_process.h"

#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <system_error>

namespace fmifs {
namespace {

TEST(ChildProcess, HandsOverEveryLineOfOutputAndErrorAndTheExitCode) {
  std::vector<std::string> lines;
  const auto st = RunTool("/bin/sh", {"-c", "printf 'one\\ntwo\\r\\n\\n'; echo err >&2; printf three; exit 3"},
                          [&](const std::string& line) {
                            lines.push_back(line);
                            return true;
                          });
  EXPECT_TRUE(st.Exited);
  EXPECT_EQ(st.Code, 3);
  EXPECT_FALSE(st.Ok());
  EXPECT_FALSE(st.Stopped);
  // Blank lines are dropped; '\r' ends a line; the last line needs no line break.
  EXPECT_EQ(lines, (std::vector<std::string>{"one", "two", "err", "three"}));
}

TEST(ChildProcess, ReadsNothingFromOurStandardInput) {
  const auto st = RunTool("/bin/sh", {"-c", "read line; exit $?"}, [](const std::string&) { return true; });
  EXPECT_TRUE(st.Exited);
  EXPECT_NE(st.Code, 0);  // end of input at once: /dev/null
}

TEST(ChildProcess, AStopKillsTheToolAtOnce) {
  int seen = 0;
  const auto start = std::chrono::steady_clock::now();
  const auto st = RunTool("/bin/sh", {"-c", "while :; do echo tick; sleep 0.01; done"}, [&](const std::string& line) {
    EXPECT_EQ(line, "tick");
    return ++seen < 3;
  });
  const auto elapsed = std::chrono::steady_clock::now() - start;
  EXPECT_EQ(seen, 3);
  EXPECT_TRUE(st.Stopped);
  EXPECT_FALSE(st.Exited);  // killed by the signal, not ended by itself
  EXPECT_LT(elapsed, std::chrono::seconds(5));
}

TEST(ChildProcess, AChildLeftRunningIsKilledAndReapedByItsOwner) {
  pid_t pid = 0;
  {
    ChildProcess child("/bin/sh", {"-c", "echo $$; exec sleep 30"});
    child.Run([&](const std::string& line) {
      pid = std::stoi(line);
      return false;
    });
  }
  ASSERT_GT(pid, 0);
  EXPECT_NE(::kill(pid, 0), 0);  // gone, and reaped: no zombie either
  {
    ChildProcess unread("/bin/sh", {"-c", "exec sleep 30"});
  }  // destroyed without Run: still no child left behind
}

TEST(ChildProcess, AToolThatCannotStartThrows) {
  EXPECT_THROW(ChildProcess("/nonexistent/tool", {}), std::system_error);
}

}  // namespace
}  // namespace fmifs
