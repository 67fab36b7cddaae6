#include "app/read_back.h"

#include <chrono>
#include <cstddef>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <exception>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <new>
#include <optional>
#include <thread>
#include <vector>

#include "app/drive_flush.h"
#include "app/owned_handle.h"
#include "app/stick_layout.h"
#include "platform/rtl/sysutils.h"
#include "platform/rtl/translation.h"
#include "platform/win/windows.h"

namespace {

// The stick is read in large unbuffered reads, as far ahead of the comparison as the blocks allow,
// so it never waits for the library: the read-back takes what the stick takes to read the image.
constexpr DWORD kBlockBytes = 4u << 20;
constexpr size_t kBlocks = 8;
// Unbuffered reads want buffers of whole sectors; this serves every sector size there is.
constexpr size_t kAlignment = 4096;
// The extents of a file asked for at once: most files lie in one.
constexpr size_t kExtentsPerQuestion = 4;
// How soon a stop is seen while the comparison waits for the stick.
constexpr std::chrono::milliseconds kStopPoll{50};

// A file of the image, as the read-back finds it on the stick.
struct TStickFile {
  uint32_t Index = 0;  // the item in the image
  String Path;         // "\sources\boot.wim"
  uint64_t Bytes = 0;  // its size in the image
};

// Every file item of the image, in the image's order: the order the library delivers them in.
std::vector<TStickFile> StickFiles(const std::vector<TImageItem>& Items) {
  std::vector<TStickFile> files;
  for (uint32_t i = 0; i < Items.size(); ++i) {
    if (Items[i].IsFolder) continue;
    String path = u"\\" + Items[i].Path;
    for (char16_t& c : path)
      if (c == u'/') c = u'\\';
    files.push_back({i, std::move(path), Items[i].Size});
  }
  return files;
}

// One read of a stick file.
struct TPiece {
  size_t File = 0;  // in the list of files
  uint8_t* Data = nullptr;
  DWORD Bytes = 0;
  bool Last = false;            // nothing of the file comes after it
  uint64_t FileBytes = 0;       // the file's size on the stick
  DWORD Error = ERROR_SUCCESS;  // the file could not be opened or read; the piece is its last
};

struct TFreeBlock {
  void operator()(uint8_t* block) const { std::free(block); }
};

// A range of the volume's bytes.
struct TRange {
  uint64_t Offset, Bytes;
};

// The volume itself, read unbuffered where the file system tells where a file's bytes lie: one
// large read of the device for what would be many small requests through the file system's driver.
class TVolumeReader {
 public:
  // An empty name: no volume, every file read through the file system.
  explicit TVolumeReader(const String& DrvName)
      : volume_(DrvName.empty() ? INVALID_HANDLE_VALUE
                                : CreateFileW((u"\\\\.\\" + DrvName).c_str(), GENERIC_READ,
                                              FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                                              FILE_FLAG_NO_BUFFERING, nullptr)) {
    NTFS_VOLUME_DATA_BUFFER data{};
    DWORD returned = 0;
    if (volume_.Valid() && DeviceIoControl(volume_.Get(), FSCTL_GET_NTFS_VOLUME_DATA, nullptr, 0, &data, sizeof data,
                                           &returned, nullptr))
      clusterBytes_ = data.BytesPerCluster;
  }

  // Where the file's bytes lie on the volume, in the file's order, all of them; none where that is
  // not known (a file system without retrieval pointers, a file kept in its record, a sparse part).
  std::optional<std::vector<TRange>> Ranges(HANDLE File, uint64_t FileBytes) const {
    if (clusterBytes_ == 0 || FileBytes == 0) return std::nullopt;
    std::vector<TRange> ranges;
    uint64_t covered = 0;
    STARTING_VCN_INPUT_BUFFER from{};
    // The extents follow the head in the buffer, as many as fit.
    std::vector<BYTE> buffer(offsetof(RETRIEVAL_POINTERS_BUFFER, Extents) +
                             kExtentsPerQuestion * sizeof(RETRIEVAL_POINTERS_BUFFER::Extents[0]));
    const auto* answer = reinterpret_cast<const RETRIEVAL_POINTERS_BUFFER*>(buffer.data());
    for (;;) {
      DWORD returned = 0;
      const BOOL all = DeviceIoControl(File, FSCTL_GET_RETRIEVAL_POINTERS, &from, sizeof from, buffer.data(),
                                       static_cast<DWORD>(buffer.size()), &returned, nullptr);
      if (!all && GetLastError() != ERROR_MORE_DATA) return std::nullopt;
      if (answer->ExtentCount == 0 || answer->StartingVcn.QuadPart != from.StartingVcn.QuadPart) return std::nullopt;
      int64_t vcn = answer->StartingVcn.QuadPart;
      for (DWORD i = 0; i < answer->ExtentCount; ++i) {
        const auto& extent = answer->Extents[i];
        if (extent.Lcn.QuadPart < 0) return std::nullopt;
        const uint64_t bytes = uint64_t(extent.NextVcn.QuadPart - vcn) * clusterBytes_;
        ranges.push_back({uint64_t(extent.Lcn.QuadPart) * clusterBytes_, std::min(bytes, FileBytes - covered)});
        covered += ranges.back().Bytes;
        vcn = extent.NextVcn.QuadPart;
        if (covered == FileBytes) return ranges;
      }
      if (all) return std::nullopt;  // the clusters end before the file's bytes do
      from.StartingVcn.QuadPart = vcn;
    }
  }

  // Reads whole sectors at Offset into Block; false with the last error set when fewer than
  // Bytes came.
  bool Read(uint64_t Offset, uint8_t* Block, DWORD Bytes) const {
    LARGE_INTEGER at{};
    at.QuadPart = static_cast<LONGLONG>(Offset);
    DWORD got = 0;
    const auto whole = static_cast<DWORD>((Bytes + kAlignment - 1) / kAlignment * kAlignment);
    if (!SetFilePointerEx(volume_.Get(), at, nullptr, FILE_BEGIN) ||
        !ReadFile(volume_.Get(), Block, whole, &got, nullptr))
      return false;
    if (got >= Bytes) return true;
    SetLastError(ERROR_HANDLE_EOF);
    return false;
  }

 private:
  const OwnedHandle volume_;
  DWORD clusterBytes_ = 0;
};

// Reads the stick's files in the list's order, ahead of whoever takes the pieces, into a fixed set
// of blocks, and hands the pieces over in that order. A planning thread opens each file and reads
// it through the file system where it must; reads of the volume itself go to two threads of their
// own, so that the stick always has the next read queued while one completes.
class TStickReader {
 public:
  // ByVolume: a file's bytes are read where the volume holds them, when the file system tells.
  TStickReader(const String& DrvName, const std::vector<TStickFile>& Files, bool ByVolume)
      : drvName_(DrvName), files_(Files), byVolume_(ByVolume) {
    for (size_t i = 0; i < kBlocks; ++i) {
      auto* block = static_cast<uint8_t*>(std::aligned_alloc(kAlignment, kBlockBytes));
      if (!block) throw std::bad_alloc();
      blocks_.emplace_back(block);
      free_.push_back(block);
    }
    for (auto& worker : workers_) worker = std::thread([this] { ReadVolume(); });
    planner_ = std::thread([this] { Plan(); });
  }
  ~TStickReader() {
    {
      const std::lock_guard guard(lock_);
      ended_ = true;
    }
    changed_.notify_all();
    planner_.join();
    for (auto& worker : workers_) worker.join();
  }
  TStickReader(const TStickReader&) = delete;
  TStickReader& operator=(const TStickReader&) = delete;

  // The next piece; none once Stop answers true while it is awaited.
  std::optional<TPiece> Next(const std::function<bool()>& Stop) {
    std::unique_lock wait(lock_);
    for (;;) {
      const auto ready = filled_.find(taken_);
      if (ready != filled_.end()) {
        const TPiece piece = ready->second;
        filled_.erase(ready);
        ++taken_;
        return piece;
      }
      if (Stop()) return std::nullopt;
      changed_.wait_for(wait, kStopPoll);
    }
  }

  // A piece's block may be read into again.
  void Recycle(const TPiece& Piece) {
    if (!Piece.Data) return;
    {
      const std::lock_guard guard(lock_);
      free_.push_back(Piece.Data);
    }
    changed_.notify_all();
  }

 private:
  // A read of the volume for a piece whose block and place in the order are given already.
  struct TVolumeJob {
    uint64_t Order;
    uint64_t Offset;
    TPiece Piece;
  };

  void Plan() {
    const TVolumeReader volume(byVolume_ ? drvName_ : String());
    for (size_t f = 0; f < files_.size(); ++f) {
      const String path = drvName_ + files_[f].Path;
      const OwnedHandle file(CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                         FILE_FLAG_NO_BUFFERING | FILE_FLAG_SEQUENTIAL_SCAN, nullptr));
      LARGE_INTEGER size{};
      if (!file.Valid() || !GetFileSizeEx(file.Get(), &size)) {
        if (!Put(NextOrder(), {f, nullptr, 0, true, 0, GetLastError()})) return;
        continue;
      }
      const auto fileBytes = static_cast<uint64_t>(size.QuadPart);
      const auto ranges = volume.Ranges(file.Get(), fileBytes);
      if (!(ranges ? QueueRanges(f, fileBytes, *ranges) : ReadThrough(f, fileBytes, file.Get()))) return;
    }
  }

  // The file's bytes where the volume holds them, queued for the volume's readers. False once the
  // reader is to end.
  bool QueueRanges(size_t File, uint64_t FileBytes, const std::vector<TRange>& Ranges) {
    uint64_t done = 0;
    for (const TRange& range : Ranges) {
      for (uint64_t at = 0; at < range.Bytes;) {
        uint8_t* block = TakeBlock();
        if (!block) return false;
        const auto bytes = static_cast<DWORD>(std::min<uint64_t>(range.Bytes - at, kBlockBytes));
        done += bytes;
        const TVolumeJob job{NextOrder(), range.Offset + at, {File, block, bytes, done == FileBytes, FileBytes}};
        at += bytes;
        {
          const std::lock_guard guard(lock_);
          if (ended_) return false;
          jobs_.push_back(job);
        }
        changed_.notify_all();
      }
    }
    return true;
  }

  // One of the volume's readers: each with a handle of its own, so both read at once.
  void ReadVolume() {
    const TVolumeReader volume(byVolume_ ? drvName_ : String());
    for (;;) {
      TVolumeJob job;
      {
        std::unique_lock wait(lock_);
        changed_.wait(wait, [&] { return ended_ || !jobs_.empty(); });
        if (ended_) return;
        job = jobs_.front();
        jobs_.pop_front();
      }
      if (!volume.Read(job.Offset, job.Piece.Data, job.Piece.Bytes)) {
        job.Piece.Bytes = 0;
        job.Piece.Error = GetLastError();
        job.Piece.Last = true;
      }
      if (!Put(job.Order, job.Piece)) return;
    }
  }

  // The file's bytes through the file system's driver.
  bool ReadThrough(size_t File, uint64_t FileBytes, HANDLE Handle) {
    uint64_t done = 0;
    for (bool last = false; !last;) {
      uint8_t* block = TakeBlock();
      if (!block) return false;
      const uint64_t order = NextOrder();
      DWORD got = 0;
      TPiece piece{File, block, 0, false, FileBytes};
      if (!ReadFile(Handle, block, kBlockBytes, &got, nullptr)) {
        piece.Error = GetLastError();
        piece.Last = true;
      } else {
        done += got;
        piece.Bytes = got;
        piece.Last = got == 0 || done >= FileBytes;
      }
      last = piece.Last;
      if (!Put(order, piece)) return false;
    }
    return true;
  }

  // Blocks are taken in the pieces' order, so a piece awaited never waits for a block held by one
  // that comes after it.
  uint8_t* TakeBlock() {
    std::unique_lock wait(lock_);
    changed_.wait(wait, [&] { return ended_ || !free_.empty(); });
    if (ended_) return nullptr;
    uint8_t* block = free_.front();
    free_.pop_front();
    return block;
  }

  uint64_t NextOrder() { return planned_++; }  // the planner's alone

  bool Put(uint64_t Order, const TPiece& Piece) {
    {
      const std::lock_guard guard(lock_);
      if (ended_) return false;
      filled_.emplace(Order, Piece);
    }
    changed_.notify_all();
    return true;
  }

  const String drvName_;
  const std::vector<TStickFile>& files_;
  const bool byVolume_;
  std::vector<std::unique_ptr<uint8_t, TFreeBlock>> blocks_;
  std::mutex lock_;
  std::condition_variable changed_;
  std::deque<uint8_t*> free_;
  std::deque<TVolumeJob> jobs_;
  std::map<uint64_t, TPiece> filled_;  // by their place in the order
  uint64_t planned_ = 0, taken_ = 0;
  bool ended_ = false;
  std::thread workers_[2];
  std::thread planner_;
};

// Why a read-back did not end in a match.
struct TProblem {
  String Text;
  bool StickAtFault = false;  // the stick returned something other than the image
};

// Compares the bytes the library delivers, item after item, with the pieces the reader read of the
// same files. The first problem ends it.
class TComparer {
 public:
  TComparer(const String& DrvName, const std::vector<TStickFile>& Files, TStickReader& Reader, TStepReport& Report)
      : drvName_(DrvName), files_(Files), reader_(Reader), report_(Report) {}
  ~TComparer() {
    if (piece_) reader_.Recycle(*piece_);
  }
  TComparer(const TComparer&) = delete;
  TComparer& operator=(const TComparer&) = delete;

  // The library starts on the item: the file before it is finished first.
  bool Begin(uint32_t Index) {
    if (current_ && !Finish()) return false;
    if (next_ >= files_.size() || files_[next_].Index != Index)
      return Note(rtl::Translated("read_back",
                                  "the library delivered the image's items in an order the read-back did not expect"),
                  false);
    current_ = next_++;
    fileDone_ = 0;
    if (!NextPiece()) return false;
    const TStickFile& file = files_[*current_];
    if (piece_->FileBytes != file.Bytes)
      return Note(rtl::WithArgs(piece_->FileBytes < file.Bytes
                                    ? rtl::Translated("read_back", "%1 on %2 is shorter than the image's: it holds %3 of the image's %4")
                                    : rtl::Translated("read_back", "%1 on %2 is longer than the image's: it holds %3, the image's %4"),
                                {file.Path, drvName_, rtl::SizeText(piece_->FileBytes), rtl::SizeText(file.Bytes)}),
                  true);
    return true;
  }

  bool Compare(const uint8_t* Data, size_t Size) {
    if (!current_) return Note(rtl::Translated("read_back", "the library delivered bytes outside any item"), false);
    if (report_.StopAsked()) return Stop();
    while (Size > 0) {
      if (pos_ == piece_->Bytes) {
        if (piece_->Last) return Differs();  // the stick's file ended before its size
        if (!NextPiece()) return false;
        continue;
      }
      const size_t n = std::min<size_t>(Size, piece_->Bytes - pos_);
      const uint8_t* stick = piece_->Data + pos_;
      if (std::memcmp(stick, Data, n) != 0) {
        size_t at = 0;
        while (stick[at] == Data[at]) ++at;
        fileDone_ += at;
        return Differs();
      }
      pos_ += n;
      Data += n;
      Size -= n;
      fileDone_ += n;
      done_ += n;
    }
    report_.Done(done_);
    return true;
  }

  // After the library's last item: every file was delivered and matched.
  bool End() {
    if (current_ && !Finish()) return false;
    if (compared_ != files_.size())
      return Note(rtl::Translated("read_back", "the library did not deliver every item of the image"), false);
    return true;
  }

  bool Stop() {
    stopped_ = true;
    return false;
  }
  bool Note(const String& Text, bool StickAtFault) {
    if (!problem_) problem_ = TProblem{Text, StickAtFault};
    return false;
  }
  bool Stopped() const { return stopped_; }
  const std::optional<TProblem>& Problem() const { return problem_; }
  size_t Compared() const { return compared_; }

 private:
  bool NextPiece() {
    if (piece_) reader_.Recycle(*piece_);
    piece_ = reader_.Next([&] { return report_.StopAsked(); });
    pos_ = 0;
    if (!piece_) return Stop();
    if (piece_->Error != ERROR_SUCCESS)
      return Note(rtl::WithArgs(rtl::Translated("read_back", "%1 cannot be read from %2: %3"),
                                {files_[*current_].Path, drvName_, rtl::SysErrorMessage(piece_->Error)}),
                  true);
    return true;
  }

  // The current file's end: the library delivered it whole, and the stick holds nothing more.
  bool Finish() {
    const TStickFile& file = files_[*current_];
    if (fileDone_ != file.Bytes)
      return Note(rtl::WithArgs(rtl::Translated("read_back",
                                                "the image's file %1 could not be read whole again (%2 of %3)"),
                                {file.Path, rtl::SizeText(fileDone_), rtl::SizeText(file.Bytes)}),
                  false);
    while (pos_ < piece_->Bytes || !piece_->Last) {
      if (pos_ < piece_->Bytes) return Differs();
      if (!NextPiece()) return false;
    }
    reader_.Recycle(*piece_);
    piece_.reset();
    current_.reset();
    ++compared_;
    return true;
  }

  bool Differs() {
    return Note(rtl::WithArgs(rtl::Translated("read_back", "%1 on %2 differs from the image at byte %3 of %4"),
                              {files_[*current_].Path, drvName_, rtl::IntToStr(fileDone_), rtl::IntToStr(files_[*current_].Bytes)}),
                true);
  }

  const String drvName_;
  const std::vector<TStickFile>& files_;
  TStickReader& reader_;
  TStepReport& report_;
  std::optional<size_t> current_;  // the file being compared
  size_t next_ = 0, compared_ = 0;
  std::optional<TPiece> piece_;
  DWORD pos_ = 0;            // in the piece
  uint64_t fileDone_ = 0;    // bytes of the current file that matched
  uint64_t done_ = 0;        // of every file
  bool stopped_ = false;
  std::optional<TProblem> problem_;
};

// The library's stream for one item: every write goes to the comparison.
class TCompareStream : public rtl::TImplements<rtl::TInterfacedObject, ISequentialOutStream> {
 public:
  explicit TCompareStream(TComparer& Comparer) : comparer_(Comparer) {}

  HRESULT Write(const void* data, uint32_t size, uint32_t* processedSize) override {
    if (processedSize) *processedSize = 0;
    try {
      if (!comparer_.Compare(static_cast<const uint8_t*>(data), size)) return E_ABORT;
    } catch (const std::exception& e) {
      comparer_.Note(rtl::FromUtf8(e.what()), false);  // nothing may unwind through the library
      return E_ABORT;
    }
    if (processedSize) *processedSize = size;
    return S_OK;
  }

 private:
  TComparer& comparer_;
};

HRESULT CompareStreamFor(void* Sender, uint32_t Index, ISequentialOutStream** OutStream) {
  auto* comparer = static_cast<TComparer*>(Sender);
  try {
    if (!comparer->Begin(Index)) return E_ABORT;
    auto* stream = new TCompareStream(*comparer);
    stream->AddRef();  // the library's reference
    *OutStream = stream;
    return S_OK;
  } catch (const std::exception& e) {
    comparer->Note(rtl::FromUtf8(e.what()), false);
    return E_ABORT;
  }
}

// A stop is seen while the library reads the image, too.
HRESULT StopReceiver(void* Sender, bool, int64_t) {
  return static_cast<TStepReport*>(Sender)->StopAsked() ? E_ABORT : S_OK;
}

// The volume taken from the system for a moment: locked, its file system dismounted and the
// device's cache dropped. The handle's end unlocks it; the next file call mounts it afresh.
// Empty, or why it could not be done.
String DropSystemCaches(const String& DrvName) {
  const String device = u"\\\\.\\" + DrvName;
  const OwnedHandle volume(CreateFileW(device.c_str(), GENERIC_READ | GENERIC_WRITE,
                                       FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr));
  DWORD returned = 0;
  if (!volume.Valid())
    return rtl::WithArgs(rtl::Translated("read_back", "USB Drive %1 cannot be opened: %2"),
                         {DrvName, rtl::SysErrorMessage(GetLastError())});
  if (!DeviceIoControl(volume.Get(), FSCTL_LOCK_VOLUME, nullptr, 0, nullptr, 0, &returned, nullptr))
    return rtl::WithArgs(rtl::Translated("read_back",
                                         "USB Drive %1 is in use by another program, so it cannot be read back past "
                                         "the system's cache: %2. Close what uses it and make the drive again."),
                         {DrvName, rtl::SysErrorMessage(GetLastError())});
  if (!DeviceIoControl(volume.Get(), FSCTL_DISMOUNT_VOLUME, nullptr, 0, nullptr, 0, &returned, nullptr))
    return rtl::WithArgs(rtl::Translated("read_back", "the system's cache of USB Drive %1 cannot be dropped: %2"),
                         {DrvName, rtl::SysErrorMessage(GetLastError())});
  return String();
}

struct TOutcome {
  enum { Matched, Stopped, Failed } Kind = Failed;
  String Cause;
  size_t Files = 0;
};

TOutcome Verify(const String& DrvName, sevenzip::I7zInArchive& Image, const std::vector<TStickFile>& Files,
                TStepReport& Report, TReadBackPath Path) {
  TOutcome outcome;
  if (Path == TReadBackPath::Device) {
    outcome.Cause = DropSystemCaches(DrvName);
    if (!outcome.Cause.empty()) return outcome;
  }
  std::vector<uint32_t> items;
  for (const TStickFile& file : Files) items.push_back(file.Index);
  TStickReader reader(DrvName, Files, Path == TReadBackPath::Device);
  TComparer comparer(DrvName, Files, reader, Report);
  String raised;
  Image.AssignProgressCallback(&Report, &StopReceiver);
  try {
    Image.ExtractSelected(items.data(), static_cast<uint32_t>(items.size()), FALSE, &comparer, &CompareStreamFor);
  } catch (const rtl::Exception& e) {
    raised = e.Message();
  } catch (const std::exception& e) {
    raised = rtl::FromUtf8(e.what());
  }
  Image.AssignProgressCallback(nullptr, nullptr);
  if (raised.empty() && !comparer.Stopped() && !comparer.Problem()) comparer.End();
  if (comparer.Stopped() || (!comparer.Problem() && Report.StopAsked())) {
    outcome.Kind = TOutcome::Stopped;
  } else if (const auto& problem = comparer.Problem()) {
    outcome.Cause = problem->StickAtFault
                        ? rtl::WithArgs(rtl::Translated("read_back",
                                                        "%1. The stick does not return what was written to it: it "
                                                        "is failing or counterfeit. Use another stick."),
                                        {problem->Text})
                        : rtl::WithArgs(rtl::Translated("read_back", "the image cannot be compared with the stick: %1"),
                                        {problem->Text});
  } else if (!raised.empty()) {
    outcome.Cause = rtl::WithArgs(
        rtl::Translated("read_back", "the image cannot be read again to compare it with the stick: %1"), {raised});
  } else {
    outcome.Kind = TOutcome::Matched;
    outcome.Files = comparer.Compared();
  }
  return outcome;
}

}  // namespace

bool ReadBackDrive(const String& DrvName, const TInstallImage& Image, TStepReport& Report, TReadBackPath Path) {
  const String step = rtl::WithArgs(rtl::Translated("read_back", "Verifying the files on %1"), {DrvName});
  const std::vector<TStickFile> files = StickFiles(Image.Items);
  uint64_t total = 0;
  for (const TStickFile& file : files) total += file.Bytes;
  Report.Line(rtl::WithArgs(rtl::Translated("read_back", "Verifying USB Drive %1 ..."), {DrvName}));
  Report.Phase(step, total);
  TOutcome outcome;
  Report.RunAside([&] {
    try {
      outcome = Verify(DrvName, *Image.Archive.Get(), files, Report, Path);
    } catch (const rtl::Exception& e) {
      outcome.Cause = e.Message();
    } catch (const std::exception& e) {
      outcome.Cause = rtl::FromUtf8(e.what());
    }
  });
  switch (outcome.Kind) {
    case TOutcome::Matched:
      Report.Line(rtl::WithArgs(
          rtl::Translated("read_back", "Verified: the %1 files (%2 MB) on USB Drive %3 match the image."),
                                {rtl::IntToStr(outcome.Files), rtl::IntToStr((total + (1u << 19)) >> 20), DrvName}));
      // The fresh mount writes records of its own: they reach the stick too before it is called done.
      return Path == TReadBackPath::SystemCache || FlushDrive(DrvName, Report);
    case TOutcome::Stopped:
      return false;  // the command says what a stop means
    default:
      Report.Failed(DrvName, step, outcome.Cause);
      return false;
  }
}
