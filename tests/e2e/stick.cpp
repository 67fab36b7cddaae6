/*
 * Builds what the end-to-end tests work on and measures what a run left behind. Shell functions
 * make a sample tree and its image, and the tree's contents are held in memory for comparison. A
 * loop volume is entered in the drive table and the fake sysfs, then inspected through blkid and
 * the kernel's disk counters. Message boxes are answered from a timer, since a modal box blocks
 * the code that opened it.
 */
#include "tests/e2e/stick.h"

#include <QAbstractButton>
#include <QApplication>
#include <QMessageBox>
#include <QTimer>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include "app/zorvane_Src.h"
#include "platform/vcl/qt_text.h"

namespace fs = std::filesystem;

namespace e2e {

int RunSampleLib(const std::string& commands, std::string* output) {
  const std::string script = std::string(ZORVANE_SOURCE_DIR) + "/scripts/lib/sample_image.sh";
  std::string quoted;
  // The script travels inside one pair of single quotes, so each quote in it has to close the
  // string, add an escaped quote and reopen it: 'a' becomes '\''a'\''.
  for (char c : "source '" + script + "'; " + commands) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return ztest::Run("bash -c '" + quoted + "'", output);
}

std::string ReadHead(const std::string& path, size_t bytes) {
  std::ifstream in(path, std::ios::binary);
  std::string head(bytes, '\0');
  in.read(head.data(), static_cast<std::streamsize>(bytes));
  // A short or unopened file yields fewer bytes than asked for; cutting to gcount drops the zero
  // padding, down to an empty string.
  head.resize(static_cast<size_t>(in.gcount()));
  return head;
}

SampleImage::SampleImage(uint64_t bigFileBytes) : tree_(dir_.Path() + "/tree"), iso_(dir_.Path() + "/sample.iso") {
  std::string out;
  const std::string big = bigFileBytes ? " && mkdir -p '" + tree_ + "/sources' && head -c " + std::to_string(bigFileBytes) +
                                             " /dev/urandom >'" + tree_ + "/sources/install.wim'"
                                       : std::string();
  if (RunSampleLib("zorvane_sample_tree '" + tree_ + "'" + big + " && zorvane_udf_image '" + tree_ + "' '" + iso_ + "'",
                   &out) != 0)
    throw std::runtime_error("cannot make the sample image: " + out);
  for (const auto& entry : fs::recursive_directory_iterator(tree_))
    if (entry.is_regular_file()) files_[fs::relative(entry.path(), tree_).string()] = ztest::ReadWhole(entry.path());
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
  // With -p blkid probes the device itself, not its cache, which could hold values from before a
  // format. The exit status is dropped, so a missing tag gives an empty string.
  ztest::Run("blkid -p -o value -s " + std::string(tag) + " " + volume_->Device(), &out);
  while (!out.empty() && (out.back() == '\n' || out.back() == ' ')) out.pop_back();
  return out;
}

Stick::Counters Stick::Stat() const {
  // Fields: reads (4), writes completed, merged, sectors, ticks, in flight, io ticks, queue time,
  // discards (4), flushes completed, flush ticks. Flushes count on the whole disk.
  std::ifstream in("/sys/block/" + volume_->DiskName() + "/stat");
  std::vector<uint64_t> v;
  for (uint64_t x; in >> x;) v.push_back(x);
  // Kernels without flush counters print fewer fields and an unreadable file gives none; both stop
  // here, before v[15] is read.
  if (v.size() < 17) throw std::runtime_error("no flush counters in the stat of " + volume_->DiskName());
  return Counters{v[4], v[15]};
}

BoxWatch::BoxWatch(std::function<void(const SeenBox&)> onShow) : timer_(new QTimer(qApp)), onShow_(std::move(onShow)) {
  QObject::connect(timer_, &QTimer::timeout, [this] {
    auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
    if (!box || !box->isVisible()) return;
    SeenBox seen;
    seen.text = box->text();
    seen.caption = box->windowTitle();
    seen.icon = box->icon();
    if (Form1) {
      for (int i = 0; i < Form1->Memo1->Lines()->Count(); ++i) seen.logAtBox << vcl::ToQ(Form1->Memo1->Lines()->Get(i));
    }
    if (auto* yes = box->button(QMessageBox::Yes)) {
      questions_.push_back(seen);
      if (answerYes_) yes->click();
      else box->button(QMessageBox::No)->click();
      return;
    }
    if (onShow_) onShow_(seen);
    seen_.push_back(seen);
    if (auto* ok = box->button(QMessageBox::Ok)) ok->click();
    else box->close();
  });
  timer_->start(10);
}

// The QPointer is null if the application has already deleted the timer. Otherwise the delete ends
// the ticks, whose handler uses this object.
BoxWatch::~BoxWatch() { delete timer_; }

bool LinesMatch(const QStringList& lines, const QStringList& expected) {
  // Matches expected[j..] against lines[i..]; kAnyLines takes any run.
  std::function<bool(qsizetype, qsizetype)> match = [&](qsizetype i, qsizetype j) -> bool {
    if (j == expected.size()) return i == lines.size();
    if (expected[j] == kAnyLines) {
      // Tries every run length, the empty one first. For lines A, x, B against A, kAnyLines, B, k
      // = 1 fails on x and k = 2 matches. k may reach lines.size(), so a closing placeholder can
      // match nothing.
      for (qsizetype k = i; k <= lines.size(); ++k)
        if (match(k, j + 1)) return true;
      return false;
    }
    return i < lines.size() && lines[i] == expected[j] && match(i + 1, j + 1);
  };
  return match(0, 0);
}

}  // namespace e2e
