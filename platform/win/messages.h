// The system's message table: the text for a Windows error code or a COM result code.
//
// It knows the error codes the platform sets (GetLastError), the result codes the 7-Zip codec
// library answers on Linux, and two errno families: ERROR_ERRNO_BASE | errno from the platform
// and 0x8800xxxx (facility 0x800, errno in the low 16 bits) from the library; those take the
// system's own text for the errno value. Texts end in a full stop and CR LF, as Windows' do.
#pragma once

#include <cstdarg>

#include "platform/core/ustring.h"
#include "platform/win/wintypes.h"

inline constexpr DWORD FORMAT_MESSAGE_IGNORE_INSERTS = 0x00000200;
inline constexpr DWORD FORMAT_MESSAGE_FROM_SYSTEM = 0x00001000;
inline constexpr DWORD FORMAT_MESSAGE_ARGUMENT_ARRAY = 0x00002000;
inline constexpr DWORD FORMAT_MESSAGE_MAX_WIDTH_MASK = 0x000000FF;
inline constexpr DWORD ERROR_MR_MID_NOT_FOUND = 317;

// Only the system table is offered (FORMAT_MESSAGE_FROM_SYSTEM, language 0); our texts have no
// inserts. Answers the characters stored, without the terminating zero, or 0 with the last error
// set: ERROR_MR_MID_NOT_FOUND for an unknown code, ERROR_INSUFFICIENT_BUFFER when it does not fit.
DWORD FormatMessageW(DWORD flags, LPCVOID source, DWORD messageId, DWORD languageId, LPWSTR buffer,
                     DWORD size, va_list* arguments);
