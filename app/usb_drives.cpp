/*
 * Finds the drives on the USB bus and reads the facts shown for a chosen one. ListUsbDrives walks
 * the mask of logical drives and keeps each letter for which GetDriveBusType reports USB;
 * DriveCaption builds its text from QueryDriveDisk's answer. Failed queries come back as plain
 * values (0, -1, an empty name or the bare letter), so callers test the result.
 */
#include "app/usb_drives.h"

#include <cstring>

#include "app/owned_handle.h"
#include "app/stick_layout.h"
#include "platform/rtl/sysutils.h"
#include "platform/win/windows.h"

namespace {

// Puts the previous error mode back on every way out of a probe.
class ErrorModeScope {
 public:
  // SetErrorMode returns the mode it replaces, which is what the destructor needs. The mode
  // belongs to the whole process, so it should be held only briefly.
  explicit ErrorModeScope(UINT mode) : previous_(SetErrorMode(mode)) {}
  ~ErrorModeScope() { SetErrorMode(previous_); }
  ErrorModeScope(const ErrorModeScope&) = delete;
  ErrorModeScope& operator=(const ErrorModeScope&) = delete;

 private:
  UINT previous_;
};

// Pairs BeginUpdate with EndUpdate even when adding to the list raises. The list is not owned and
// must outlive the scope.
class UpdateScope {
 public:
  explicit UpdateScope(rtl::TStrings* list) : list_(list) { list_->BeginUpdate(); }
  ~UpdateScope() { list_->EndUpdate(); }
  UpdateScope(const UpdateScope&) = delete;
  UpdateScope& operator=(const UpdateScope&) = delete;

 private:
  rtl::TStrings* list_;
};

// The property query is sent as 18 bytes: the two identifiers and ten zero bytes of parameters.
constexpr DWORD kQuerySize = 18;
constexpr DWORD kReplySize = 1024;
// Where BusType lies in STORAGE_DEVICE_DESCRIPTOR: two 4-byte fields, four single bytes and four
// 4-byte offsets come before it.
constexpr size_t kBusTypeOffset = 28;

}  // namespace

DWORD GetDriveBusType(char Letter) {
  // Probing a drive without media must not bring up a system error box.
  const ErrorModeScope mode(SEM_FAILCRITICALERRORS);
  const char lower = (Letter >= 'A' && Letter <= 'Z') ? static_cast<char>(Letter + 32) : Letter;
  const String path = String(u"\\\\.\\") + static_cast<char16_t>(static_cast<unsigned char>(lower)) + u":";
  const OwnedHandle device(
      CreateFileW(path.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr));
  if (!device.Valid()) return 0;
  BYTE query[kQuerySize] = {};  // StorageDeviceProperty (0), PropertyStandardQuery (0)
  BYTE reply[kReplySize] = {};
  DWORD returned = 0;
  if (!DeviceIoControl(device.Get(), IOCTL_STORAGE_QUERY_PROPERTY, query, kQuerySize, reply, kReplySize, &returned,
                       nullptr))
    return 0;
  // Puts the little-endian field together byte by byte: 07 00 00 00 gives 7. The reply starts
  // zero-filled, so a field the device did not fill reads as 0.
  return DWORD(reply[kBusTypeOffset]) | DWORD(reply[kBusTypeOffset + 1]) << 8 |
         DWORD(reply[kBusTypeOffset + 2]) << 16 | DWORD(reply[kBusTypeOffset + 3]) << 24;
}

void ListUsbDrives(rtl::TStrings* List) {
  const UpdateScope update(List);
  const DWORD drives = GetLogicalDrives();
  for (int i = 0; i < 26; ++i) {
    if (!(drives & (1u << i))) continue;
    const char letter = static_cast<char>(65 + i);
    if (GetDriveBusType(letter) == BusTypeUsb) List->Add(String(1, static_cast<char16_t>(letter)));
  }
}

String DriveCaption(char16_t Letter) {
  String caption = String(1, Letter) + u":";
  // False spares reading the partition table, which the caption does not use. The size shown is
  // the whole disk's, not the volume's.
  const auto disk = QueryDriveDisk(Letter, false);
  if (!disk) return caption;
  String name = disk->Vendor;
  if (!disk->Product.empty()) name += (name.empty() ? u"" : u" ") + disk->Product;
  if (!name.empty()) caption += u"  " + name;
  return caption + u"  (" + rtl::SizeText(disk->Bytes) + u")";
}

String GetFileSystemName(char16_t Letter) {
  const String root = String(1, Letter) + u":\\";
  // 33 characters, offered as 32; zero-filled so that a failed query reads as an empty name.
  WCHAR name[33] = {};
  DWORD serial = 0, maxComponent = 0, flags = 0;
  GetVolumeInformationW(root.c_str(), nullptr, 0, &serial, &maxComponent, &flags, name, 32);
  return String(name);
}

int32_t WholeMebibytes(int64_t bytes) {
  // One byte short of 3000 MiB (3,145,727,999) gives 2999, so a minimum compared with this result
  // is never met by rounding.
  return static_cast<int32_t>(static_cast<uint32_t>(static_cast<uint64_t>(bytes / 1024 / 1024)));
}

int64_t DiskBytes(uint8_t drive, bool total) {
  // Drive 5 becomes "E:\".
  const String root = String(1, static_cast<char16_t>(drive + 64)) + u":\\";
  ULARGE_INTEGER freeToCaller{}, totalBytes{}, totalFree{};
  if (!GetDiskFreeSpaceExW(root.c_str(), &freeToCaller, &totalBytes, &totalFree)) return -1;
  // The free figure is what the calling user may use, which a quota can make smaller than the
  // volume's total free space.
  return static_cast<int64_t>(total ? totalBytes.QuadPart : freeToCaller.QuadPart);
}
