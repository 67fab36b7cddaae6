// The tool's read-back: what it wrote, read from the device past the system's cache (the boot
// partition's files through mtools once the partition's cache is dropped, the boot sectors with
// direct reads) and compared with what it meant to write. The first file or sector that differs
// is named, and the run fails: a stick that does not return what it was given does not boot.
#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "platform/bootsect/tool.h"
#include "platform/core/tool_lines.h"
#include "platform/drives/block_devices.h"
#include "platform/drives/posix.h"
#include "platform/drives/spawn.h"
#include "platform/drives/unique_fd.h"

namespace bootsect {
namespace {

constexpr size_t kChunk = 1 << 20;
// Direct reads want whole sectors at aligned addresses; this serves every sector size there is.
constexpr size_t kAlignment = 4096;

constexpr const char* kUseAnother = ": the stick does not return what was written to it, as failing and counterfeit "
                                    "sticks do; use another stick";

// Reads until size bytes are there or the descriptor ends; how many came.
size_t ReadFull(int fd, uint8_t* data, size_t size) {
  size_t done = 0;
  while (done < size) {
    const ssize_t n = ::read(fd, data + done, size - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    done += size_t(n);
  }
  return done;
}

size_t FirstDifference(const uint8_t* a, const uint8_t* b, size_t size) {
  size_t at = 0;
  while (at < size && a[at] == b[at]) ++at;
  return at;
}

struct FreeAligned {
  void operator()(uint8_t* p) const { std::free(p); }
};
using AlignedBuffer = std::unique_ptr<uint8_t, FreeAligned>;

AlignedBuffer Aligned(size_t size) {
  return AlignedBuffer(static_cast<uint8_t*>(std::aligned_alloc(kAlignment, size)));
}

// One file of the boot partition as mtools reads it from the partition, against the same file of
// X:. Empty when they are the same; otherwise what differs.
std::string CompareWithBootPartition(const std::string& node, const std::string& item, const std::string& original) {
  const std::string name = WindowsPath(item);
  const win::UniqueFd source(::open(original.c_str(), O_RDONLY | O_CLOEXEC));
  if (!source) return "cannot read " + name + " again: " + std::strerror(errno);
  int ends[2];
  if (::pipe2(ends, O_CLOEXEC) != 0) return std::string("cannot make a pipe: ") + std::strerror(errno);
  win::UniqueFd output(ends[0]), input(ends[1]);
  const win::UniqueFd errors(memfd_create("zorvane-mtype-stderr", MFD_CLOEXEC));
  const auto mtype = win::posix::FindTool("mtype");
  if (!mtype) return "mtype (mtools) is missing";
  win::SpawnRequest request;
  request.program = *mtype;
  request.argv = {"mtype", "-i", node, "::/" + item};
  request.stdio = {win::kNullDevice, input.get(), errors ? errors.get() : win::kNullDevice};
  const pid_t pid = win::Spawn(request);
  if (pid < 0) return std::string("cannot start mtype: ") + std::strerror(errno);
  input.reset();

  std::string difference;
  std::vector<uint8_t> expected(kChunk), found(kChunk);
  uint64_t at = 0;
  for (;;) {
    const size_t want = ReadFull(source.get(), expected.data(), kChunk);
    const size_t got = ReadFull(output.get(), found.data(), want);
    const size_t same = FirstDifference(expected.data(), found.data(), got);
    if (same < want) {
      difference = name + " on the boot partition " + node + " differs from " + name + " on the volume at byte " +
                   std::to_string(at + same);
      break;
    }
    at += want;
    if (want < kChunk) {
      uint8_t more;
      if (ReadFull(output.get(), &more, 1) != 0)
        difference = name + " on the boot partition " + node + " is longer than " + name + " on the volume";
      break;
    }
  }
  output.reset();  // a tool still writing ends at once
  const int status = win::ExitCode(win::WaitForExit(pid));
  if (!difference.empty()) return difference;
  if (status != 0) {
    std::string why(256, '\0');
    const ssize_t n = errors ? ::pread(errors.get(), why.data(), why.size(), 0) : 0;
    why.resize(n > 0 ? size_t(n) : 0);
    while (!why.empty() && (why.back() == '\n' || why.back() == ' ')) why.pop_back();
    return name + " cannot be read from the boot partition " + node + ": mtype ended with status " +
           std::to_string(status) + (why.empty() ? std::string() : " (" + why + ")");
  }
  return std::string();
}

// What the tool wrote to a range of the disk, read back with direct reads. Empty when it is there;
// otherwise the first sector that differs.
std::string CompareSectors(int disk, uint64_t offset, const std::vector<uint8_t>& written, const std::string& what,
                           const std::string& diskNode, uint32_t sectorBytes) {
  const uint64_t first = offset / kAlignment * kAlignment;
  const uint64_t end = (offset + written.size() + kAlignment - 1) / kAlignment * kAlignment;
  const AlignedBuffer buffer = Aligned(end - first);
  if (!buffer || !win::posix::ReadAllAt(disk, buffer.get(), end - first, first))
    return "cannot read " + what + " back from " + diskNode + ": " + std::strerror(errno);
  const uint8_t* found = buffer.get() + (offset - first);
  const size_t same = FirstDifference(written.data(), found, written.size());
  if (same == written.size()) return std::string();
  return "sector " + std::to_string((offset + same) / sectorBytes) + " of " + diskNode + " (" + what +
         ") differs from what was written";
}

}  // namespace

bool Tool::ReadBack(const Job& job) {
  const BootPlan& plan = job.plan;
  std::vector<std::string> checked;
  if (plan.uefi == UefiPath::kBootPartition) {
    const std::string& node = job.bootPartition->node;
    // Held open while mtype reads, one process a file: the kernel drops a device's cache when its
    // last opener closes it, and every mtype then read the whole FAT from the stick again (16 s
    // for 480 files at 90 MB/s). Dropped once here, each byte still comes from the stick once.
    const win::UniqueFd partition(::open(node.c_str(), O_RDONLY | O_CLOEXEC));
    if (!partition || !win::DropDeviceCache(partition.get())) return Failed("dropping the cache of " + node);
    // A phase of its own for the program that runs the tool: boot.wim alone takes seconds.
    Tell(std::string(tool_lines::kPhase) + " " + std::to_string(job.set.bytes) + " " + kReadBackPhase);
    uint64_t compared = 0;
    for (const BootSetItem& item : job.set.items) {
      if (item.folder) continue;
      const std::string difference = CompareWithBootPartition(node, item.path, job.root + "/" + item.path);
      if (!difference.empty()) return Failed("reading back the boot partition", difference + kUseAnother);
      Tell(std::string(tool_lines::kDone) + " " + std::to_string(compared += item.size));
    }
    checked.push_back("the boot partition's " + std::to_string(job.set.files) + " files (" + Mb(job.set.bytes) + ")");
  }
  if (plan.WritesSector0()) {
    const std::string& disk = job.where.disk;
    const win::UniqueFd direct(::open(disk.c_str(), O_RDONLY | O_DIRECT | O_CLOEXEC));
    if (!direct) return Failed("opening " + disk + " to read it back");
    struct Range {
      uint64_t offset;
      std::vector<uint8_t> bytes;
      std::string what;
    };
    std::vector<Range> ranges;
    if (plan.biosPath) ranges.push_back({kSectorSize, job.images.core, "the GRUB core image"});
    if (plan.espIndex)
      ranges.push_back({kEspOffset, job.images.EspFor(job.where.sectorBytes), "the EFI System Partition"});
    const Sector& mbr = job.mbr->Bytes();
    ranges.push_back({0, std::vector<uint8_t>(mbr.begin(), mbr.end()), "the master boot record"});
    for (const Range& range : ranges) {
      const std::string difference = CompareSectors(direct.get(), range.offset, range.bytes, range.what, disk,
                                                         job.where.sectorBytes);
      if (!difference.empty()) return Failed("reading back the boot sectors", difference + kUseAnother);
      checked.push_back(range.what);
    }
  }
  if (checked.empty()) return true;
  std::string list = checked[0];
  for (size_t i = 1; i < checked.size(); ++i) list += (i + 1 == checked.size() ? " and " : ", ") + checked[i];
  Say("Read back from the device: " + list + (checked.size() > 1 ? " are" : " is") + " as written.");
  return true;
}

}  // namespace bootsect
