// T7zStream, the stream adapter; the write failure both it and T7zFileWriter raise; and the kept
// error that carries callback errors past the library.
#include <algorithm>
#include <limits>

#include "platform/rtl/translation.h"
#include "platform/win/messages.h"
#include "sevenzip/file_writer.h"
#include "sevenzip/sevenzip.h"

namespace sevenzip {
namespace {

// A read the system failed: name the file when it is one, with the system's reason.
std::exception_ptr ReadFailure(rtl::TStream* stream, DWORD error) {
  if (auto* file = dynamic_cast<rtl::TFileStream*>(stream))
    return std::make_exception_ptr(rtl::EStreamError(rtl::WithArgs(rtl::Translated("sevenzip", "Cannot read file \"%1\". %2"),
        {rtl::ExpandFileName(file->FileName()), rtl::SysErrorMessage(error)})));
  return std::make_exception_ptr(rtl::EStreamError(u"Stream read error. " + rtl::SysErrorMessage(error)));
}

// The stream's calls take at most a signed 32-bit count.
int32_t Chunk(uint32_t size) {
  // A request of 0xFFFFFFFF bytes becomes 2147483647, where a plain cast would give -1. The caller
  // learns from the processed count that less was moved.
  return static_cast<int32_t>(std::min<uint32_t>(size, std::numeric_limits<int32_t>::max()));
}

}  // namespace

std::exception_ptr WriteFailure(rtl::TStream* stream) {
  // Taken before anything else, because the cast, the path expansion and the message building may
  // change the thread's last error. For the same reason callers must call this straight after the
  // failed write, on the same thread.
  const DWORD error = GetLastError();
  if (auto* file = dynamic_cast<rtl::TFileStream*>(stream))
    return std::make_exception_ptr(rtl::EStreamError(rtl::WithArgs(rtl::Translated("sevenzip", "Cannot write file \"%1\". %2"),
        {rtl::ExpandFileName(file->FileName()), rtl::SysErrorMessage(error)})));
  return std::make_exception_ptr(rtl::EStreamError(u"Stream write error"));
}

void TKeptError::Keep(std::exception_ptr error) {
  std::lock_guard guard(FLock);
  if (!FError) FError = std::move(error);
}

std::exception_ptr TKeptError::Take() {
  std::lock_guard guard(FLock);
  // Emptying the slot under the same lock means an error is handed out once: a second Take answers
  // null, and the next Keep is stored again.
  return std::exchange(FError, nullptr);
}

T7zStream::T7zStream(rtl::TStream* Stream, rtl::TStreamOwnership Ownership)
    : FStream(Stream), FOwnership(Ownership) {}

T7zStream::~T7zStream() {
  // A stream that is not owned is left alone here, so it has to outlive this adapter.
  if (FOwnership == rtl::soOwned) delete std::exchange(FStream, nullptr);
}

void* T7zStream::GetInterface(REFIID iid) {
  // The two sequential interfaces are bases of IInStream and IOutStream, not entries in the
  // class's own interface list, so they are matched here. Casting through the derived interface
  // picks the right base pointer; other ids go to TImplements.
  if (iid == ISequentialInStream::kIID) return static_cast<ISequentialInStream*>(static_cast<IInStream*>(this));
  if (iid == ISequentialOutStream::kIID) return static_cast<ISequentialOutStream*>(static_cast<IOutStream*>(this));
  return TImplements::GetInterface(iid);
}

HRESULT T7zStream::Read(void* data, uint32_t size, uint32_t* processedSize) {
  try {
    // A short read is the end of the file unless the system says otherwise.
    SetLastError(ERROR_SUCCESS);
    const int32_t n = FStream->Read(data, Chunk(size));
    // Compared with the clamped count, so a full read of a clamped request does not pass for a
    // short one. Asking for 65536 and getting 1000 with no system error answers S_OK and 1000;
    // with an error set, the 1000 is still reported but the answer is E_FAIL.
    const DWORD error = n < Chunk(size) ? GetLastError() : ERROR_SUCCESS;
    if (processedSize) *processedSize = static_cast<uint32_t>(n);
    if (error != ERROR_SUCCESS) {
      FKeptError->Keep(ReadFailure(FStream, error));
      return E_FAIL;
    }
  } catch (...) {
    FKeptError->Keep(std::current_exception());
    if (processedSize) *processedSize = 0;
    return E_FAIL;
  }
  return S_OK;
}

HRESULT T7zStream::Write(const void* data, uint32_t size, uint32_t* processedSize) {
  try {
    const int32_t n = FStream->Write(data, Chunk(size));
    if (processedSize) *processedSize = static_cast<uint32_t>(n);
    // WriteFailure reads the last error, so no other system call belongs between the write and
    // this line. The answer stays S_OK; the kept error is what records the failure.
    if (static_cast<uint32_t>(n) < size) FKeptError->Keep(WriteFailure(FStream));
  } catch (...) {
    FKeptError->Keep(std::current_exception());
    if (processedSize) *processedSize = 0;
    return E_FAIL;
  }
  return S_OK;
}

HRESULT T7zStream::Seek(int64_t offset, uint32_t seekOrigin, uint64_t* newPosition) {
  try {
    // Only the low byte selects the origin, so 0x102 counts as 2.
    FStream->Seek(offset, static_cast<rtl::TSeekOrigin>(seekOrigin & 0xFF));
    // The new position is asked of the stream after the move, which gives an absolute offset
    // whatever the origin was.
    if (newPosition) *newPosition = static_cast<uint64_t>(FStream->Position());
  } catch (...) {
    FKeptError->Keep(std::current_exception());
    return E_FAIL;
  }
  return S_OK;
}

HRESULT T7zStream::SetSize(uint64_t newSize) {
  try {
    FStream->SetSize(static_cast<int64_t>(newSize));
  } catch (...) {
    FKeptError->Keep(std::current_exception());
    return E_FAIL;
  }
  return S_OK;
}

HRESULT T7zStream::GetSize(uint64_t* size) {
  try {
    // With a null size the stream is not asked at all and the answer is still S_OK.
    if (size) *size = static_cast<uint64_t>(FStream->Size());
  } catch (...) {
    FKeptError->Keep(std::current_exception());
    return E_FAIL;
  }
  return S_OK;
}

// Write passes its data directly to FStream and this class buffers nothing, so there is nothing to
// push out.
HRESULT T7zStream::Flush() { return S_OK; }

}  // namespace sevenzip
