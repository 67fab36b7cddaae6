// Files extracted into a folder go through the gathering writer: onto a stick under ntfs-3g, as
// the copy writes them, every file arrives whole wherever its end falls against the writer's
// chunks, a stop inside a large file keeps what was handed over, and a file exactly the size of
// the free space still fits.
#include <gtest/gtest.h>
#include <sys/statvfs.h>

#include <filesystem>
#include <string>
#include <vector>

#include "sevenzip/file_writer.h"
#include "sevenzip/sevenzip.h"
#include "tests/sevenzip/support.h"
#include "tests/support/loop_volume.h"

using sevenzip::T7zFileWriter;
using ztest7z::MessageOf;
using ztest7z::U;

namespace {

constexpr uint64_t kChunk = T7zFileWriter::kChunk;

rtl::ComPtr<sevenzip::I7zInArchive> OpenImage(const std::string& image) {
  auto archive = sevenzip::NewInArchive(sevenzip::CLSID_CFormatUdf, u"7z.dll");
  archive->OpenArchiveFile(U(image));
  return archive;
}

TEST(ChunkedWrites, EveryFileArrivesWholeWhereverItsEndFalls) {
  ztest::TempDir dir("zorvane-7z");
  const struct {
    const char* name;
    uint64_t size;
  } files[] = {
      {"one-byte.bin", 1},
      {"a-piece-short.bin", kChunk - 1},
      {"one-chunk.bin", kChunk},
      {"a-byte-past.bin", kChunk + 1},
      {"sources/install.wim", 2 * kChunk + 12345},
  };
  uint32_t seed = 1;
  for (const auto& f : files) ztest7z::WriteRandomFile(dir.Path() + "/src/" + f.name, f.size, seed++);
  ztest7z::WriteText(dir.Path() + "/src/empty.txt", "");
  ztest7z::MakeUdfImage(dir.Path() + "/src", dir.Path() + "/image.iso");
  ztest::LoopVolume volume(64 << 20, "ntfs");
  const std::string stick = volume.Mount();

  OpenImage(dir.Path() + "/image.iso")->ExtractToFolder(U(stick));
  EXPECT_EQ(ztest7z::Digest(stick), ztest7z::Digest(dir.Path() + "/src"));
}

struct StopAfter {
  int64_t bytes;
  int64_t reported = 0;
};

HRESULT StopOnceReported(void* sender, bool total, int64_t value) {
  auto* stop = static_cast<StopAfter*>(sender);
  if (total) return S_OK;
  stop->reported = value;
  return value >= stop->bytes ? E_ABORT : S_OK;
}

TEST(ChunkedWrites, AStopInsideALargeFileKeepsWhatWasHandedOverAndTheNextRunMakesItWhole) {
  ztest::TempDir dir("zorvane-7z");
  const std::string source = dir.Path() + "/src/sources/install.wim";
  ztest7z::WriteRandomFile(source, 5 * kChunk + 777, 7);
  ztest7z::MakeUdfImage(dir.Path() + "/src", dir.Path() + "/image.iso");
  ztest::LoopVolume volume(64 << 20, "ntfs");
  const std::string stick = volume.Mount();

  auto archive = OpenImage(dir.Path() + "/image.iso");
  StopAfter stop{int64_t(2 * kChunk + 1)};
  archive->AssignProgressCallback(&stop, StopOnceReported);
  EXPECT_EQ(MessageOf([&] { archive->ExtractToFolder(U(stick)); }), "Operation aborted");
  ASSERT_GE(stop.reported, stop.bytes);
  // Every byte the library had handed over is in the file, in order; the rest never came.
  const std::string kept = ztest::ReadWhole(stick + "/sources/install.wim");
  const std::string whole = ztest::ReadWhole(source);
  EXPECT_GE(kept.size(), uint64_t(stop.bytes));
  EXPECT_LT(kept.size(), whole.size());
  EXPECT_EQ(kept, whole.substr(0, kept.size()));

  archive->AssignProgressCallback(nullptr, nullptr);
  archive->ExtractToFolder(U(stick));
  EXPECT_EQ(ztest::ReadWhole(stick + "/sources/install.wim"), whole);
}

TEST(ChunkedWrites, AFileOfExactlyTheFreeSpaceFits) {
  ztest::TempDir dir("zorvane-7z");
  ztest::LoopVolume volume(48 << 20, "ntfs");
  const std::string stick = volume.Mount();
  // Made beforehand, so that its record and index entry are not part of the space measured: the
  // extraction replaces it.
  ztest7z::WriteText(stick + "/fills.bin", "");
  struct statvfs vfs {};
  ASSERT_EQ(statvfs(stick.c_str(), &vfs), 0);
  const uint64_t freeBytes = uint64_t(vfs.f_bavail) * vfs.f_frsize;
  ASSERT_GT(freeBytes, 2 * kChunk);
  ztest7z::WriteRandomFile(dir.Path() + "/src/fills.bin", freeBytes, 9);
  ztest7z::MakeUdfImage(dir.Path() + "/src", dir.Path() + "/image.iso");

  OpenImage(dir.Path() + "/image.iso")->ExtractToFolder(U(stick));
  EXPECT_EQ(ztest7z::Digest(stick), ztest7z::Digest(dir.Path() + "/src"));
}

}  // namespace
