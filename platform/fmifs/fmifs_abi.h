// The binary interface of the file-system utility library (fmifs.dll, here fmifs.so): its two
// exports, the progress callback they call, the callback's command codes and the media flags.
// Shared by the format component that calls the library and by the library itself; it belongs
// to the library, so the platform includes nothing of the program.
//
// On x86-64 Linux the Windows API calling convention is the platform's normal one, so no
// convention attribute appears. A BOOL argument is -1 (all bits set) for true and 0 for false.
// Text is NUL-terminated UTF-16 (char16_t), except the command-14 output, which is OEM bytes.
#pragma once

#include "platform/win/wintypes.h"

// Command codes the library passes to the callback. Only the low 8 bits are significant.
inline constexpr DWORD FMIFS_PROGRESS = 0;              // data: const int32_t*, percent done
inline constexpr DWORD FMIFS_DONE_WITH_STRUCTURE = 1;   // file-system structure created
inline constexpr DWORD FMIFS_INCOMPATIBLE_MEDIA = 5;    // a media flag the library cannot format for
inline constexpr DWORD FMIFS_INSUFFICIENT_RIGHTS = 6;
inline constexpr DWORD FMIFS_FS_NOT_SUPPORTED = 7;
inline constexpr DWORD FMIFS_VOLUME_IN_USE = 8;
inline constexpr DWORD FMIFS_QUICK_FORMAT_NOT_ALLOWED = 9;
inline constexpr DWORD FMIFS_DONE = 11;                 // data: const BOOLEAN*, non-zero on success
inline constexpr DWORD FMIFS_BAD_LABEL = 12;            // a label the file system cannot hold
inline constexpr DWORD FMIFS_OUTPUT = 14;               // data: const FMIFS_TEXTOUTPUT*
inline constexpr DWORD FMIFS_STRUCTURE_PROGRESS = 15;
inline constexpr DWORD FMIFS_CLUSTER_SIZE_TOO_SMALL = 16;
inline constexpr DWORD FMIFS_SILENT = 25;               // passed over by both callbacks

// Data of FMIFS_OUTPUT: a count that nobody reads, then the text in the OEM code page. The
// pointer takes the platform's width, so on x86-64 it sits at offset 8.
struct FMIFS_TEXTOUTPUT {
  DWORD Lines;
  const char* Output;
};
static_assert(sizeof(void*) != 8 || sizeof(FMIFS_TEXTOUTPUT) == 16, "FMIFS_TEXTOUTPUT layout");

// Media flags of FormatEx.
inline constexpr DWORD FMIFS_MEDIA_HARDDISK = 0x0C;
inline constexpr DWORD FMIFS_MEDIA_FLOPPY = 0x08;

// The callback: command, a value passed with every command (unused), the command's data.
// Returns TRUE (1) to go on, FALSE (0) to ask the library to stop.
using PFMIFSCALLBACK = BOOLEAN (*)(DWORD Command, DWORD SubAction, void* ActionInfo);

// FormatEx(root, media flag, file-system name, label, quick format, cluster size, callback).
// No result: the outcome arrives through FMIFS_DONE before the call returns.
using PFORMATEX = void (*)(LPCWSTR DriveRoot, DWORD MediaFlag, LPCWSTR FileSystem, LPCWSTR Label,
                           BOOL QuickFormat, DWORD ClusterSize, PFMIFSCALLBACK Callback);

// Chkdsk(root, file-system name, correct errors, verbose, check only if dirty, scan drive,
// two unused pointers, callback). No result: the outcome arrives through FMIFS_DONE.
using PCHKDSK = void (*)(LPCWSTR DriveRoot, LPCWSTR FileSystem, BOOL CorrectErrors, BOOL Verbose,
                         BOOL CheckOnlyIfDirty, BOOL ScanDrive, void* Unused1, void* Unused2,
                         PFMIFSCALLBACK Callback);

// The export names, and the declarations the library defines them by.
inline constexpr const char* FMIFS_FORMATEX_NAME = "FormatEx";
inline constexpr const char* FMIFS_CHKDSK_NAME = "Chkdsk";

extern "C" {
void FormatEx(LPCWSTR DriveRoot, DWORD MediaFlag, LPCWSTR FileSystem, LPCWSTR Label,
              BOOL QuickFormat, DWORD ClusterSize, PFMIFSCALLBACK Callback);
void Chkdsk(LPCWSTR DriveRoot, LPCWSTR FileSystem, BOOL CorrectErrors, BOOL Verbose,
            BOOL CheckOnlyIfDirty, BOOL ScanDrive, void* Unused1, void* Unused2,
            PFMIFSCALLBACK Callback);
}
