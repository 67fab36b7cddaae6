// Unit qevfmtdisk: a non-visual component that formats a volume, or checks and repairs its file
// system, through the file-system utility library (fmifs.dll) loaded at run time. Progress and
// text lines reach the caller through two events; the component never touches a window.
#pragma once

#include <cstdint>
#include <functional>

#include "platform/core/ustring.h"
#include "platform/rtl/classes.h"
#include "platform/rtl/sysutils.h"
#include "platform/win/wintypes.h"

namespace qevfmtdisk {

enum TMediaType : uint8_t { mtHardDisk = 0, mtFloppy = 1 };
enum TFileSystem : uint8_t { fsNTFS = 0, fsFAT = 1, fsFAT32 = 2, fsEXFAT = 3 };

using TProgressEvent = std::function<void(int32_t Percent, bool& Cancel)>;
using TInfoEvent = std::function<void(const String& Info, bool& Cancel)>;

// A bad or unusable drive; carries only its message.
class FmtChkException : public rtl::Exception {
 public:
  using rtl::Exception::Exception;
};

class TQevFmtChkDsk;

// The library's callbacks. They report to the component of the operation in progress.
BOOLEAN FormatExCallback(DWORD Command, DWORD SubAction, void* ActionInfo);
BOOLEAN ChkdskCallback(DWORD Command, DWORD SubAction, void* ActionInfo);

class TQevFmtChkDsk : public rtl::TComponent {
 public:
  using rtl::TComponent::TComponent;
  // A component that goes away is no longer the one the callbacks report to.
  ~TQevFmtChkDsk() override;

  // True when the library is loaded and offers Chkdsk.
  bool LoadFmifs();
  // True when the library reported a successful format. Raises FmtChkException for a bad drive.
  bool FormatDisk(const String& DrvRoot, TMediaType MediaType, TFileSystem FileSystem,
                  const String& DiskLabel, bool QuickFormat, int32_t ClusterSize);
  // True when the check finished successfully or its output reported a problem (FileSysProblem).
  bool CheckDisk(const String& DrvRoot, bool CorrectErrors, bool Verbose, bool CheckOnlyIfDirty,
                 bool ScanDrive);

  const TProgressEvent& onProgressEvent() const { return fProgressEvent; }
  void SetOnProgressEvent(TProgressEvent handler) { fProgressEvent = std::move(handler); }
  const TInfoEvent& onInfoEvent() const { return fInfoEvent; }
  void SetOnInfoEvent(TInfoEvent handler) { fInfoEvent = std::move(handler); }

  bool FileSysProblem() const { return fFileSysProblem; }
  bool FreeSpaceAlloc() const { return fFreeSpaceAlloc; }
  const String& FirstErrorLine() const { return fFirstErrorLine; }

 private:
  friend BOOLEAN FormatExCallback(DWORD, DWORD, void*);
  friend BOOLEAN ChkdskCallback(DWORD, DWORD, void*);

  // Run the bound handler, if any, and answer its Cancel flag.
  bool DoProgressEvent(int32_t Percent);
  bool DoInfoEvent(const String& Info);
  // Fires the one event a library command yielded; TRUE unless its handler asked to cancel.
  BOOLEAN Deliver(int32_t Percent, const String& Line);
  // Reports the volume line; raises for a bad root, an unreadable volume or (when asked) a
  // volume that cannot be opened exclusively.
  bool ReadVolumeInfo(const String& DrvRoot, bool TestInUse, String& FSName);

  TProgressEvent fProgressEvent;
  TInfoEvent fInfoEvent;
  bool fDoneOK = false;
  bool fFileSysProblem = false;
  bool fFreeSpaceAlloc = false;
  String fFirstErrorLine;
};

}  // namespace qevfmtdisk
