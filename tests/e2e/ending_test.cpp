// The program ended from outside (SIGTERM, SIGHUP at logout, SIGINT from Ctrl+C), in a process of
// its own: during Create the command stops as after 退出 and Yes, and the program then ends as it
// does when closed: no mount, no FUSE driver, no runtime folder left behind; with no command
// running it simply ends.
#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <functional>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/drives/spawn.h"
#include "tests/e2e/stick.h"
#include "tests/e2e/window_user.h"

namespace {

namespace fs = std::filesystem;
using e2e::MiB;
using e2e::window::PlaceInProgramFolder;
using Clock = std::chrono::steady_clock;

const std::string kStopped = "Stopped: the USB drive is incomplete and must be made again.";

// Waits until the condition holds; false when the time ran out first.
bool WaitFor(const std::function<bool()>& condition, int seconds) {
  const auto end = Clock::now() + std::chrono::seconds(seconds);
  while (!condition()) {
    if (Clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return true;
}

// A program of ours in a process of its own, its output kept in a file.
class Child {
 public:
  Child(const std::vector<std::string>& argv, const ztest::TempDir& dir) : out_(dir.File("out")) {
    const int out = ::open(out_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    win::SpawnRequest request;
    request.program = argv[0];
    request.argv = argv;
    request.stdio = {win::kNullDevice, out, win::kKeepOurs};
    pid_ = win::Spawn(request);
    ::close(out);
  }
  ~Child() {
    if (pid_ > 0 && !status_) {
      ::kill(pid_, SIGKILL);
      win::WaitForExit(pid_);
    }
  }
  pid_t Pid() const { return pid_; }
  std::string Output() const { return ztest::ReadWhole(out_); }
  // The value of the first output line that starts with the key and a blank.
  std::optional<std::string> Said(const std::string& key) const {
    std::istringstream lines(Output());
    for (std::string line; std::getline(lines, line);)
      if (line.rfind(key + " ", 0) == 0) return line.substr(key.size() + 1);
    return std::nullopt;
  }
  // Its status once it has ended within the time; nothing while it still runs.
  std::optional<int> Ended(int seconds) {
    WaitFor([&] {
      int status = 0;
      if (::waitpid(pid_, &status, WNOHANG) == pid_) status_ = status;
      return status_.has_value();
    }, seconds);
    return status_;
  }
  // Whether it catches the signal (its handler is installed): /proc/PID/status, SigCgt.
  bool Catches(int signal) const {
    std::ifstream status("/proc/" + std::to_string(pid_) + "/status");
    for (std::string line; std::getline(status, line);)
      if (line.rfind("SigCgt:", 0) == 0) return (std::stoull(line.substr(7), nullptr, 16) >> (signal - 1)) & 1;
    return false;
  }

 private:
  std::string out_;
  pid_t pid_ = -1;
  std::optional<int> status_;
};

// Mount points in the system's table whose source is the device, or that lie at or below the folder.
std::vector<std::string> MountsOf(const std::string& device, const std::string& folder) {
  std::vector<std::string> found;
  std::ifstream mounts("/proc/self/mounts");
  for (std::string source, point, rest; mounts >> source >> point && std::getline(mounts, rest);)
    if (source == device || point == folder || point.rfind(folder + "/", 0) == 0) found.push_back(source + " on " + point);
  return found;
}

// Command lines of running processes that name the device (a FUSE driver serving it).
std::vector<std::string> ProcessesNaming(const std::string& device) {
  std::vector<std::string> found;
  for (const auto& entry : fs::directory_iterator("/proc")) {
    const std::string name = entry.path().filename();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::string cmdline = ztest::ReadWhole(entry.path() / "cmdline");
    std::replace(cmdline.begin(), cmdline.end(), '\0', ' ');
    if (cmdline.find(device + " ") != std::string::npos) found.push_back(name + ": " + cmdline);
  }
  return found;
}

class Ending : public ::testing::TestWithParam<int> {
 protected:
  void SetUp() override {
    PlaceInProgramFolder("fmifs.so", true);
    PlaceInProgramFolder("boot", true);
  }
};

// create_child making stick E from a sample image, its window up; its runtime folder.
struct RunningCreate {
  explicit RunningCreate(uint64_t bigFileBytes) : image(bigFileBytes) {}
  // Waits for the window; false when it never came.
  bool Started() {
    return child.Pid() > 0 && WaitFor([&] { return (runtime = child.Said("runtime")).has_value(); }, 60);
  }
  e2e::SampleImage image;
  ztest::DosDevices dos;
  ztest::FakeSysfs sysfs;
  e2e::Stick stick{'E', e2e::window::kRoomy, dos, sysfs};
  ztest::TempDir scratch;
  Child child{{e2e::window::ProgramFolder() + "/create_child", image.Iso()}, scratch};
  std::optional<std::string> runtime;
};

TEST_P(Ending, ASignalDuringTheCopyStopsTheCommandAndLeavesNothingBehind) {
  const int signal = GetParam();
  RunningCreate run(256 * MiB);
  e2e::Stick& stick = run.stick;
  Child& child = run.child;
  ASSERT_TRUE(run.Started()) << child.Output();
  const std::string runtime = *run.runtime;
  EXPECT_TRUE(fs::is_directory(runtime));
  // The copy is under way once the image's big file grows on the stick.
  const std::string wim = stick.Volume().MountDir() + "/sources/install.wim";
  ASSERT_TRUE(WaitFor([&] {
    std::error_code ec;
    return fs::file_size(wim, ec) >= 16 * MiB && !ec;
  }, 120)) << "the copy did not start:\n" << child.Output();
  ASSERT_FALSE(MountsOf(stick.Volume().Device(), stick.Volume().MountDir()).empty());
  ASSERT_FALSE(ProcessesNaming(stick.Volume().Device()).empty()) << "no FUSE driver serves the stick";

  ASSERT_EQ(::kill(child.Pid(), signal), 0);
  const std::optional<int> status = child.Ended(120);
  ASSERT_TRUE(status) << "the program did not end:\n" << child.Output();
  EXPECT_TRUE(WIFEXITED(*status)) << "ended by signal " << (WIFSIGNALED(*status) ? WTERMSIG(*status) : 0);

  // The command stopped at its next stop point: the stop is the log's last line, no boot step.
  const std::string output = child.Output();
  EXPECT_TRUE(ztest::Contains(output, "log " + kStopped + "\n")) << output;
  EXPECT_TRUE(output.size() > kStopped.size() && output.substr(output.size() - kStopped.size() - 1) == kStopped + "\n")
      << output;
  EXPECT_FALSE(ztest::Contains(output, "log Making USB drive bootable...")) << output;

  EXPECT_EQ(MountsOf(stick.Volume().Device(), stick.Volume().MountDir()), std::vector<std::string>{});
  EXPECT_EQ(ProcessesNaming(stick.Volume().Device()), std::vector<std::string>{});
  EXPECT_FALSE(fs::exists(runtime)) << runtime << " is left";
  // The disk's claim went with the program.
  const int disk = ::open(stick.Volume().Disk().c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(disk, 0);
  EXPECT_EQ(::flock(disk, LOCK_EX | LOCK_NB), 0) << "the disk is still claimed";
  ::close(disk);
}

INSTANTIATE_TEST_SUITE_P(Signals, Ending, ::testing::Values(SIGTERM, SIGHUP, SIGINT),
                         [](const auto& info) { return std::string(sigabbrev_np(info.param)); });

// The process group of a running process (/proc/PID/stat, its fifth field); -1 once it is gone.
pid_t GroupOf(pid_t pid) {
  const std::string stat = ztest::ReadWhole("/proc/" + std::to_string(pid) + "/stat");
  const size_t name = stat.rfind(')');
  if (name == std::string::npos) return -1;
  std::istringstream rest(stat.substr(name + 2));
  std::string state;
  pid_t parent = 0, group = -1;
  rest >> state >> parent >> group;
  return group;
}

// A child of the process whose command line holds the words; 0 when none runs now.
pid_t ChildRunning(pid_t parent, const std::string& words) {
  std::error_code ec;
  // Each thread's children are listed apart.
  for (const auto& task : fs::directory_iterator("/proc/" + std::to_string(parent) + "/task", ec)) {
    std::ifstream children(task.path() / "children");
    for (pid_t child; children >> child;) {
      std::string cmdline = ztest::ReadWhole("/proc/" + std::to_string(child) + "/cmdline");
      std::replace(cmdline.begin(), cmdline.end(), '\0', ' ');
      if (cmdline.find(words) != std::string::npos) return child;
    }
  }
  return 0;
}

// Ctrl+C in the terminal sends SIGINT to the terminal's foreground process group. The program's
// outside tools run in groups of their own, so it reaches the program alone: the boot tool, caught
// mid-write, finishes its work; the program stops at the step's end and ends, leaving nothing.
TEST(EndingGroup, CtrlCDuringTheBootToolStopsTheProgramAndLetsTheToolFinish) {
  PlaceInProgramFolder("fmifs.so", true);
  PlaceInProgramFolder("boot", true);
  RunningCreate run(0);
  e2e::Stick& stick = run.stick;
  Child& child = run.child;
  ASSERT_TRUE(run.Started()) << child.Output();
  const std::string runtime = *run.runtime;
  // The program leads a group of its own here (as a shell's job would); the boot tool at work.
  ASSERT_EQ(GroupOf(child.Pid()), child.Pid());
  pid_t tool = 0;
  const auto end = Clock::now() + std::chrono::seconds(120);
  while (!(tool = ChildRunning(child.Pid(), "bootsect /nt60 E:")) && Clock::now() < end && !child.Ended(0))
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  ASSERT_GT(tool, 0) << "the boot tool never ran:\n" << child.Output();
  const pid_t toolGroup = GroupOf(tool);
  ASSERT_EQ(::kill(-child.Pid(), SIGINT), 0);
  EXPECT_NE(toolGroup, child.Pid()) << "the boot tool runs in the program's group";

  const std::optional<int> status = child.Ended(120);
  ASSERT_TRUE(status) << "the program did not end:\n" << child.Output();
  EXPECT_TRUE(WIFEXITED(*status)) << "ended by signal " << (WIFSIGNALED(*status) ? WTERMSIG(*status) : 0);
  const std::string output = child.Output();
  // The tool wrote everything and said so; the program stopped after it, the stop its last line.
  EXPECT_TRUE(ztest::Contains(output, "now starts on")) << output;
  EXPECT_FALSE(ztest::Contains(output, "is NOT ready")) << output;
  EXPECT_TRUE(output.size() > kStopped.size() && output.substr(output.size() - kStopped.size() - 1) == kStopped + "\n")
      << output;
  EXPECT_EQ(MountsOf(stick.Volume().Device(), stick.Volume().MountDir()), std::vector<std::string>{});
  EXPECT_EQ(ProcessesNaming(stick.Volume().Device()), std::vector<std::string>{});
  EXPECT_FALSE(fs::exists(runtime)) << runtime << " is left";
}

// With no command running, the signal ends the program as closing its window does.
TEST(EndingIdle, ASignalEndsTheProgramAsClosingItDoes) {
  ztest::DosDevices dos;  // a drive table of nothing: the machine's own disks stay out of it
  ztest::FakeSysfs sysfs;
  const ztest::ScopedEnv rootsOwn("XDG_RUNTIME_DIR", std::nullopt);  // root's runtime folder is in /run
  const ztest::ScopedEnv family("ZORVANE_LETTERS_FILE", std::nullopt);  // its own, in its runtime folder
  ztest::TempDir scratch;
  Child program({std::string(ZORVANE_PROGRAM_DIR) + "/zorvane"}, scratch);
  ASSERT_GT(program.Pid(), 0);
  ASSERT_TRUE(WaitFor([&] { return program.Catches(SIGTERM); }, 60)) << "the program never set up its message loop";
  const std::string runtime = "/run/zorvane-" + std::to_string(program.Pid());
  EXPECT_TRUE(fs::is_directory(runtime));
  ASSERT_EQ(::kill(program.Pid(), SIGTERM), 0);
  const std::optional<int> status = program.Ended(30);
  ASSERT_TRUE(status) << "the program did not end";
  ASSERT_TRUE(WIFEXITED(*status)) << "ended by signal " << (WIFSIGNALED(*status) ? WTERMSIG(*status) : 0);
  EXPECT_EQ(WEXITSTATUS(*status), 0);
  EXPECT_FALSE(fs::exists(runtime));
}

}  // namespace
