#include "tests/support/fake_stick.h"

#include <errno.h>
#include <signal.h>
#include <spawn.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>
#include <vector>

extern char** environ;

namespace ztest {
namespace {

void Sleep(int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

// Whether the child has ended; reaps it if so.
bool Ended(pid_t pid) {
  int status = 0;
  return ::waitpid(pid, &status, WNOHANG) == pid;
}

// Whether something is mounted on the folder, from the kernel's own table (a mount whose daemon
// died answers no stat, but is still listed).
bool MountedOn(const std::string& folder) {
  std::ifstream in("/proc/self/mountinfo");
  for (std::string line; std::getline(in, line);) {
    std::istringstream fields(line);
    std::string id, parent, device, root, point;
    fields >> id >> parent >> device >> root >> point;
    if (point == folder) return true;
  }
  return false;
}

}  // namespace

FakeStickFile::FakeStickFile(const FakeStickOptions& options, const std::string& name)
    : dir_("zorvane-fakestick"), mount_(dir_.File("mnt")), store_(dir_.File("store")), name_(name) {
  if (::mkdir(mount_.c_str(), 0755) != 0) throw std::runtime_error("cannot make " + mount_);
  std::vector<std::string> args{ZTEST_FAKE_STICK_FS, mount_, "-f", "-o", "max_threads=8", "--store", store_, "--name", name_,
                                "--claims", std::to_string(options.claims)};
  if (options.keeps) args.insert(args.end(), {"--keeps", std::to_string(options.keeps)});
  if (options.cache) args.insert(args.end(), {"--cache", std::to_string(options.cache)});
  if (!options.corruptMarker.empty()) args.insert(args.end(), {"--corrupt-marker", options.corruptMarker});
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  const int error = ::posix_spawn(&daemon_, argv[0], nullptr, nullptr, argv.data(), environ);
  if (error != 0) {
    daemon_ = -1;
    throw std::runtime_error(std::string("cannot start zfakestick: ") + std::strerror(error));
  }
  // Ready once the file shows, with its claimed size, on the new mount.
  const std::string file = Path();
  for (int waited = 0;; waited += 10) {
    struct stat st {};
    if (MountedOn(mount_) && ::stat(file.c_str(), &st) == 0 && static_cast<uint64_t>(st.st_size) == options.claims)
      return;
    if (Ended(daemon_)) {
      daemon_ = -1;
      throw std::runtime_error("zfakestick ended before it served " + file);
    }
    if (waited >= 10000) {
      Stop();
      throw std::runtime_error("zfakestick did not serve " + file + " within 10 s");
    }
    Sleep(10);
  }
}

FakeStickFile::~FakeStickFile() { Stop(); }

std::string FakeStickFile::StoreBytes(uint64_t offset, size_t size) const {
  std::ifstream in(store_, std::ios::binary);
  in.seekg(static_cast<std::streamoff>(offset));
  std::string bytes(size, '\0');
  in.read(bytes.data(), static_cast<std::streamsize>(size));
  return bytes;
}

void FakeStickFile::Stop() {
  // Unmounted while nothing holds the file; a loop device let go a moment ago may still hold it.
  for (int waited = 0; MountedOn(mount_); waited += 10) {
    if (::umount2(mount_.c_str(), waited < 10000 ? 0 : MNT_DETACH) == 0) break;
    if (errno != EBUSY && errno != EINTR) break;
    Sleep(10);
  }
  if (daemon_ < 0) return;
  // The daemon ends by itself once unmounted; asked, then told, if it does not.
  for (int waited = 0; !Ended(daemon_); waited += 10) {
    if (waited == 5000) ::kill(daemon_, SIGTERM);
    if (waited == 10000) ::kill(daemon_, SIGKILL);
    if (waited > 10000) {
      ::waitpid(daemon_, nullptr, 0);
      break;
    }
    Sleep(10);
  }
  daemon_ = -1;
  if (MountedOn(mount_)) ::umount2(mount_.c_str(), MNT_DETACH);  // a killed daemon leaves its mount
}

FakeStick::FakeStick(char letter, const FakeStickOptions& options, LoopVolumeOptions layout, DosDevices& dos,
                     FakeSysfs& sysfs)
    : letter_(letter), file_(options) {
  layout.size = options.claims;
  layout.imageFolder = file_.Folder();
  volume_ = std::make_unique<LoopVolume>(layout);
  dos.Add(letter, *volume_);
  sysfs.Add(*volume_, Bus::Usb, true);
  sysfs.FollowPartitions();  // Create lays the stick out anew
}

}  // namespace ztest
