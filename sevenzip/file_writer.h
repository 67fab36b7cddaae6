// The stream a file extracted into a folder is written through.
//
// The library hands a file's data over in pieces of its copy buffer (128 KiB). Written one by
// one, each piece waits for the device (under a FUSE driver a round trip to the driver per piece)
// and the library waits with it. Here the pieces are gathered into chunks of kChunk bytes, and a
// writer thread writes each full chunk while the library extracts the next one. What is left is
// written, and the writer waited for, when the library lets the stream go, so the file is whole
// before the next item begins. A write the file did not take whole is kept as an error naming the
// file, and from then on the stream takes nothing more.
#pragma once

#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "sevenzip/sevenzip.h"

namespace sevenzip {

// The error for a write the stream did not take whole: it names the file when it is one, with the
// system's reason (the calling thread's last error).
std::exception_ptr WriteFailure(rtl::TStream* stream);

class T7zFileWriter : public rtl::TImplements<rtl::TInterfacedObject, ISequentialOutStream, IKeepsErrors> {
 public:
  // Fewer, larger writes gain little beyond this (measured through ntfs-3g: 128 KiB writes 6.4 s
  // for 2 GB, 1 MiB 2.7 s, 4 MiB 2.1 s, 16 MiB 2.2 s).
  static constexpr size_t kChunk = size_t(4) << 20;

  explicit T7zFileWriter(std::unique_ptr<rtl::TFileStream> file);
  ~T7zFileWriter() override;

  void KeepErrorsIn(std::shared_ptr<TKeptError> keeper) override { FKeptError = std::move(keeper); }
  HRESULT Write(const void* data, uint32_t size, uint32_t* processedSize) override;

 private:
  // Hands the full chunk to the writer once it has written the one before.
  void HandOver();
  void WriterLoop();
  // Writes a chunk on the calling thread; a short write or an error is kept and ends the stream.
  void WriteChunk(const std::vector<char>& chunk);
  // Writes what is left and ends the writer; no error leaves here.
  void Finish() noexcept;

  std::unique_ptr<rtl::TFileStream> FFile;
  std::shared_ptr<TKeptError> FKeptError = std::make_shared<TKeptError>();
  std::atomic<bool> FFailed{false};
  std::vector<char> FFilling;  // the library's pieces, until kChunk of them are there

  std::mutex FLock;
  std::condition_variable FChanged;
  std::vector<char> FHanded;  // the writer's chunk while FHandedFull; untouched by others then
  bool FHandedFull = false;
  bool FEnd = false;
  std::thread FWriter;  // started with the file's first full chunk: small files need none
};

}  // namespace sevenzip
