// FormatEx and Chkdsk: the file-system utility library's two calls, done with Linux's tools.
#include <exception>

#include "platform/fmifs/fmifs_abi.h"
#include "platform/fmifs/operations.h"

// C linkage keeps the plain names "FormatEx" and "Chkdsk" that a caller looks up, and default
// visibility exports them even in a build that hides symbols.
#define FMIFS_EXPORT extern "C" __attribute__((visibility("default")))

FMIFS_EXPORT void FormatEx(LPCWSTR DriveRoot, DWORD MediaFlag, LPCWSTR FileSystem, LPCWSTR Label, BOOL QuickFormat,
                           DWORD ClusterSize, PFMIFSCALLBACK Callback) {
  // The callback is the one way to report an outcome, so without it nothing is formatted.
  if (!Callback) return;
  fmifs::FormatRequest request;
  // A null text becomes an empty one, since a string cannot be built from a null pointer.
  request.Root = DriveRoot ? DriveRoot : u"";
  request.MediaFlag = MediaFlag;
  request.FileSystem = FileSystem ? FileSystem : u"";
  request.Label = Label ? Label : u"";
  request.Quick = QuickFormat != 0;
  request.ClusterSize = ClusterSize;
  fmifs::Format(request, Callback);
}

FMIFS_EXPORT void Chkdsk(LPCWSTR DriveRoot, LPCWSTR FileSystem, BOOL CorrectErrors, BOOL Verbose,
                         BOOL CheckOnlyIfDirty, BOOL ScanDrive, void*, void*, PFMIFSCALLBACK Callback) {
  if (!Callback) return;
  fmifs::CheckRequest request;
  request.Root = DriveRoot ? DriveRoot : u"";
  request.FileSystem = FileSystem ? FileSystem : u"";
  // True may arrive as -1, so flags are compared with 0, not with 1.
  request.Fix = CorrectErrors != 0;
  request.Verbose = Verbose != 0;
  request.OnlyIfDirty = CheckOnlyIfDirty != 0;
  request.Scan = ScanDrive != 0;
  fmifs::Check(request, Callback);
}
