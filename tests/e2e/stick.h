// What the end-to-end tests of the commands stand on: virtual USB sticks, sample images, the
// program's folder around the test program, and a user at the window.
#pragma once

#include <QPointer>
#include <QString>
#include <QStringList>
#include <QTimer>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "tests/support/loop_volume.h"
#include "tests/support/qemu_boot.h"
#include "tests/support/util.h"


namespace e2e {

using ztest::MiB;

inline constexpr uint64_t kStick = 4096 * MiB;

// The writes completed on a disk, from its sysfs stat.
uint64_t DiskWrites(const std::string& diskName);

// A UDF image of a sample installation tree, with a test boot manager; the tree is kept to
// compare against.
class SampleImage {
 public:
  // bigFileBytes: a file of random bytes of that size added to the tree (sources/install.wim), so
  // that the copy takes a while; of zeros (a sparse image, made in seconds) when zeros.
  // without: paths of the sample tree (relative, '/' between names) left out of it.
  explicit SampleImage(uint64_t bigFileBytes = 0, bool zeros = false, const std::vector<std::string>& without = {});
  const std::string& Iso() const { return iso_; }
  const std::string& Tree() const { return tree_; }
  // Relative path -> contents, of every file in the tree but a large file of zeros.
  const std::map<std::string, std::string>& Files() const { return files_; }
  // The line Create's read-back ends with once every file of the image matched on the drive ("E:").
  QString VerifiedLine(const QString& drive) const;

 private:
  ztest::TempDir dir_{"zorvane-sample"};
  std::string tree_, iso_;
  std::map<std::string, std::string> files_;
};

// A partitioned disk image on a loop device whose partition the drive table shows as a USB drive
// with the given letter.
class Stick {
 public:
  // volumeBytes: the partition's size; the disk adds 1 MiB in front of it.
  Stick(char letter, uint64_t volumeBytes, ztest::DosDevices& dos, ztest::FakeSysfs& sysfs);
  ztest::LoopVolume& Volume() { return *volume_; }
  char Letter() const { return letter_; }
  // The file system's type and label as blkid reads them from the device.
  std::string Probe(const char* tag) const;
  // The counters of the disk's sysfs stat: writes completed, flushes completed, bytes written.
  struct Counters {
    uint64_t writes = 0, flushes = 0, bytesWritten = 0;
  };
  Counters Stat() const;

 private:
  char letter_;
  std::unique_ptr<ztest::LoopVolume> volume_;
};

// What a stick's sparse image holds, byte for byte: every block that holds data, with its offset
// (a hole reads as zeros), once the caches of the device nodes (separated by blanks) reached it.
std::string ImageFingerprint(const std::string& image, const std::string& nodes);

// A small tmpfs of our own: a stick whose image lies there runs out of backing store.
class SmallTmpfs {
 public:
  explicit SmallTmpfs(uint64_t bytes);
  ~SmallTmpfs();
  SmallTmpfs(const SmallTmpfs&) = delete;
  SmallTmpfs& operator=(const SmallTmpfs&) = delete;
  const std::string& Path() const { return dir_.Path(); }
  // Fills it up to `leave` bytes.
  void Fill(uint64_t leave);
  // Room for `bytes` in all from now on: the store no longer runs out.
  void Grow(uint64_t bytes);

 private:
  ztest::TempDir dir_{"zorvane-tmpfs"};
};

// A whole stick on a loop device (4 GiB unless told), in a state a shell script writes onto it ($D
// is the disk, $W a folder of its own), its partitions declared as the kernel would find them,
// shown as a removable USB disk for the program's own discovery.
class UsbStick {
 public:
  // Its logical sectors are `sector` bytes; its image lies in imageFolder (a folder of its own
  // when empty).
  UsbStick(const std::string& state, ztest::FakeSysfs& sysfs, uint64_t bytes = kStick, uint32_t sector = 512,
           const std::string& imageFolder = {});
  std::string Disk() const { return volume_->Disk(); }
  std::string Image() const { return volume_->Image(); }
  std::string Sector0() const;
  std::string Md5(const std::string& node) const;
  std::string Fingerprint() const;
  uint64_t Writes() const { return DiskWrites(volume_->DiskName()); }
  const std::string& Work() const { return work_.Path(); }

 private:
  ztest::TempDir work_{"zorvane-stick"};
  std::unique_ptr<ztest::LoopVolume> volume_;
};

// The first bytes of a file or device.
std::string ReadHead(const std::string& path, size_t bytes);

// Every modal message box that shows, read and answered with OK, as a user would.
struct SeenBox {
  QString text, caption;
  QString details;       // its informative text: the paragraphs below the first
  int icon = -1;
  QStringList logAtBox;  // the log as it stood when the box showed
};
class BoxWatch {
 public:
  // onShow runs when a box has shown, before it is answered.
  explicit BoxWatch(std::function<void(const SeenBox&)> onShow = {});
  ~BoxWatch();
  // The boxes that were no question, answered with OK.
  const std::vector<SeenBox>& Seen() const { return seen_; }
  // Questions (Yes and No buttons) are kept apart and answered as told: Yes unless told No.
  const std::vector<SeenBox>& Questions() const { return questions_; }
  void AnswerQuestions(bool yes) { answerYes_ = yes; }

 private:
  std::vector<SeenBox> questions_;
  bool answerYes_ = true;
  QPointer<QTimer> timer_;  // goes with the application, should a test end it
  std::vector<SeenBox> seen_;
  std::function<void(const SeenBox&)> onShow_;
};

// The bytes Create's capacity check writes on a range of that many bytes: its test data, and the
// range's first and last MiB it writes back as they were.
uint64_t CheckWrites(uint64_t bytes, uint32_t sector = 512);

// The two lines Create's capacity check writes for a sound stick whose checked range (its disk, or
// the drive's volume when the disk keeps another) is Bytes long, in sectors of `sector` bytes; drive as "E:".
QStringList CheckedLines(const QString& drive, uint64_t bytes, uint32_t sector = 512);

// A placeholder in an expected run of log lines for any number of lines, none included.
inline const QString kAnyLines = QStringLiteral("\x01any");
// Whether the lines match the expected run exactly, kAnyLines standing for any lines.
bool LinesMatch(const QStringList& lines, const QStringList& expected);

}  // namespace e2e
