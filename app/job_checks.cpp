/*
 * Judges, from the drive's figures and the item list of an opened image, whether a job can
 * succeed, and reports a refusal when it cannot. Sizes are estimates built from clusters, records
 * and index entries, compared with the room NTFS leaves or the space now free. A check that cannot
 * get its figures mostly answers true and leaves the finding to the later step, so true means "no
 * reason to refuse", not "proven to work".
 */
#include "app/job_checks.h"

#include <algorithm>

#include "app/owned_handle.h"
#include "app/stick_layout.h"
#include "app/usb_drives.h"
#include "platform/core/boot_set_rule.h"
#include "platform/rtl/sysutils.h"
#include "platform/rtl/translation.h"
#include "platform/win/windows.h"

namespace {

constexpr uint64_t kMiB = 1ull << 20;
constexpr uint64_t kFatLargestFile = 0xFFFFFFFFull;  // FAT's size field: 4 GiB less one byte
constexpr uint32_t kNtfsCluster = 4096;              // what mkntfs chooses for a stick
constexpr uint32_t kRecordBytes = 1024;              // a file record (NTFS), directory entries (FAT)
constexpr uint64_t kResidentBytes = 600;             // data small enough to live in its record
// An item's entry in its folder's index (NTFS): about 100 bytes with its name, in index blocks
// that the tree's splits leave half full.
constexpr uint64_t kIndexEntryBytes = 256;

// Rounds up to a multiple of unit, which must not be 0: 5000 bytes in units of 4096 give (5000 +
// 4095) / 4096 = 2 units, 8192 bytes. Zero stays zero.
uint64_t RoundUp(uint64_t bytes, uint64_t unit) { return (bytes + unit - 1) / unit * unit; }
String WholeMB(uint64_t bytes) { return rtl::IntToStr(bytes / kMiB); }
// Needs are rounded up here and room is rounded down by WholeMB, so a refusal never shows the same
// number for both: 10.2 needed against 10.1 free reads as 11 and 10.
String MBUp(uint64_t bytes) { return rtl::IntToStr(RoundUp(bytes, kMiB) / kMiB); }

// The format library's list of the file systems it can make here (fmifs.dll).
using TQueryAvailableFileSystemFormat = BOOLEAN (*)(DWORD Index, WCHAR* FileSystemName, BYTE* MajorVersion,
                                                    BYTE* MinorVersion, BOOLEAN* Latest);

// A library loaded for one question, freed on every way out.
class TLoadedLibrary {
 public:
  explicit TLoadedLibrary(const String& name) : FModule(LoadLibraryW(name.c_str())) {}
  ~TLoadedLibrary() {
    if (FModule) FreeLibrary(FModule);
  }
  TLoadedLibrary(const TLoadedLibrary&) = delete;
  TLoadedLibrary& operator=(const TLoadedLibrary&) = delete;
  // Null both when the library did not load and when it lacks the function, so one test covers
  // both. The pointer is good only while this object lives.
  FARPROC Find(const char* name) const { return FModule ? GetProcAddress(FModule, name) : nullptr; }

 private:
  HMODULE FModule;
};

// Tests the start of the name only: FAT and FAT32 match, exFAT does not, so the 4 GiB limit is not
// applied to it.
bool IsFat(const String& fileSystem) { return fileSystem.rfind(u"FAT", 0) == 0; }

// The bytes the drive's copies of the image's files take now: the copy replaces them.
uint64_t BytesReplaced(const String& drvRoot, const std::vector<TImageItem>& items, uint32_t clusterBytes) {
  uint64_t bytes = 0;
  for (const auto& item : items) {
    if (item.IsFolder) continue;
    const String path = drvRoot + item.Path;
    // Access 0 asks for the file's attributes only, and the full sharing flags let it open beside
    // other users of the file. A file that is absent or does not open adds nothing, which keeps
    // the estimate of regained space low.
    const OwnedHandle file(CreateFileW(path.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                       OPEN_EXISTING, 0, nullptr));
    LARGE_INTEGER size{};
    if (file.Valid() && GetFileSizeEx(file.Get(), &size) && size.QuadPart > 0)
      bytes += RoundUp(static_cast<uint64_t>(size.QuadPart), clusterBytes);
  }
  return bytes;
}

}  // namespace

bool CheckNtfsFormatter(TStepReport& Report) {
  const TLoadedLibrary library(u"fmifs.dll");
  const auto query = reinterpret_cast<TQueryAvailableFileSystemFormat>(library.Find("QueryAvailableFileSystemFormat"));
  // A library without the list (an older system's) formats NTFS, as every one does.
  if (!query) return true;
  WCHAR name[64] = {};
  BYTE major = 0, minor = 0;
  BOOLEAN latest = FALSE;
  // The list is walked by index until the function answers FALSE; reaching its end without NTFS is
  // the refusal.
  for (DWORD i = 0; query(i, name, &major, &minor, &latest); ++i)
    if (String(name) == u"NTFS") return true;
  Report.Refused(rtl::Translated("job_checks",
                                 "This computer cannot format the USB drive as NTFS: the tools that make and mount "
                                 "NTFS (mkntfs and ntfs-3g, of the package ntfs-3g) are missing. Install them and try "
                                 "again. Nothing was written."));
  return false;
}

// Example on NTFS with 4096-byte clusters: a 500-byte file lives in its record and costs 1024 +
// 256 = 1280 bytes, a 5000-byte file 1280 + 8192 = 9472, a folder 1280 + 4096 = 5376. Elsewhere
// there is no resident data, so even a 1-byte file takes a whole cluster besides its 1024 bytes.
uint64_t ImageBytesOnVolume(const std::vector<TImageItem>& Items, uint32_t ClusterBytes, bool Ntfs) {
  uint64_t bytes = 0;
  for (const auto& item : Items) {
    bytes += kRecordBytes + (Ntfs ? kIndexEntryBytes : 0);
    if (item.IsFolder) bytes += Ntfs ? kNtfsCluster : ClusterBytes;  // its index, or its entries
    else if (!Ntfs || item.Size > kResidentBytes) bytes += RoundUp(item.Size, ClusterBytes);
  }
  return bytes;
}

// For 3000 MiB this gives 15 + 0.1 + 4, about 19.1 MiB; the log's share stops growing at 12800
// MiB, where a 200th reaches 64 MiB. The result can exceed a tiny volume, so callers must guard
// the subtraction.
uint64_t NtfsOwnBytes(uint64_t VolumeBytes) {
  // mkntfs's log takes a 200th of the volume up to 64 MiB, its cluster bitmap a bit for each 4 KiB,
  // its tables a few hundred KiB: 15.5 MiB of 3000 MiB, 41.6 of 8 GiB, 65.4 of 32 GiB, 68.4 of
  // 128 GiB as measured. 4 MiB more, so that an image judged to fit does.
  return std::min(VolumeBytes / 200, 64 * kMiB) + VolumeBytes / (8 * kNtfsCluster) + 4 * kMiB;
}

int32_t DriveSizeToJudgeMB(char16_t Letter, bool FormatFirst, int32_t MeasuredMB) {
  if (!FormatFirst) return MeasuredMB;
  const auto disk = QueryDriveDisk(Letter);
  // The whole disk counts only when this is its sole volume, the same condition under which
  // CheckImageFits plans a new layout. With other volumes present, or no disk data, the measured
  // size stands.
  if (!disk || disk->OtherVolumes > 0) return MeasuredMB;
  // Capped before the cast, since a larger count of MiB would not fit the signed result.
  return static_cast<int32_t>(std::min<uint64_t>(disk->Bytes / kMiB, INT32_MAX));
}

bool CheckImageFits(char16_t Letter, bool FormatFirst, const String& ImagePath, const TInstallImage& Image,
                    TStepReport& Report) {
  const String drvName = String(1, Letter) + u":";
  const String drvRoot = drvName + u"\\";
  const String imageFile = rtl::ExpandFileName(ImagePath);
  if (FormatFirst) {
    WCHAR volume[MAX_PATH] = {};
    // Formatting would destroy the source before it was read, so the volume that holds the image
    // is compared with the target's root. If the volume path cannot be found, this check is passed
    // over.
    if (GetVolumePathNameW(imageFile.c_str(), volume, MAX_PATH) && String(volume) == drvRoot) {
      Report.Refused(rtl::WithArgs(rtl::Translated("job_checks", "The image file \"%1\" lies on USB Drive %2, which "
                                                                 "Create would erase. Copy the image to another drive "
                                                                 "first. Nothing was written."),
                                   {imageFile, drvName}));
      return false;
    }
  }

  if (FormatFirst) {
    uint64_t volumeBytes = 0;
    String what;
    const auto disk = QueryDriveDisk(Letter);
    if (disk && disk->OtherVolumes == 0) {
      // The layout is planned with the image's own boot set size, so the room judged is that of
      // the data volume after the boot part is taken off, not that of the whole disk.
      const TStickLayout plan = PlanStickLayout(disk->Bytes, disk->SectorBytes, BootSetBytes(Image.Items), drvName);
      if (!plan.Refusal.empty()) {
        Report.Refused(plan.Refusal);
        return false;
      }
      volumeBytes = plan.DataLength;
      what = rtl::Translated("job_checks", "the NTFS volume Create would lay out there holds");
    } else {
      ULARGE_INTEGER total{};
      if (!GetDiskFreeSpaceExW(drvRoot.c_str(), nullptr, &total, nullptr)) return true;  // the format finds out
      volumeBytes = total.QuadPart;
      what = rtl::Translated("job_checks", "its volume, formatted as NTFS, holds");
    }
    // The min keeps the unsigned subtraction from wrapping: on a 4 MiB volume NTFS's own share is
    // over 4 MiB, and room becomes 0 instead of a huge number.
    const uint64_t room = volumeBytes - std::min(volumeBytes, NtfsOwnBytes(volumeBytes));
    const uint64_t need = ImageBytesOnVolume(Image.Items, kNtfsCluster, true);
    if (need > room) {
      Report.Refused(rtl::WithArgs(rtl::Translated("job_checks", "The image needs about %1 MB on USB Drive %2, but %3 "
                                                                 "only %4 MB. Use a larger stick. Nothing was written."),
                                   {MBUp(need), drvName, what, WholeMB(room)}));
      return false;
    }
    return true;
  }

  const String fileSystem = GetFileSystemName(Letter);
  if (IsFat(fileSystem)) {
    for (const auto& item : Image.Items) {
      // The limit itself is allowed: 4294967295 bytes pass, 4294967296 are refused.
      if (item.IsFolder || item.Size <= kFatLargestFile) continue;
      Report.Refused(rtl::WithArgs(rtl::Translated("job_checks", "USB Drive %1 holds %2, which cannot hold a file of 4 "
                                                                 "GB or more, and the image's %3 has %4 MB. Tick the "
                                                                 "format box to make it NTFS. Nothing was written."),
                                   {drvName, fileSystem, item.Path, WholeMB(item.Size)}));
      return false;
    }
  }
  DWORD sectorsPerCluster = 0, bytesPerSector = 0, freeClusters = 0, clusters = 0;
  ULARGE_INTEGER freeBytes{};
  if (!GetDiskFreeSpaceExW(drvRoot.c_str(), &freeBytes, nullptr, nullptr) ||
      !GetDiskFreeSpaceW(drvRoot.c_str(), &sectorsPerCluster, &bytesPerSector, &freeClusters, &clusters))
    return true;  // the copy finds out, and says so
  // The floor of 512 also keeps the cluster size from being 0, by which RoundUp would divide.
  const uint32_t clusterBytes = std::max<uint32_t>(sectorsPerCluster * bytesPerSector, 512);
  const uint64_t need = ImageBytesOnVolume(Image.Items, clusterBytes, fileSystem == u"NTFS");
  // The free space alone is tried first; only when it falls short is each file of the image looked
  // up on the drive to count what overwriting gives back.
  if (need <= freeBytes.QuadPart) return true;
  const uint64_t replaced = BytesReplaced(drvRoot, Image.Items, clusterBytes);
  if (need <= freeBytes.QuadPart + replaced) return true;
  // Passing the test above means need is greater than free plus replaced, so need - replaced
  // cannot wrap and is greater than the free space shown beside it.
  Report.Refused(rtl::WithArgs(rtl::Translated("job_checks", "The image needs about %1 MB of free space on USB Drive %2, "
                                                             "which has %3 MB free. Free some space, or tick the format "
                                                             "box to erase the drive. Nothing was written."),
                               {MBUp(need - replaced), drvName, WholeMB(freeBytes.QuadPart)}));
  return false;
}

// One of the two loaders is enough on most disks; on 4096-byte sectors the EFI loader is required.
// Paths are compared as boot_set::PathKey gives them, and a folder with a loader's name does not
// count.
bool CheckImageStarts(char16_t Letter, const String& ImagePath, const TInstallImage& Image, TStepReport& Report) {
  bool bootManager = false, efiLoader = false;
  for (const auto& item : Image.Items) {
    if (item.IsFolder) continue;
    const String key = boot_set::PathKey(item.Path);
    bootManager = bootManager || key == u"bootmgr";
    efiLoader = efiLoader || key == u"efi\\boot\\bootx64.efi";
  }
  const String imageFile = rtl::ExpandFileName(ImagePath);
  if (!bootManager && !efiLoader) {
    Report.Refused(rtl::WithArgs(rtl::Translated("job_checks", "The image \"%1\" has neither \\bootmgr nor "
                                                               "\\efi\\boot\\bootx64.efi, so a USB drive made from "
                                                               "it could never start a PC. Choose a Windows "
                                                               "installation image. Nothing was written."),
                                 {imageFile}));
    return false;
  }
  const auto disk = QueryDriveDisk(Letter);
  // When the disk cannot be queried its sector size is unknown, and an image with only bootmgr is
  // let through.
  if (!efiLoader && disk && disk->SectorBytes == 4096) {
    const String drvName = String(1, Letter) + u":";
    Report.Refused(rtl::WithArgs(
        rtl::Translated("job_checks", "The disk of USB Drive %1 has 4096-byte sectors, from which only UEFI PCs "
                                      "start, but the image \"%2\" has no \\efi\\boot\\bootx64.efi, which UEFI "
                                      "PCs start. Use a stick of 512-byte sectors. Nothing was written."),
        {drvName, imageFile}));
    return false;
  }
  return true;
}
