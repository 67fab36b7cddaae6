#include "platform/fmifs/operations.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <optional>

#include "platform/core/ustring.h"
#include "platform/drives/partition_table.h"
#include "platform/drives/drive_letter.h"
#include "platform/drives/drive_table.h"
#include "platform/drives/posix.h"
#include "platform/drives/system_disk.h"
#include "platform/drives/unique_fd.h"
#include "platform/fmifs/child_process.h"
#include "platform/fmifs/format_params.h"
#include "platform/fmifs/fs_tools.h"
#include "platform/fmifs/reporter.h"
#include "platform/fmifs/volume_facts.h"
#include "platform/fmifs/zero_fill.h"
#include "platform/win/files.h"
#include "platform/win/volume_open.h"

namespace fmifs {
namespace {

// Lines of our own that the caller's output scan recognises.
constexpr const char* kProblemsLeft = "Errors found. Run the check again with the (fix) option to correct them.";
constexpr const char* kProblemsUnfixed = "Errors found that could not be corrected.";
constexpr const char* kProblemsFixed = "Errors found and corrected.";
constexpr const char* kFreeSpaceAllocated = "Found free space marked as allocated in the file allocation table.";

// "X:\", "X:/" or "X:" -> 'X'.
std::optional<char> RootLetter(std::u16string_view root) { return win::RootDriveLetter(root); }

// The volume lock: what opening "\\.\X:" for writing with no sharing holds, closed on every path.
// A bare descriptor rather than a handle: this library keeps no handle table of its own.
class VolumeLock {
 public:
  VolumeLock(char letter, const std::string& node) : fd_(win::LockVolumeDevice(letter, node, O_RDWR, &error_)) {}

  bool Held() const { return bool(fd_); }
  DWORD Error() const { return error_; }
  int Fd() const { return fd_.get(); }
  void Release() { fd_.reset(); }

 private:
  DWORD error_ = ERROR_SUCCESS;
  win::UniqueFd fd_;
};

// The refusal that goes with a failed lock: rights, or someone else holding the volume.
void ReportLockFailure(Reporter& r, DWORD error, char letter) {
  if (error == ERROR_ACCESS_DENIED) r.Command(FMIFS_INSUFFICIENT_RIGHTS);
  else if (error == ERROR_SHARING_VIOLATION) r.Command(FMIFS_VOLUME_IN_USE);
  else r.Text(std::string(1, letter) + ": cannot open the volume (error " + std::to_string(error) + ")");
}

// The MBR partition type of a file system: NTFS and exFAT 0x07, FAT32 0x0C and FAT 0x0E (LBA).
BYTE MbrTypeOf(FsKind fs) {
  switch (fs) {
    case FsKind::Fat32: return 0x0C;
    case FsKind::Fat: return 0x0E;
    case FsKind::Ntfs:
    case FsKind::ExFat: break;
  }
  return 0x07;
}

// Mounts the letter's volume again so that "X:\" works at once.
void Remount(Reporter& r, char letter) {
  if (!win::drives::MountFolder(letter)) r.Text(std::string(1, letter) + ": " + win::drives::LastMountError());
}

std::string ExitText(const std::string& tool, const ExitStatus& st) {
  return st.Exited ? tool + " ended with exit code " + std::to_string(st.Code) : tool + " was killed";
}

// The tool named by a command line, with its full path; reports "not supported" when missing.
std::optional<std::string> LocateTool(Reporter& r, const std::string& name) {
  auto path = FindTool(name);
  if (!path) {
    r.Command(FMIFS_FS_NOT_SUPPORTED);
    r.Text(name + " is not installed");
  }
  return path;
}

// The volume a request names: its letter, file system and device, resolved once. Every guard
// and every write works on this one device, whatever the letter's link says later.
struct TargetVolume {
  char Letter;
  FsKind Fs;
  std::string Node;  // the block device's own node, links followed
  dev_t Device;
};

// True when the descriptor is open on the target's block device.
bool IsTarget(int fd, const TargetVolume& target) {
  struct stat st;
  return ::fstat(fd, &st) == 0 && S_ISBLK(st.st_mode) && st.st_rdev == target.Device;
}

std::optional<TargetVolume> ResolveTarget(std::u16string_view root, std::u16string_view fileSystem, Reporter& r) {
  const auto letter = RootLetter(root);
  if (!letter) {
    r.Text("Invalid drive root: " + rtl::ToUtf8(root));
    return std::nullopt;
  }
  const auto fs = ParseFileSystem(fileSystem);
  if (!fs) {
    r.Command(FMIFS_FS_NOT_SUPPORTED);
    return std::nullopt;
  }
  const auto link = win::drives::DeviceNode(*letter);
  if (!link) {
    r.Text(std::string(1, *letter) + ": no such volume");
    return std::nullopt;
  }
  // Only a block device is a volume: a letter that leads to a file or anything else is refused
  // before it could be written as if it were one.
  const auto node = win::posix::RealPath(*link);
  struct stat st;
  if (!node || ::stat(node->c_str(), &st) != 0) {
    r.Text(std::string(1, *letter) + ": " + *link + ": " + std::strerror(errno));
    return std::nullopt;
  }
  if (!S_ISBLK(st.st_mode)) {
    r.Text(std::string(1, *letter) + ": " + *node + " is not a block device");
    return std::nullopt;
  }
  return TargetVolume{*letter, *fs, *node, st.st_rdev};
}

bool FormatSteps(const FormatRequest& req, Reporter& r) {
  const auto target = ResolveTarget(req.Root, req.FileSystem, r);
  if (!target) return false;
  // Everything the request asks for is judged before the volume is touched.
  if (!KnownMediaFlag(req.MediaFlag)) {
    r.Command(FMIFS_INCOMPATIBLE_MEDIA);
    return false;
  }
  if (!LabelFits(target->Fs, req.Label)) {
    r.Command(FMIFS_BAD_LABEL);
    return false;
  }
  if (win::drives::DeviceHoldsRunningSystem(target->Device)) {
    r.Command(FMIFS_VOLUME_IN_USE);
    return false;
  }
  const std::string label = rtl::ToUtf8(req.Label);
  const auto tool = LocateTool(r, FormatCommand(target->Fs, target->Node, label, 0, {}).Tool);
  if (!tool) return false;

  VolumeFacts facts;
  {
    win::UniqueFd probe(::open(target->Node.c_str(), O_RDONLY | O_CLOEXEC));
    const int err = !probe ? errno : !IsTarget(probe.get(), *target) ? ENODEV : ReadVolumeFacts(probe.get(), facts);
    if (err == EACCES || err == EPERM) {
      r.Command(FMIFS_INSUFFICIENT_RIGHTS);
      return false;
    }
    if (err) {
      r.Text(target->Node + ": " + std::strerror(err));
      return false;
    }
  }
  if (!ClusterSizeFits(target->Fs, req.ClusterSize, facts)) {
    r.Command(FMIFS_CLUSTER_SIZE_TOO_SMALL);
    return false;
  }

  VolumeLock lock(target->Letter, target->Node);  // unmounts the idle volume, or fails while it is in use
  if (!lock.Held()) {
    ReportLockFailure(r, lock.Error(), target->Letter);
    return false;
  }
  if (!IsTarget(lock.Fd(), *target)) {
    r.Text(target->Node + " is no longer the volume of " + std::string(1, target->Letter) + ":");
    return false;
  }
  // The bar tells the truth: the zeroing takes it to kZeroedPercent, each line of the formatter
  // one further, and 100 comes only once the file system stands.
  constexpr int kZeroedPercent = 90;
  int building = 0;  // where the formatter's lines have taken the bar; 0 for a quick format
  if (req.Quick) {
    if (!r.Progress(0)) return false;
  } else {
    const int err =
        ZeroFill(lock.Fd(), facts.Size, [&](int percent) { return r.Progress(percent * kZeroedPercent / 100); });
    if (err == ECANCELED) return false;
    if (err) {
      r.Text(target->Node + ": writing zeros failed: " + std::strerror(err));
      return false;
    }
    building = kZeroedPercent;
  }
  lock.Release();  // the formatter opens the device exclusively itself

  const ToolCall call = FormatCommand(target->Fs, target->Node, label, req.ClusterSize, facts);
  const ExitStatus st = RunTool(*tool, call.Args, [&](const std::string& line) {
    if (!r.Text(line)) return false;
    if (building > 0 && building < 99 && !r.Progress(++building)) return false;
    return true;
  });
  if (st.Stopped || r.Stopped()) return false;
  if (!st.Ok()) {
    r.Text(ExitText(call.Tool, st));
    return false;
  }
  // The partition's entry says what it now holds, so that firmware and other systems read it.
  win::SetMbrPartitionType(target->Node, MbrTypeOf(target->Fs));
  if (!r.Progress(100) || !r.Command(FMIFS_DONE_WITH_STRUCTURE)) return false;
  Remount(r, target->Letter);
  return !r.Stopped();
}

// Puts a volume that was mounted back where the drive table wants it, on every way out.
class MountRestorer {
 public:
  MountRestorer(char letter, std::string node)
      : letter_(letter), node_(std::move(node)), wasMounted_(!win::drives::MountPoints(node_).empty()) {}
  ~MountRestorer() {
    if (wasMounted_ && win::drives::MountPoints(node_).empty()) win::drives::MountFolder(letter_);
  }
  MountRestorer(const MountRestorer&) = delete;
  MountRestorer& operator=(const MountRestorer&) = delete;

 private:
  char letter_;
  std::string node_;
  bool wasMounted_;
};

bool CheckSteps(const CheckRequest& req, Reporter& r) {
  const auto target = ResolveTarget(req.Root, req.FileSystem, r);
  if (!target) return false;
  const CheckOptions options{req.Fix, req.Verbose, req.Scan};
  const auto tool = LocateTool(r, CheckCommand(target->Fs, target->Node, options).Tool);
  if (!tool) return false;

  MountRestorer restorer(target->Letter, target->Node);
  {
    // An idle volume is unmounted for the check, so the checker sees everything written to it.
    VolumeLock lock(target->Letter, target->Node);
    if (!lock.Held()) {
      if (req.Fix || lock.Error() == ERROR_ACCESS_DENIED) {
        ReportLockFailure(r, lock.Error(), target->Letter);
        return false;
      }
      // Only looking: the volume in use is checked as it stands, except where the checker
      // refuses a mounted volume outright.
      if (target->Fs == FsKind::Ntfs && !win::drives::MountPoints(target->Node).empty()) {
        r.Command(FMIFS_VOLUME_IN_USE);
        return false;
      }
    }
  }
  if (!r.Progress(0)) return false;

  const ToolCall call = CheckCommand(target->Fs, target->Node, options);
  const ExitStatus st = RunTool(*tool, call.Args, [&](const std::string& line) {
    if (!r.Text(line)) return false;
    return !MeansFreeSpaceAllocated(target->Fs, line) || r.Text(kFreeSpaceAllocated);
  });
  if (st.Stopped || r.Stopped()) return false;
  const CheckVerdict verdict = st.Exited ? ReadCheckExit(target->Fs, req.Fix, st.Code) : CheckVerdict::Failed;
  switch (verdict) {
    case CheckVerdict::Clean:
      break;
    case CheckVerdict::Corrected:
      if (!r.Text(kProblemsFixed)) return false;
      break;
    case CheckVerdict::Problems:
      r.Text(req.Fix ? kProblemsUnfixed : kProblemsLeft);
      return false;
    case CheckVerdict::Failed:
      r.Text(ExitText(call.Tool, st));
      return false;
  }
  return r.Progress(100);
}

// One command's steps through the library's callback: an error they raise becomes the command's
// last text line, and the command always ends with its done report.
template <typename Request>
void RunReported(bool (*steps)(const Request&, Reporter&), const Request& request, PFMIFSCALLBACK callback,
                 const char* failed) {
  Reporter r(callback);
  bool ok = false;
  try {
    ok = steps(request, r);
  } catch (const std::exception& e) {
    r.Text(std::string(failed) + e.what());
  }
  r.Done(ok);
}

}  // namespace

void Format(const FormatRequest& request, PFMIFSCALLBACK callback) {
  RunReported(FormatSteps, request, callback, "Format failed: ");
}

void Check(const CheckRequest& request, PFMIFSCALLBACK callback) {
  RunReported(CheckSteps, request, callback, "Check failed: ");
}

}  // namespace fmifs
