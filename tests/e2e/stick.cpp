/*
 * Builds the disks and images the end-to-end tests run on, and works out what the program should
 * write and log about them. Loop devices, mounts and sample trees come from shell commands run
 * through ztest, and in the constructors a failed command throws, so that a test does not go on
 * with half a setup. Disk counters and image hashes are plain reads that a test takes before and
 * after a command and compares. BoxWatch answers message boxes from a timer, and the functions at
 * the end compute expected byte counts and log lines.
 */
#include "tests/e2e/stick.h"

#include <fcntl.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <QAbstractButton>
#include <QApplication>
#include <QMessageBox>
#include <QTimer>
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include "app/capacity_check.h"
#include "app/zorvane_Src.h"
#include "platform/vcl/qt_text.h"

namespace fs = std::filesystem;

namespace e2e {

// Fields: reads (4), writes completed, merged, sectors, ticks, in flight, io ticks, queue time,
// discards (4), flushes completed, flush ticks. Flushes count on the whole disk.
static std::vector<uint64_t> DiskStat(const std::string& diskName) {
  std::ifstream in("/sys/block/" + diskName + "/stat");
  std::vector<uint64_t> v;
  for (uint64_t x; in >> x;) v.push_back(x);
  // Callers index as far as 15 without checks of their own. A stat file that cannot be opened
  // leaves the vector empty and ends here too.
  if (v.size() < 17) throw std::runtime_error("no flush counters in the stat of " + diskName);
  return v;
}

uint64_t DiskWrites(const std::string& diskName) { return DiskStat(diskName)[4]; }

std::string ImageFingerprint(const std::string& image, const std::string& nodes) {
  // The nodes stay unquoted, so that several names separated by blanks reach blockdev as separate
  // arguments. Without the flush, the image file could lag behind what was written through the
  // device.
  ztest::Run("sync && blockdev --flushbufs " + nodes);
  const int fd = ::open(image.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return "unreadable";
  uint64_t hash = 1469598103934665603ull;
  // Each byte is XORed in before the multiplication, so the order of the bytes matters; the
  // unsigned product wraps around.
  const auto mix = [&](const void* data, size_t size) {
    for (size_t i = 0; i < size; ++i) hash = (hash ^ static_cast<const uint8_t*>(data)[i]) * 1099511628211ull;
  };
  std::vector<char> buffer(1 << 20);
  off_t at = 0;
  for (;;) {
    const off_t data = ::lseek(fd, at, SEEK_DATA);
    // SEEK_DATA fails once no data lies at or after the offset, which is the normal end of the
    // loop.
    if (data < 0) break;
    const off_t hole = ::lseek(fd, data, SEEK_HOLE);
    mix(&data, sizeof data);
    for (off_t p = data; p < hole;) {
      const ssize_t n = ::pread(fd, buffer.data(), std::min<off_t>(hole - p, off_t(buffer.size())), p);
      if (n <= 0) break;
      // Zeros written are a hole's zeros: only what is not zero counts.
      if (std::any_of(buffer.begin(), buffer.begin() + n, [](char c) { return c != 0; })) {
        // The offset goes in ahead of the bytes, so that the same data moved elsewhere gives
        // another hash.
        mix(&p, sizeof p);
        mix(buffer.data(), size_t(n));
      }
      // pread may return less than was asked for, so the position moves by what really came.
      p += n;
    }
    at = hole;
  }
  ::close(fd);
  return std::to_string(hash);
}

SmallTmpfs::SmallTmpfs(uint64_t bytes) {
  // When this throws, the destructor does not run and nothing is unmounted; dir_, already built,
  // is still destroyed.
  if (ztest::Run("mount -t tmpfs -o size=" + std::to_string(bytes) + " zorvane-small " + dir_.Path()) != 0)
    throw std::runtime_error("cannot mount a tmpfs on " + dir_.Path());
}

// The lazy unmount detaches the folder even while a file in it is open. dir_ is destroyed after
// this body, hence after the unmount.
SmallTmpfs::~SmallTmpfs() { ztest::Run("umount -l " + dir_.Path()); }

void SmallTmpfs::Fill(uint64_t leave) {
  struct statvfs st{};
  if (::statvfs(dir_.Path().c_str(), &st) != 0) return;
  const uint64_t free = uint64_t(st.f_bavail) * st.f_frsize;
  // With 100 MiB free and 256 KiB to leave, the filler takes 99.75 MiB. If no more than that is
  // free already, no filler is made.
  if (free > leave) ztest::Run("fallocate -l " + std::to_string(free - leave) + " " + dir_.Path() + "/filler");
}

void SmallTmpfs::Grow(uint64_t bytes) {
  // Removing a filler that does not exist is no error, so this also works without an earlier Fill.
  fs::remove(dir_.Path() + "/filler");
  if (ztest::Run("mount -o remount,size=" + std::to_string(bytes) + " " + dir_.Path()) != 0)
    throw std::runtime_error("cannot grow the tmpfs on " + dir_.Path());
}

UsbStick::UsbStick(const std::string& state, ztest::FakeSysfs& sysfs, uint64_t bytes, uint32_t sector,
                   const std::string& imageFolder) {
  ztest::LoopVolumeOptions options;
  options.size = bytes;
  options.sectorSize = sector;
  options.imageFolder = imageFolder;
  options.partitioned = true;  // attached with partition scanning; its first table is replaced
  volume_ = std::make_unique<ztest::LoopVolume>(options);
  std::string out;
  // The old partitions are dropped before the first MiB is zeroed, and the new ones declared only
  // after the state is written and synced. The partx calls may fail, for instance when there is no
  // partition, hence "|| true".
  const std::string script = "set -e; D=" + Disk() + "; W=" + work_.Path() +
                             "; partx -d $D 2>/dev/null || true; dd if=/dev/zero of=$D bs=1M count=1 status=none; " +
                             state + "; sync; partx -a $D 2>/dev/null || true; udevadm settle 2>/dev/null || true";
  if (ztest::Run(ztest::Sh(script), &out) != 0) throw std::runtime_error("cannot make the stick: " + out);
  sysfs.AddDevice(volume_->DiskName(), ztest::Bus::Usb, true);
}

std::string UsbStick::Sector0() const { return ReadHead(Disk(), 512); }

std::string UsbStick::Fingerprint() const { return ImageFingerprint(Image(), Disk()); }

std::string UsbStick::Md5(const std::string& node) const {
  std::string out;
  ztest::Run("md5sum " + node, &out);
  // md5sum prints 32 hex digits and then the file name, which is cut off here.
  return out.substr(0, 32);
}

std::string ReadHead(const std::string& path, size_t bytes) {
  std::ifstream in(path, std::ios::binary);
  std::string head(bytes, '\0');
  in.read(head.data(), static_cast<std::streamsize>(bytes));
  // A file shorter than asked for gives a shorter string, and one that cannot be opened an empty
  // one.
  head.resize(static_cast<size_t>(in.gcount()));
  return head;
}

SampleImage::SampleImage(uint64_t bigFileBytes, bool zeros, const std::vector<std::string>& without)
    : tree_(dir_.Path() + "/tree"), iso_(dir_.Path() + "/sample.iso") {
  std::string out;
  std::string leaveOut;
  // The removals are chained with &&, so a path that is not in the tree makes the whole command
  // fail and the constructor throw.
  for (const std::string& path : without) leaveOut += " && rm " + ztest::Quote(tree_ + "/" + path);
  const std::string wim = "'" + tree_ + "/sources/install.wim'", size = std::to_string(bigFileBytes);
  const std::string big = !bigFileBytes ? std::string()
                          : " && mkdir -p '" + tree_ + "/sources' && " +
                                (zeros ? "truncate -s " + size + " " + wim : "head -c " + size + " /dev/urandom >" + wim);
  // Zeros are kept as holes in the image, so that a large one costs no disk and no time.
  const std::string make = zeros ? "zorvane_udf_image '" + tree_ + "' /dev/stdout | cp --sparse=always /dev/stdin '" + iso_ + "'"
                                 : "zorvane_udf_image '" + tree_ + "' '" + iso_ + "'";
  // Without pipefail the pipe would report only cp's status, and a failure of zorvane_udf_image
  // would go unnoticed.
  if (ztest::RunSampleLib("set -o pipefail; zorvane_sample_tree '" + tree_ + "'" + big + leaveOut + " && " + make, &out) != 0)
    throw std::runtime_error("cannot make the sample image: " + out);
  for (const auto& entry : fs::recursive_directory_iterator(tree_)) {
    if (!entry.is_regular_file()) continue;
    const std::string name = fs::relative(entry.path(), tree_).string();
    if (!(zeros && name == "sources/install.wim")) files_[name] = ztest::ReadWhole(entry.path());
  }
}

QString SampleImage::VerifiedLine(const QString& drive) const {
  uint64_t files = 0, bytes = 0;
  // Walks the tree rather than files_, which lacks the large file of zeros. The size is rounded to
  // the nearest MiB: 2.5 MiB shows as 3 MB.
  for (const auto& entry : fs::recursive_directory_iterator(tree_)) {
    if (!entry.is_regular_file()) continue;
    ++files;
    bytes += entry.file_size();
  }
  return QStringLiteral("Verified: the %1 files (%2 MB) on USB Drive %3 match the image.")
      .arg(files)
      .arg((bytes + MiB / 2) / MiB)
      .arg(drive);
}

Stick::Stick(char letter, uint64_t volumeBytes, ztest::DosDevices& dos, ztest::FakeSysfs& sysfs) : letter_(letter) {
  ztest::LoopVolumeOptions options;
  options.size = volumeBytes + MiB;
  options.fsType = "ntfs";
  options.label = std::string("STICK_") + letter;
  options.partitioned = true;
  volume_ = std::make_unique<ztest::LoopVolume>(options);
  dos.Add(letter, *volume_);
  sysfs.Add(*volume_, ztest::Bus::Usb, true);
  sysfs.FollowPartitions();  // Create lays the stick out anew
}

std::string Stick::Probe(const char* tag) const {
  std::string out;
  ztest::Run("blkid -p -o value -s " + std::string(tag) + " " + volume_->Device(), &out);
  while (!out.empty() && (out.back() == '\n' || out.back() == ' ')) out.pop_back();
  return out;
}

Stick::Counters Stick::Stat() const {
  const std::vector<uint64_t> v = DiskStat(volume_->DiskName());
  // The stat file counts sectors of 512 bytes whatever the device's own sector size, so 8 sectors
  // are 4096 bytes.
  return Counters{v[4], v[15], v[6] * 512};
}

BoxWatch::BoxWatch(std::function<void(const SeenBox&)> onShow) : timer_(new QTimer(qApp)), onShow_(std::move(onShow)) {
  // A modal box runs its own event loop, in which this timer still fires; that is how a box gets
  // answered while the command that opened it waits.
  QObject::connect(timer_, &QTimer::timeout, [this] {
    auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
    if (!box || !box->isVisible()) return;
    SeenBox seen;
    seen.text = box->text();
    seen.details = box->informativeText();
    seen.caption = box->windowTitle();
    seen.icon = box->icon();
    if (Form1) {
      for (int i = 0; i < Form1->Memo1->Lines()->Count(); ++i) seen.logAtBox << vcl::ToQ(Form1->Memo1->Lines()->Get(i));
    }
    // A question goes to questions_ alone: onShow_ is not called for it.
    if (auto* yes = box->button(QMessageBox::Yes)) {
      questions_.push_back(seen);
      if (answerYes_) yes->click();
      else box->button(QMessageBox::No)->click();
      return;
    }
    // Runs before the box is added, so Seen() does not hold it yet during the call.
    if (onShow_) onShow_(seen);
    seen_.push_back(seen);
    if (auto* ok = box->button(QMessageBox::Ok)) ok->click();
    else box->close();
  });
  timer_->start(10);
}

// If the application has already deleted the timer, the QPointer is null and this does nothing.
// Otherwise the delete ends the callbacks that use this object.
BoxWatch::~BoxWatch() { delete timer_; }

namespace {
uint64_t TestData(uint64_t bytes, uint32_t sector) {
  uint64_t written = 0;
  for (const auto& run : CheckRuns(bytes, sector)) written += run.Length;
  return written;
}
}  // namespace

// The first and last MiB count separately even where they overlap: a range of 512 KiB adds twice
// 512 KiB.
uint64_t CheckWrites(uint64_t bytes, uint32_t sector) { return TestData(bytes, sector) + 2 * std::min(MiB, bytes); }

QStringList CheckedLines(const QString& drive, uint64_t bytes, uint32_t sector) {
  const uint64_t written = TestData(bytes, sector);
  const QString claims = QStringLiteral("%1 MB").arg(bytes / MiB);
  // The first arg call fills %1 and %2 together, which leaves %3 for the second. Both sizes are
  // rounded down, unlike in VerifiedLine.
  return {QStringLiteral("Checking that USB Drive %1 keeps the %2 it claims (%3 MB of test data written across it "
                         "and read back)").arg(drive, claims).arg(written / MiB),
          QStringLiteral("USB Drive %1 keeps the %2 it claims").arg(drive, claims)};
}

bool LinesMatch(const QStringList& lines, const QStringList& expected) {
  // Matches expected[j..] against lines[i..]; kAnyLines takes any run.
  std::function<bool(qsizetype, qsizetype)> match = [&](qsizetype i, qsizetype j) -> bool {
    if (j == expected.size()) return i == lines.size();
    if (expected[j] == kAnyLines) {
      // k starts at i, for no lines taken, and may reach lines.size(), for all that are left. With
      // lines a, b, c and expected a, kAnyLines, c, k = 1 fails on b, then k = 2 matches c and
      // both lists end together.
      for (qsizetype k = i; k <= lines.size(); ++k)
        if (match(k, j + 1)) return true;
      return false;
    }
    return i < lines.size() && lines[i] == expected[j] && match(i + 1, j + 1);
  };
  return match(0, 0);
}

}  // namespace e2e
