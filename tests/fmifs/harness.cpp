/*
 * Loads the real fmifs library once, runs its format and check calls, and keeps what they report
 * so that tests can compare it. A test creates a Recorder first, then calls Format or Check; the
 * library calls the static Callback, which finds that Recorder through a file-level pointer and
 * appends to its log. The query methods read the log afterwards. The raw reads, writes and blkid
 * queries do not go through the library, so a test can look at the volume itself.
 */
#include "tests/fmifs/harness.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <sstream>
#include <stdexcept>

#include "platform/win/modules.h"
#include "tests/support/loop_volume.h"

namespace fmifs_test {
namespace {

Recorder* live = nullptr;

}  // namespace

Recorder::Recorder(StopRule stop) : stop_(std::move(stop)) {
  // Throwing before the assignment keeps the earlier recorder live: no destructor runs for an
  // object whose constructor throws, so the pointer is not cleared.
  if (live) throw std::logic_error("one recorder at a time");
  live = this;
}

Recorder::~Recorder() { live = nullptr; }

BOOLEAN Recorder::Callback(DWORD command, DWORD, void* data) {
  if (!live) return 1;
  Event e;
  e.command = command;
  // The type behind data depends on the command, so each cast stands behind its own test; for
  // other commands data is not read.
  if (command == FMIFS_PROGRESS) e.percent = *static_cast<const int32_t*>(data);
  if (command == FMIFS_OUTPUT) e.text = static_cast<const FMIFS_TEXTOUTPUT*>(data)->Output;
  if (command == FMIFS_DONE) e.done = *static_cast<const BOOLEAN*>(data);
  // Logged before the stop rule runs, so the refused call is in the log too: refusing the third
  // call gives size 3 and stop index 2. Later refusals leave that index alone.
  live->events_.push_back(e);
  if (live->stop_ && live->stop_(e)) {
    if (live->stoppedAt_ < 0) live->stoppedAt_ = static_cast<int>(live->events_.size()) - 1;
    return 0;
  }
  return 1;
}

std::vector<DWORD> Recorder::Commands() const {
  std::vector<DWORD> out;
  for (const auto& e : events_) out.push_back(e.command);
  return out;
}

std::vector<int> Recorder::Percents() const {
  std::vector<int> out;
  for (const auto& e : events_)
    if (e.command == FMIFS_PROGRESS) out.push_back(e.percent);
  return out;
}

std::vector<std::string> Recorder::Lines() const {
  std::vector<std::string> out;
  for (const auto& e : events_)
    if (e.command == FMIFS_OUTPUT) out.push_back(e.text);
  return out;
}

bool Recorder::HasLineWith(const std::string& words) const {
  for (const auto& line : Lines())
    if (line.find(words) != std::string::npos) return true;
  return false;
}

int Recorder::Done() const {
  int done = -1;
  for (const auto& e : events_) {
    if (e.command != FMIFS_DONE) continue;
    // The loop goes on after the first done report to find a second: reports 1 and 1 give -2, not
    // 1.
    if (done != -1) return -2;
    done = e.done;
  }
  return done;
}

int Recorder::CallsAfterStop() const {
  if (stoppedAt_ < 0) return 0;
  int calls = 0;
  for (size_t i = static_cast<size_t>(stoppedAt_) + 1; i < events_.size(); ++i)
    if (events_[i].command != FMIFS_DONE) ++calls;
  return calls;
}

std::string Recorder::Dump() const {
  std::ostringstream out;
  for (const auto& e : events_) {
    out << e.command;
    if (e.command == FMIFS_PROGRESS) out << " " << e.percent << "%";
    if (e.command == FMIFS_OUTPUT) out << " \"" << e.text << "\"";
    if (e.command == FMIFS_DONE) out << " done=" << e.done;
    out << "\n";
  }
  return out.str();
}

Library::Library() {
  // This program's folder holds no fmifs.so: the system folders stand in for the program's.
  ztest::ScopedEnv folders("ZORVANE_SYSTEM_LIBRARY_DIRS", std::string(ZORVANE_PROGRAM_DIR));
  module_ = LoadLibraryW(u"fmifs.dll");
  if (!module_) throw std::runtime_error("fmifs.dll not found in " ZORVANE_PROGRAM_DIR);
  formatEx_ = reinterpret_cast<PFORMATEX>(GetProcAddress(module_, FMIFS_FORMATEX_NAME));
  chkdsk_ = reinterpret_cast<PCHKDSK>(GetProcAddress(module_, FMIFS_CHKDSK_NAME));
  // Both pointers are checked here, so Format and Check can call them without a test.
  if (!formatEx_ || !chkdsk_) throw std::runtime_error("fmifs.so lacks FormatEx or Chkdsk");
}

// Kept loaded until the program ends, as the component keeps it.
Library::~Library() = default;

const Library& Fmifs() {
  static Library library;
  return library;
}

void Format(const std::u16string& root, const std::u16string& fs, const std::u16string& label, bool quick,
            DWORD clusterSize) {
  Fmifs().FormatEx()(root.c_str(), FMIFS_MEDIA_HARDDISK, fs.c_str(), label.c_str(), quick ? -1 : 0, clusterSize,
                     &Recorder::Callback);
}

void Check(const std::u16string& root, const std::u16string& fs, bool fix, bool verbose) {
  Fmifs().Chkdsk()(root.c_str(), fs.c_str(), fix ? -1 : 0, verbose ? -1 : 0, 0, 0, nullptr, nullptr,
                   &Recorder::Callback);
}

std::string BlkidValue(const std::string& device, const std::string& tag) {
  std::string out;
  // -p probes the device itself, not blkid's cache.
  ztest::Run("blkid -p -o value -s " + tag + " " + device, &out);
  while (!out.empty() && (out.back() == '\n' || out.back() == ' ')) out.pop_back();
  // Only the end is trimmed: "ZORVANE F32" keeps its inner space, but spaces that end a label are
  // lost with the newline.
  return out;
}

std::string ReadBytes(const std::string& path, uint64_t offset, size_t length) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) throw std::runtime_error("cannot open " + path);
  std::string data(length, '\0');
  const ssize_t n = ::pread(fd, data.data(), length, static_cast<off_t>(offset));
  ::close(fd);
  // A short read counts as a failure: 512 bytes asked of a 100-byte file give 100 and throw,
  // instead of returning a tail of zeros.
  if (n != static_cast<ssize_t>(length)) throw std::runtime_error("cannot read " + path);
  return data;
}

void WriteBytes(const std::string& path, uint64_t offset, const std::string& bytes) {
  // Without O_CREAT or O_TRUNC the target must already exist, and the bytes around the written
  // range stay.
  const int fd = ::open(path.c_str(), O_WRONLY | O_CLOEXEC);
  if (fd < 0) throw std::runtime_error("cannot open " + path);
  const ssize_t n = ::pwrite(fd, bytes.data(), bytes.size(), static_cast<off_t>(offset));
  ::fsync(fd);
  ::close(fd);
  if (n != static_cast<ssize_t>(bytes.size())) throw std::runtime_error("cannot write " + path);
}

}  // namespace fmifs_test
