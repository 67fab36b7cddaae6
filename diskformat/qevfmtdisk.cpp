/*
 * Formats and checks drives by calling into fmifs.dll, which reports back through plain callbacks
 * while the call is still running. FormatDisk and CheckDisk load the library on first use, look at
 * the volume, then register themselves as the active component and make one blocking call. The
 * callbacks turn each report into a percentage or a line of text, record the outcome in the
 * component's flags and pass the rest to its event handlers, whose cancel answer goes back to the
 * library. The active component is a single variable shared by the process, so operations must not
 * overlap. Unusable drives raise FmtChkException, other failures return false.
 */
#include "diskformat/qevfmtdisk.h"

#include <string>

#include "platform/fmifs/fmifs_abi.h"
#include "platform/rtl/translation.h"
#include "platform/win/codepage.h"
#include "platform/win/files.h"
#include "platform/win/handles.h"
#include "platform/win/modules.h"
#include "platform/win/version.h"
#include "platform/win/volumes.h"

namespace qevfmtdisk {

// State of the unit, one copy per process.
namespace {

// FmifsLoadTried is separate from the handle so that a failed load is remembered as well and not
// repeated on each call.
HMODULE FmifsHandle = nullptr;
bool FmifsLoadTried = false;
PCHKDSK FmifsChkdsk = nullptr;
PFORMATEX FmifsFormatEx = nullptr;
// The callbacks have no context parameter, so this is how they find their component. It is null
// outside a library call.
TQevFmtChkDsk* ActiveFmtChkDsk = nullptr;

// The library stays loaded for every instance until the program ends.
struct FmifsFinalization {
  // FmifsLoadTried stays true here, so a LoadFmifs call made after this point finds null pointers
  // and returns false instead of loading the library again.
  ~FmifsFinalization() {
    if (FmifsLoadTried && FmifsHandle) FreeLibrary(FmifsHandle);
    FmifsHandle = nullptr;
    FmifsChkdsk = nullptr;
    FmifsFormatEx = nullptr;
  }
} fmifsFinalization;

// Set when the active component is destroyed inside the library call (an event handler may let
// the window go away): the operation then must not touch it again.
bool ActiveFmtChkDskGone = false;

// Names the component the callbacks report to for the length of one library call.
class ActiveOperation {
 public:
  // Clears the flag left by an earlier operation. Operations cannot be nested: a second one would
  // replace the first as the target, and its end would leave none.
  explicit ActiveOperation(TQevFmtChkDsk* component) {
    ActiveFmtChkDsk = component;
    ActiveFmtChkDskGone = false;
  }
  // Runs on exceptions too, so a late callback finds null and not a component that is no longer
  // working.
  ~ActiveOperation() { ActiveFmtChkDsk = nullptr; }
  ActiveOperation(const ActiveOperation&) = delete;
  ActiveOperation& operator=(const ActiveOperation&) = delete;
  // False when the component went away during the call.
  bool Survived() const { return !ActiveFmtChkDskGone; }
};

constexpr DWORD kNameBufferSize = MAX_PATH + 1;
constexpr BOOL kTrueArg = -1;  // a BOOL argument to the library has all bits set for true

// For flags handed to the library; true becomes -1, not the 1 a plain conversion would give.
BOOL AsBool(bool value) { return value ? kTrueArg : FALSE; }

// Looks at the length and the colon only: "E:" and "E:\" pass, "E" and an empty string do not. The
// letter itself is not checked.
bool IsDriveSpecification(const String& root) { return root.size() >= 2 && root[1] == u':'; }

// The root folder of a drive number: the letter whose code is the number plus 64.
String RootOfDriveNumber(uint8_t driveNumber) {
  // For example 5 + 64 = 69, which is "E", giving "E:\".
  String root(1, static_cast<char16_t>(driveNumber + 64));
  root += u":\\";
  return root;
}

// True for a volume that is there but holds no file system Windows recognises.
bool HoldsNoFileSystem(const String& root) {
  // The error code is read only after the call has failed, and directly after it, since another
  // API call could overwrite it.
  WCHAR fileSystemName[kNameBufferSize] = {};
  return !GetVolumeInformationW(root.c_str(), nullptr, 0, nullptr, nullptr, nullptr, fileSystemName,
                                kNameBufferSize) &&
         GetLastError() == ERROR_UNRECOGNIZED_VOLUME;
}

// FreeToCaller is what the calling user may still write, which disk quotas can make smaller than
// the volume's whole free space.
enum class SpaceKind { Total, FreeToCaller };

// A drive's size or free space in bytes, -1 when it cannot be read.
int64_t DriveSpace(const String& root, SpaceKind kind) {
  // Only the first character counts: "E:\DATA" gives 69 - 64 = 5, and the root is rebuilt as
  // "E:\". An empty root gives 0, hence "@:\", which is no drive, so the result is -1.
  const uint8_t driveNumber = root.empty() ? 0 : static_cast<uint8_t>(root[0] - 64);
  ULARGE_INTEGER freeToCaller{};
  ULARGE_INTEGER total{};
  if (!GetDiskFreeSpaceExW(RootOfDriveNumber(driveNumber).c_str(), &freeToCaller, &total, nullptr)) return -1;
  return static_cast<int64_t>(kind == SpaceKind::Total ? total.QuadPart : freeToCaller.QuadPart);
}

// The library's text output: OEM bytes, through the ANSI code page to UTF-16, with blanks and
// control characters cut from both ends.
String ConvertOutput(const void* data) {
  // Missing or blank output yields an empty string, which Deliver does not report.
  const auto* output = static_cast<const FMIFS_TEXTOUTPUT*>(data);
  if (!output || !output->Output) return {};
  const std::string oem(output->Output);
  if (oem.empty()) return {};
  // The OEM to ANSI conversion maps byte for byte here, so a buffer of equal size is enough.
  std::string ansi(oem.size(), '\0');
  OemToCharBuffA(oem.data(), ansi.data(), static_cast<DWORD>(oem.size()));
  // The first call only counts the UTF-16 units, the second fills the buffer. As the length is
  // passed explicitly, no terminator is counted or written.
  const int units = MultiByteToWideChar(CP_ACP, 0, ansi.data(), static_cast<int>(ansi.size()), nullptr, 0);
  String text(static_cast<size_t>(units > 0 ? units : 0), u'\0');
  if (units > 0) MultiByteToWideChar(CP_ACP, 0, ansi.data(), static_cast<int>(ansi.size()), text.data(), units);
  size_t first = 0;
  size_t last = text.size();
  while (first < last && text[first] <= u' ') ++first;
  while (last > first && text[last - 1] <= u' ') --last;
  // "\r\n 10 percent \r\n" comes out as "10 percent"; a line of blanks alone ends with first equal
  // to last and comes out empty.
  return text.substr(first, last - first);
}

// No command yields a percentage and a line at once; a negative percentage is never reported.
constexpr int32_t kNoPercent = -1;

// The done report carries a one-byte BOOLEAN, not a four-byte BOOL; reading it as BOOL would take
// in the bytes beside it.
bool DoneFlag(const void* data) { return *static_cast<const BOOLEAN*>(data) != 0; }

int32_t Percentage(const void* data) { return *static_cast<const int32_t*>(data); }

// The comparison is case-sensitive and matches anywhere in the line.
bool ContainsAny(const String& line, std::initializer_list<const char16_t*> words) {
  for (const char16_t* word : words)
    if (line.find(word) != String::npos) return true;
  return false;
}

}  // namespace

// Handlers run inside the library call and may destroy the component. The flag tells the waiting
// operation to return without touching its members. Destroying an instance that is not active
// leaves the running operation alone.
TQevFmtChkDsk::~TQevFmtChkDsk() {
  if (ActiveFmtChkDsk == this) {
    ActiveFmtChkDsk = nullptr;
    ActiveFmtChkDskGone = true;
  }
}

// The result speaks for Chkdsk only, so FormatDisk tests FmifsFormatEx as well. The outcome of the
// first load attempt holds for the whole process.
bool TQevFmtChkDsk::LoadFmifs() {
  if (FmifsLoadTried) return FmifsChkdsk != nullptr;
  OSVERSIONINFOW version{};
  version.dwOSVersionInfoSize = sizeof(version);
  // Returning before FmifsLoadTried is set means the version is asked again on the next call.
  if (!GetVersionExW(&version) || version.dwPlatformId != VER_PLATFORM_WIN32_NT) return false;
  FmifsLoadTried = true;
  FmifsHandle = LoadLibraryW(u"fmifs.dll");
  if (!FmifsHandle) return false;
  FmifsChkdsk = reinterpret_cast<PCHKDSK>(GetProcAddress(FmifsHandle, FMIFS_CHKDSK_NAME));
  FmifsFormatEx = reinterpret_cast<PFORMATEX>(GetProcAddress(FmifsHandle, FMIFS_FORMATEX_NAME));
  return FmifsChkdsk != nullptr;
}

// Without a handler nothing can cancel, so the answer is false.
bool TQevFmtChkDsk::DoProgressEvent(int32_t Percent) {
  bool cancel = false;
  if (fProgressEvent) fProgressEvent(Percent, cancel);
  return cancel;
}

bool TQevFmtChkDsk::DoInfoEvent(const String& Info) {
  bool cancel = false;
  if (fInfoEvent) fInfoEvent(Info, cancel);
  return cancel;
}

// Translates the handlers' cancel into the library's convention, where FALSE stops the operation
// and TRUE lets it go on. Zero is a real percentage and is reported.
BOOLEAN TQevFmtChkDsk::Deliver(int32_t Percent, const String& Line) {
  bool cancel = false;
  if (Percent >= 0) cancel = DoProgressEvent(Percent);
  if (!Line.empty()) cancel = DoInfoEvent(Line);
  return cancel ? FALSE : TRUE;
}

// Returns true or throws, never false. FSName is filled and the label line reported before the
// in-use test, so both have happened even when that test throws.
bool TQevFmtChkDsk::ReadVolumeInfo(const String& DrvRoot, bool TestInUse, String& FSName) {
  if (!IsDriveSpecification(DrvRoot)) throw FmtChkException(rtl::WithArgs(rtl::Translated("qevfmtdisk", "Invalid Drive Specification: %1"), {DrvRoot}));
  WCHAR volumeName[kNameBufferSize] = {};
  WCHAR fileSystemName[kNameBufferSize] = {};
  DWORD maxComponentLength = 0;
  DWORD fileSystemFlags = 0;
  if (!GetVolumeInformationW(DrvRoot.c_str(), volumeName, kNameBufferSize, nullptr, &maxComponentLength,
                             &fileSystemFlags, fileSystemName, kNameBufferSize))
    throw FmtChkException(rtl::WithArgs(rtl::Translated("qevfmtdisk", "Drive Not Found: %1"), {DrvRoot}));
  FSName = String(fileSystemName);
  DoInfoEvent(rtl::WithArgs(rtl::Translated("qevfmtdisk", "%1 Volume Label: %2, File System: %3"),
                            {DrvRoot, String(volumeName), FSName}));
  if (TestInUse) {
    // Builds the volume's device name, such as "\\.\E:", without a trailing backslash; with one it
    // would name the root folder.
    const String device = String(u"\\\\.\\") + DrvRoot[0] + u":";
    // Share mode 0 asks for exclusive access, so the open fails while someone else holds the
    // volume. The handle serves only as a test and is closed at once, before the library needs the
    // volume itself.
    HANDLE volume = CreateFileW(device.c_str(), GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    if (volume == INVALID_HANDLE_VALUE) throw FmtChkException(rtl::WithArgs(rtl::Translated("qevfmtdisk", "Drive In Use: %1"), {DrvRoot}));
    CloseHandle(volume);
  }
  return true;
}

// Unknown media or file system values are reported and return false before the drive is looked at.
// Only a call that the library reported as done goes on to read the new volume back.
bool TQevFmtChkDsk::FormatDisk(const String& DrvRoot, TMediaType MediaType, TFileSystem FileSystem,
                               const String& DiskLabel, bool QuickFormat, int32_t ClusterSize) {
  // Without FormatEx there is nothing to call: give up before touching the drive.
  if (!LoadFmifs() || !FmifsFormatEx) return false;
  const String root = rtl::UpperCase(DrvRoot);
  const String label = rtl::UpperCase(DiskLabel);

  DWORD mediaFlag = 0;
  switch (MediaType) {
    case mtHardDisk: mediaFlag = FMIFS_MEDIA_HARDDISK; break;
    case mtFloppy: mediaFlag = FMIFS_MEDIA_FLOPPY; break;
    default:
      DoInfoEvent(rtl::WithArgs(rtl::Translated("qevfmtdisk", "Unknown Media Type: %1"), {rtl::IntToStr(static_cast<uint8_t>(MediaType))}));
      return false;
  }
  const char16_t* fileSystemName = nullptr;
  switch (FileSystem) {
    case fsNTFS: fileSystemName = u"NTFS"; break;
    case fsFAT: fileSystemName = u"FAT"; break;
    case fsFAT32: fileSystemName = u"FAT32"; break;
    case fsEXFAT: fileSystemName = u"EXFAT"; break;
    default:
      DoInfoEvent(rtl::WithArgs(rtl::Translated("qevfmtdisk", "Unknown File System: %1"), {rtl::IntToStr(static_cast<uint8_t>(FileSystem))}));
      return false;
  }
  DWORD clusterSize = 0;
  // A size outside this list is not an error; it leaves 0 in place.
  switch (ClusterSize) {
    case 512: case 1024: case 2048: case 4096: case 8192: case 16384: case 32768: case 65536:
      clusterSize = static_cast<DWORD>(ClusterSize);
      break;
    default: break;  // the library chooses
  }

  // Only the callback sets this to true, so a call that ends without a done report counts as
  // failed.
  fDoneOK = false;
  // An empty root names no drive at all: nothing to measure.
  if (root.empty()) throw FmtChkException(rtl::WithArgs(rtl::Translated("qevfmtdisk", "Invalid Drive Specification: %1"), {root}));
  const int64_t totalBytes = DriveSpace(root, SpaceKind::Total);
  bool quick = QuickFormat;
  // An unreadable drive gives -1 and so lands here too.
  if (totalBytes <= 100) {
    if (!IsDriveSpecification(root)) throw FmtChkException(rtl::WithArgs(rtl::Translated("qevfmtdisk", "Invalid Drive Specification: %1"), {root}));
    DoInfoEvent(rtl::WithArgs(rtl::Translated("qevfmtdisk", "%1 Appears to be Unformatted or No Drive"), {root}));
    // A volume that holds no file system yet (a partition just laid out) takes the quick format
    // its caller asked for; anything else that cannot be measured gets the full one.
    if (!HoldsNoFileSystem(root)) quick = false;
  } else {
    DoInfoEvent(rtl::WithArgs(rtl::Translated("qevfmtdisk", "%1 Checking Existing Drive Format"), {root}));
    String currentFileSystem;
    // Throws when the volume is in use, so the format is not started. An NTFS volume to be
    // formatted as FAT32 loses the quick option just below.
    ReadVolumeInfo(root, true, currentFileSystem);
    // A quick format only re-creates the file system the volume already has.
    if (currentFileSystem != fileSystemName) quick = false;
  }

  fFirstErrorLine.clear();
  DoInfoEvent(rtl::WithArgs(rtl::Translated("qevfmtdisk", "%1 Starting to Format Drive"), {root}));
  {
    // The inner block ends the registration before the drive is read again.
    ActiveOperation active(this);
    FmifsFormatEx(root.c_str(), mediaFlag, fileSystemName, label.c_str(), AsBool(quick), clusterSize,
                  FormatExCallback);
    if (!active.Survived()) return false;
  }
  if (!fDoneOK) return false;

  DoInfoEvent(rtl::WithArgs(rtl::Translated("qevfmtdisk", "%1 Checking New Drive Format"), {root}));
  String newFileSystem;
  // No in-use test this time: the name and label are only read back for the report.
  ReadVolumeInfo(root, false, newFileSystem);
  DoInfoEvent(rtl::WithArgs(rtl::Translated("qevfmtdisk", "%1 New Volume Space: %2"),
                            {root, rtl::IntToStr(DriveSpace(root, SpaceKind::FreeToCaller))}));
  return true;
}

bool TQevFmtChkDsk::CheckDisk(const String& DrvRoot, bool CorrectErrors, bool Verbose, bool CheckOnlyIfDirty,
                              bool ScanDrive) {
  if (!LoadFmifs()) return false;
  const String root = rtl::UpperCase(DrvRoot);
  String fileSystemName;
  // Exclusive access is tested only when errors are to be corrected; a read-only check may run on
  // a volume in use. The file system name found here is what Chkdsk is told to check.
  ReadVolumeInfo(root, CorrectErrors, fileSystemName);
  fDoneOK = false;
  fFileSysProblem = false;
  fFreeSpaceAlloc = false;
  fFirstErrorLine.clear();
  {
    ActiveOperation active(this);
    FmifsChkdsk(root.c_str(), fileSystemName.c_str(), AsBool(CorrectErrors), AsBool(Verbose),
                AsBool(CheckOnlyIfDirty), AsBool(ScanDrive), nullptr, nullptr, ChkdskCallback);
    if (!active.Survived()) return false;
  }
  // Problems found count as a check that did its work, even if the library then reports it could
  // not finish. True therefore does not mean the volume is free of errors.
  return fFileSysProblem ? true : fDoneOK;
}

// Runs inside FmifsFormatEx. With no active component it returns TRUE, so the library carries on
// unreported.
BOOLEAN FormatExCallback(DWORD Command, DWORD SubAction, void* ActionInfo) {
  (void)SubAction;
  TQevFmtChkDsk* component = ActiveFmtChkDsk;
  if (!component) return TRUE;
  int32_t percent = kNoPercent;
  String line;
  // Only the low byte selects the command: 0x10B is handled as 0x0B.
  const DWORD code = Command & 0xFF;
  switch (code) {
    case FMIFS_PROGRESS:
      percent = Percentage(ActionInfo);
      break;
    case FMIFS_DONE_WITH_STRUCTURE: line = rtl::Translated("qevfmtdisk", "Format Disk: Structure Created OK"); break;
    case FMIFS_INSUFFICIENT_RIGHTS: line = rtl::Translated("qevfmtdisk", "Format Disk: Insufficient Rights"); break;
    case FMIFS_FS_NOT_SUPPORTED: line = rtl::Translated("qevfmtdisk", "Format Disk: FS Not Supported"); break;
    case FMIFS_VOLUME_IN_USE: line = rtl::Translated("qevfmtdisk", "Format Disk: Volume In-Use"); break;
    case FMIFS_QUICK_FORMAT_NOT_ALLOWED: line = rtl::Translated("qevfmtdisk", "Format Disk: Quick Format Not Allowed"); break;
    case FMIFS_DONE:
      component->fDoneOK = DoneFlag(ActionInfo);
      line = component->fDoneOK ? rtl::Translated("qevfmtdisk", "Format Disk: Finished OK")
                               : rtl::Translated("qevfmtdisk", "Format Disk: Unable to Finish");
      break;
    case FMIFS_OUTPUT: line = ConvertOutput(ActionInfo); break;
    case FMIFS_STRUCTURE_PROGRESS: break;
    case FMIFS_CLUSTER_SIZE_TOO_SMALL: line = rtl::Translated("qevfmtdisk", "Format Disk: Cluster Size Too Small"); break;
    case FMIFS_SILENT: break;
    default: line = rtl::WithArgs(rtl::Translated("qevfmtdisk", "Format Disk Callback: %1"), {rtl::IntToStr(code)}); break;
  }
  // Delivery comes last because a handler may destroy the component; nothing after it uses the
  // pointer.
  return component->Deliver(percent, line);
}

BOOLEAN ChkdskCallback(DWORD Command, DWORD SubAction, void* ActionInfo) {
  (void)SubAction;
  TQevFmtChkDsk* component = ActiveFmtChkDsk;
  if (!component) return TRUE;
  int32_t percent = kNoPercent;
  String line;
  const DWORD code = Command & 0xFF;
  switch (code) {
    case FMIFS_PROGRESS:
      percent = Percentage(ActionInfo);
      break;
    case FMIFS_INSUFFICIENT_RIGHTS: line = rtl::Translated("qevfmtdisk", "Check Disk: Insufficient Rights"); break;
    case FMIFS_FS_NOT_SUPPORTED: line = rtl::Translated("qevfmtdisk", "Check Disk: FS Not Supported"); break;
    case FMIFS_VOLUME_IN_USE: line = rtl::Translated("qevfmtdisk", "Check Disk: Volume In-Use"); break;
    case FMIFS_DONE:
      component->fDoneOK = DoneFlag(ActionInfo);
      line = component->fDoneOK ? rtl::Translated("qevfmtdisk", "Check Disk: Finished OK")
                               : rtl::Translated("qevfmtdisk", "Check Disk: Unable to Finish");
      break;
    case FMIFS_OUTPUT:
      line = ConvertOutput(ActionInfo);
      // Chkdsk's findings are recognised by their English wording; text in another language sets
      // neither flag.
      if (ContainsAny(line, {u"found problems", u"Correcting errors", u"Errors found", u"(fix) option"})) {
        component->fFileSysProblem = true;
        if (component->fFirstErrorLine.empty()) component->fFirstErrorLine = line;
      }
      // Tested separately, as one line may match both. This flag alone does not change CheckDisk's
      // result, and the first matching line of either kind is the one kept.
      if (line.find(u"free space marked as allocated") != String::npos) {
        component->fFreeSpaceAlloc = true;
        if (component->fFirstErrorLine.empty()) component->fFirstErrorLine = line;
      }
      break;
    case FMIFS_SILENT: break;
    default: line = rtl::WithArgs(rtl::Translated("qevfmtdisk", "Check Disk Callback: %1"), {rtl::IntToStr(code)}); break;
  }
  return component->Deliver(percent, line);
}

}  // namespace qevfmtdisk
