// Streams of the run-time library: the abstract stream and the file stream over a system handle.
#pragma once

#include <cstdint>

#include "platform/rtl/classes.h"
#include "platform/rtl/sysutils.h"
#include "platform/win/wintypes.h"

namespace rtl {

enum TSeekOrigin : uint8_t { soBeginning = 0, soCurrent = 1, soEnd = 2 };

// Whether a holder of a stream frees it (soOwned) or only borrows it (soReference).
enum TStreamOwnership : uint8_t { soReference = 0, soOwned = 1 };

class EStreamError : public Exception {
 public:
  using Exception::Exception;
};
// Opening an existing file failed: names the file's full path and the system's reason.
class EFOpenError : public EStreamError {
 public:
  using EStreamError::EStreamError;
};
// Creating a file failed: names the file's full path and the system's reason.
class EFCreateError : public EStreamError {
 public:
  using EStreamError::EStreamError;
};

class TStream : public TObject {
 public:
  // Both answer the number of bytes moved, which is 0 when the transfer failed.
  virtual int32_t Read(void* buffer, int32_t count) = 0;
  virtual int32_t Write(const void* buffer, int32_t count) = 0;
  // Answers the new position, or -1 when the stream could not move.
  virtual int64_t Seek(int64_t offset, TSeekOrigin origin) = 0;

  int64_t Position() { return Seek(0, soCurrent); }
  void SetPosition(int64_t position) { Seek(position, soBeginning); }
  // The size, read without moving the position.
  virtual int64_t Size();
  // Moves the position to the new size and ends the stream there.
  virtual void SetSize(int64_t newSize) = 0;
};

// A stream over a file handle that someone else owns.
class THandleStream : public TStream {
 public:
  explicit THandleStream(HANDLE handle) : FHandle(handle) {}
  HANDLE Handle() const { return FHandle; }

  int32_t Read(void* buffer, int32_t count) override;
  int32_t Write(const void* buffer, int32_t count) override;
  int64_t Seek(int64_t offset, TSeekOrigin origin) override;
  int64_t Size() override;
  // Raises EOSError with the system text when the system refuses to end the file.
  void SetSize(int64_t newSize) override;

 protected:
  HANDLE FHandle;
};

// Open modes: one access mode, or-ed with one sharing mode; fmCreate makes or empties the file.
inline constexpr uint16_t fmOpenRead = 0x0000;
inline constexpr uint16_t fmOpenWrite = 0x0001;
inline constexpr uint16_t fmOpenReadWrite = 0x0002;
inline constexpr uint16_t fmShareExclusive = 0x0010;
inline constexpr uint16_t fmShareDenyWrite = 0x0020;
inline constexpr uint16_t fmShareDenyRead = 0x0030;
inline constexpr uint16_t fmShareDenyNone = 0x0040;
inline constexpr uint16_t fmCreate = 0xFF00;

// A file stream owns its handle and closes the file when it is destroyed.
class TFileStream : public THandleStream {
 public:
  // fmCreate (with a sharing mode in the low byte) creates the file with read and write access,
  // replacing one that exists; other modes open an existing file. Raises EFCreateError or
  // EFOpenError naming the file's full path and the system's reason.
  TFileStream(const String& fileName, uint16_t mode);
  ~TFileStream() override;
  TFileStream(const TFileStream&) = delete;
  TFileStream& operator=(const TFileStream&) = delete;

  const String& FileName() const { return FFileName; }

 private:
  String FFileName;
};

}  // namespace rtl
