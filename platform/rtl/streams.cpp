/*
 * Carries a stream's reads, writes and moves out on a system file handle. A failed transfer shows
 * as a count of 0 and a failed move as -1, while failing to open a file or to set its size throws
 * with the system's text. The file stream adds only the opening and closing; in between it works
 * through the handle stream's methods.
 */
#include "platform/rtl/streams.h"

#include "platform/win/files.h"
#include "platform/win/messages.h"

namespace rtl {

int64_t TStream::Size() {
  // Measuring moves the position to the end, so it is noted first and put back last.
  const int64_t position = Seek(0, soCurrent);
  const int64_t size = Seek(0, soEnd);
  Seek(position, soBeginning);
  return size;
}

int32_t THandleStream::Read(void* buffer, int32_t count) {
  DWORD done = 0;
  // The count is tested before the cast: -1 as a DWORD would ask for 4294967295 bytes.
  if (count <= 0 || !ReadFile(FHandle, buffer, static_cast<DWORD>(count), &done, nullptr)) return 0;
  return static_cast<int32_t>(done);
}

int32_t THandleStream::Write(const void* buffer, int32_t count) {
  DWORD done = 0;
  if (count <= 0 || !WriteFile(FHandle, buffer, static_cast<DWORD>(count), &done, nullptr)) return 0;
  return static_cast<int32_t>(done);
}

int64_t THandleStream::Seek(int64_t offset, TSeekOrigin origin) {
  LARGE_INTEGER distance, position;
  distance.QuadPart = offset;
  // The origin passes straight through because its values 0, 1 and 2 equal FILE_BEGIN,
  // FILE_CURRENT and FILE_END.
  if (!SetFilePointerEx(FHandle, distance, &position, origin)) return -1;
  return position.QuadPart;
}

int64_t THandleStream::Size() {
  LARGE_INTEGER size;
  return GetFileSizeEx(FHandle, &size) ? size.QuadPart : -1;
}

void THandleStream::SetSize(int64_t newSize) {
  Seek(newSize, soBeginning);
  if (!SetEndOfFile(FHandle)) {
    // Read at once, since the calls that build the message may overwrite the thread's last error.
    const DWORD error = GetLastError();
    throw EOSError(Format(u"System Error.  Code: %s.\r\n%s",
                          {IntToStr(error), SysErrorMessage(error)}),
                   error);
  }
}

namespace {

constexpr DWORD kAccess[] = {GENERIC_READ, GENERIC_WRITE, GENERIC_READ | GENERIC_WRITE};
constexpr DWORD kShare[] = {
    FILE_SHARE_READ | FILE_SHARE_WRITE,  // 0x00: compatibility mode, nothing denied
    0,                                   // fmShareExclusive
    FILE_SHARE_READ,                     // fmShareDenyWrite
    FILE_SHARE_WRITE,                    // fmShareDenyRead
    FILE_SHARE_READ | FILE_SHARE_WRITE,  // fmShareDenyNone
};

DWORD ShareOf(uint16_t mode) {
  // The sharing mode sits in bits 4 to 7: 0x0020 gives index 2, which lets others read only. A
  // number past the table, such as 0x50, shares nothing.
  const unsigned index = (mode & 0xF0) >> 4;
  return index < std::size(kShare) ? kShare[index] : 0;
}

}  // namespace

TFileStream::TFileStream(const String& fileName, uint16_t mode)
    : THandleStream(INVALID_HANDLE_VALUE), FFileName(fileName) {
  const bool create = (mode & fmCreate) == fmCreate;
  // Creating ignores the low access bits; otherwise the undefined access value 3 falls back to
  // reading.
  const DWORD access = create ? GENERIC_READ | GENERIC_WRITE : kAccess[(mode & 3) < 3 ? mode & 3 : 0];
  FHandle = CreateFileW(fileName.c_str(), access, ShareOf(mode), nullptr, create ? CREATE_ALWAYS : OPEN_EXISTING,
                        FILE_ATTRIBUTE_NORMAL, nullptr);
  if (FHandle == INVALID_HANDLE_VALUE) {
    // The reason is fetched before the path is expanded, which may itself change the last error.
    // Throwing here skips this class's destructor, and there is no handle to close.
    const String reason = SysErrorMessage(GetLastError());
    const String path = ExpandFileName(fileName);
    if (create) throw EFCreateError(Format(u"Cannot create file \"%s\". %s", {path, reason}));
    throw EFOpenError(Format(u"Cannot open file \"%s\". %s", {path, reason}));
  }
}

TFileStream::~TFileStream() {
  if (FHandle != INVALID_HANDLE_VALUE) CloseHandle(FHandle);
}

}  // namespace rtl
