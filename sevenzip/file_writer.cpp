#include "sevenzip/file_writer.h"

#include <algorithm>
#include <cstring>

namespace sevenzip {

T7zFileWriter::T7zFileWriter(std::unique_ptr<rtl::TFileStream> file) : FFile(std::move(file)) {
  FFilling.reserve(kChunk);
}

T7zFileWriter::~T7zFileWriter() { Finish(); }

HRESULT T7zFileWriter::Write(const void* data, uint32_t size, uint32_t* processedSize) {
  if (processedSize) *processedSize = 0;
  try {
    const char* from = static_cast<const char*>(data);
    uint32_t taken = 0;
    while (taken < size) {
      if (FFailed) return E_FAIL;  // the error that ended the stream is kept already
      const size_t n = std::min<size_t>(size - taken, kChunk - FFilling.size());
      FFilling.insert(FFilling.end(), from + taken, from + taken + n);
      taken += static_cast<uint32_t>(n);
      if (FFilling.size() == kChunk) HandOver();
    }
    if (processedSize) *processedSize = taken;
  } catch (...) {
    FKeptError->Keep(std::current_exception());
    FFailed = true;
    return E_FAIL;
  }
  return S_OK;
}

void T7zFileWriter::HandOver() {
  if (!FWriter.joinable()) FWriter = std::thread([this] { WriterLoop(); });
  {
    std::unique_lock lock(FLock);
    FChanged.wait(lock, [this] { return !FHandedFull; });
    std::swap(FFilling, FHanded);
    FHandedFull = true;
  }
  FChanged.notify_all();
  FFilling.reserve(kChunk);  // the writer's last chunk, emptied: only the first swap brings a bare one
}

void T7zFileWriter::WriterLoop() {
  for (;;) {
    {
      std::unique_lock lock(FLock);
      FChanged.wait(lock, [this] { return FHandedFull || FEnd; });
      if (!FHandedFull) return;
    }
    if (!FFailed) WriteChunk(FHanded);
    {
      std::lock_guard lock(FLock);
      FHanded.clear();
      FHandedFull = false;
    }
    FChanged.notify_all();
  }
}

void T7zFileWriter::WriteChunk(const std::vector<char>& chunk) {
  try {
    const int32_t n = FFile->Write(chunk.data(), static_cast<int32_t>(chunk.size()));
    if (static_cast<size_t>(n) < chunk.size()) {
      // Named here: the system's reason is this thread's last error.
      FKeptError->Keep(WriteFailure(FFile.get()));
      FFailed = true;
    }
  } catch (...) {
    FKeptError->Keep(std::current_exception());
    FFailed = true;
  }
}

void T7zFileWriter::Finish() noexcept {
  if (FWriter.joinable()) {
    {
      std::lock_guard lock(FLock);
      FEnd = true;
    }
    FChanged.notify_all();
    FWriter.join();  // the writer ends once its chunk is written
  }
  if (!FFailed && !FFilling.empty()) WriteChunk(FFilling);
}

}  // namespace sevenzip
