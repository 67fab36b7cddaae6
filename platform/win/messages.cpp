#include "platform/win/messages.h"

#include <string.h>

#include <optional>

namespace {

// The texts are string literals that last as long as the program, so Find can hand out the pointer
// without a copy.
struct Entry {
  DWORD code;
  const char16_t* text;
};

// Windows error codes: those the platform sets, and those COM results of facility 7 carry.
constexpr Entry kWin32[] = {
    {ERROR_SUCCESS, u"The operation completed successfully."},
    {ERROR_INVALID_FUNCTION, u"Incorrect function."},
    {ERROR_FILE_NOT_FOUND, u"The system cannot find the file specified."},
    {ERROR_PATH_NOT_FOUND, u"The system cannot find the path specified."},
    {ERROR_TOO_MANY_OPEN_FILES, u"The system cannot open the file."},
    {ERROR_ACCESS_DENIED, u"Access is denied."},
    {ERROR_INVALID_HANDLE, u"The handle is invalid."},
    {ERROR_NOT_ENOUGH_MEMORY, u"Not enough memory resources are available to process this command."},
    {14, u"Not enough memory resources are available to complete this operation."},
    {ERROR_INVALID_DRIVE, u"The system cannot find the drive specified."},
    {ERROR_WRITE_PROTECT, u"The media is write protected."},
    {ERROR_DRIVE_LOCKED, u"The disk is in use or locked by another process."},
    {ERROR_NOT_READY, u"The device is not ready."},
    {ERROR_GEN_FAILURE, u"A device attached to the system is not functioning."},
    {ERROR_SHARING_VIOLATION, u"The process cannot access the file because it is being used by another process."},
    {ERROR_HANDLE_EOF, u"Reached the end of the file."},
    {ERROR_NOT_SUPPORTED, u"The request is not supported."},
    {ERROR_FILE_EXISTS, u"The file exists."},
    {ERROR_INVALID_PARAMETER, u"The parameter is incorrect."},
    {ERROR_BROKEN_PIPE, u"The pipe has been ended."},
    {ERROR_DISK_FULL, u"There is not enough space on the disk."},
    {ERROR_INSUFFICIENT_BUFFER, u"The data area passed to a system call is too small."},
    {ERROR_MOD_NOT_FOUND, u"The specified module could not be found."},
    {ERROR_PROC_NOT_FOUND, u"The specified procedure could not be found."},
    {131, u"An attempt was made to move the file pointer before the beginning of the file."},
    {ERROR_DIR_NOT_EMPTY, u"The directory is not empty."},
    {ERROR_NOT_LOCKED, u"The segment is already unlocked."},
    {ERROR_BUSY, u"The requested resource is in use."},
    {ERROR_ALREADY_EXISTS, u"Cannot create a file when that file already exists."},
    {ERROR_FILENAME_EXCED_RANGE, u"The filename or extension is too long."},
    {ERROR_NO_DATA, u"The pipe is being closed."},
    {ERROR_MORE_DATA, u"More data is available."},
    {WAIT_TIMEOUT_ERROR, u"The wait operation timed out."},
    {ERROR_UNRECOGNIZED_VOLUME, u"The volume does not contain a recognized file system."},
    {ERROR_NO_UNICODE_TRANSLATION, u"No mapping for the Unicode character exists in the target multi-byte code page."},
    {ERROR_IO_DEVICE, u"The request could not be performed because of an I/O device error."},
    {ERROR_PRIVILEGE_NOT_HELD, u"A required privilege is not held by the client."},
    {ERROR_DISK_CORRUPT, u"The disk structure is corrupted and unreadable."},
};

// COM results of their own (facility 7 ones are looked up as Windows errors).
constexpr Entry kCom[] = {
    {0x80004001u, u"Not implemented."},
    {0x80004002u, u"No such interface supported."},
    {0x80004003u, u"Invalid pointer."},
    {0x80004004u, u"Operation aborted."},
    {0x80004005u, u"Unspecified error."},
    {0x8000FFFFu, u"Catastrophic failure."},
    {0x80030001u, u"Unable to perform requested operation."},
    {0x80040111u, u"ClassFactory cannot supply requested class."},
};

constexpr DWORD kFacilityWin32 = 0x80070000u;
constexpr DWORD kFacilityErrno = 0x88000000u;  // the codec library's failed system calls

// N comes from the array's type, so tables of different length share this search. Null means the
// code has no entry.
template <size_t N>
const char16_t* Find(const Entry (&table)[N], DWORD code) {
  for (const auto& e : table)
    if (e.code == code) return e.text;
  return nullptr;
}

// The system's own words for an errno value, language-neutral.
std::optional<String> ErrnoText(DWORD err) {
  // Zero is no failure, and the upper bound keeps the cast to int positive.
  if (err == 0 || err > 0xFFFF) return std::nullopt;
  // Answers null for an unknown number, where strerror would make up a text; the caller then gets
  // no value.
  const char* text = strerrordesc_np(static_cast<int>(err));
  if (!text) return std::nullopt;
  return rtl::FromUtf8(text) + u".";
}

std::optional<String> Lookup(DWORD code) {
  // A code with the top bit set is a COM result, whatever its other bits, and must not be taken
  // for the platform's errno family. ERROR_ERRNO_BASE | 40 leaves 40, which is ELOOP on Linux.
  if ((code & ERROR_ERRNO_BASE) && !(code & 0x80000000u)) return ErrnoText(code & ~ERROR_ERRNO_BASE);
  // 0x8800001C leaves 0x1C, that is 28 or ENOSPC on Linux: "No space left on device."
  if ((code & 0xFFFF0000u) == kFacilityErrno) return ErrnoText(code & 0xFFFFu);
  // 0x80070005 becomes 5 and finds "Access is denied." in the first table.
  if ((code & 0xFFFF0000u) == kFacilityWin32) code &= 0xFFFFu;
  if (const char16_t* text = Find(kWin32, code)) return String(text);
  if (const char16_t* text = Find(kCom, code)) return String(text);
  return std::nullopt;
}

}  // namespace

DWORD FormatMessageW(DWORD flags, LPCVOID, DWORD messageId, DWORD languageId, LPWSTR buffer, DWORD size,
                     va_list*) {
  constexpr DWORD kKnown = FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS |
                           FORMAT_MESSAGE_ARGUMENT_ARRAY | FORMAT_MESSAGE_MAX_WIDTH_MASK;
  // Flags outside the known set are refused, not ignored. With FORMAT_MESSAGE_ALLOCATE_BUFFER, for
  // one, buffer is the address of a pointer, and text copied there would overwrite it. FailWith's
  // FALSE doubles as the 0 characters that mean failure.
  if (!(flags & FORMAT_MESSAGE_FROM_SYSTEM) || (flags & ~kKnown) || languageId != 0 || !buffer)
    return win::FailWith(ERROR_INVALID_PARAMETER);
  auto text = Lookup(messageId);
  if (!text) return win::FailWith(ERROR_MR_MID_NOT_FOUND);
  // A width limit of any kind drops the line end, as on Windows.
  if (!(flags & FORMAT_MESSAGE_MAX_WIDTH_MASK)) *text += u"\r\n";
  // Size counts UTF-16 units and must leave room for the terminating zero. "Access is denied." has
  // 17, the line end makes 19, so a size of 20 fits and 19 does not. Nothing is written to the
  // buffer when it is too small.
  if (text->size() + 1 > size) return win::FailWith(ERROR_INSUFFICIENT_BUFFER);
  text->copy(buffer, text->size());
  // copy() adds no terminator of its own.
  buffer[text->size()] = 0;
  return static_cast<DWORD>(text->size());
}
