// The volume queries over real loop-device volumes: storage property query, error mode, volume
// information and free space, with the errors Windows gives.
#include <sys/statvfs.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <regex>

#include <gtest/gtest.h>

#include "platform/core/ustring.h"
#include "platform/drives/drive_table.h"
#include "platform/win/windows.h"
#include "tests/support/loop_volume.h"
#include "tests/support/util.h"

namespace {

using ztest::Bus;
using ztest::DosDevices;
using ztest::FakeSysfs;
using ztest::LoopVolume;

using ztest::MiB;

// The -p switch makes blkid probe the device itself instead of answering from its cache, so a
// volume formatted a moment ago shows its present values. "-o value" with "-s" leaves just the one
// tag's value, and the trim drops the newline behind it.
std::string Blkid(const std::string& device, const std::string& tag) {
  std::string out;
  ztest::Run("blkid -p -o value -s " + tag + " " + device, &out);
  return ztest::TrimEnd(out);
}

struct VolumeInfo {
  BOOL ok;
  DWORD error;
  std::string label, fsName;
  DWORD serial, maxComponent, flags;
};

// Fills both text buffers with "untouched" and the last error with 0xDEAD before the call, so a
// caller can tell a value the call wrote from one it left alone. The numeric fields start at zero
// for the same reason.
VolumeInfo QueryVolume(const char16_t* root) {
  WCHAR label[64] = u"untouched", name[33] = u"untouched";
  VolumeInfo info{};
  SetLastError(0xDEAD);
  info.ok = GetVolumeInformationW(root, label, 64, &info.serial, &info.maxComponent, &info.flags, name, 32);
  // Read before the conversions below, which might change the thread's last error.
  info.error = GetLastError();
  info.label = rtl::ToUtf8(label);
  info.fsName = rtl::ToUtf8(name);
  return info;
}

// ---- GetVolumeInformationW ----

struct FsCase {
  const char* fsType;
  const char* windowsName;
  const char* label;
};

// GoogleTest finds this by argument-dependent lookup and prints the type name for the parameter
// instead of the raw bytes of the struct.
void PrintTo(const FsCase& c, std::ostream* os) { *os << c.fsType; }

class VolumeInformation : public testing::TestWithParam<FsCase> {};

TEST_P(VolumeInformation, SpellsTheFileSystemAsWindowsDoesWithLabelAndSerial) {
  const FsCase& c = GetParam();
  // Declared before the table, so it is destroyed after it: the table entry goes while the device
  // still exists.
  LoopVolume volume(64 * MiB, c.fsType, c.label);
  DosDevices table;
  table.Add('E', volume);
  const VolumeInfo info = QueryVolume(u"E:\\");
  ASSERT_TRUE(info.ok) << info.error;
  EXPECT_EQ(info.fsName, c.windowsName);
  EXPECT_EQ(info.label, c.label);
  EXPECT_EQ(info.maxComponent, 255u);
  EXPECT_TRUE(info.flags & FILE_UNICODE_ON_DISK);
  EXPECT_TRUE(info.flags & FILE_CASE_PRESERVED_NAMES);
  // The expected serial comes from the on-disk UUID read by blkid. A FAT UUID such as 1234-ABCD
  // loses its dash and must match 0x1234ABCD. NTFS has sixteen hex digits, of which the last
  // eight, the low 32 bits, count; for ext4 it is the first eight of the longer UUID.
  std::string uuid = Blkid(volume.Device(), "UUID");
  uuid.erase(std::remove(uuid.begin(), uuid.end(), '-'), uuid.end());
  const std::string serialHex = std::string(c.fsType) == "ntfs" ? uuid.substr(uuid.size() - 8) : uuid.substr(0, 8);
  EXPECT_EQ(info.serial, std::stoul(serialHex, nullptr, 16)) << uuid;
  // The same answer for a root written with a lower-case letter or a forward slash, mounted or not.
  volume.Mount();
  EXPECT_EQ(QueryVolume(u"e:/").fsName, c.windowsName);
}

// The lambda turns the type into the test name's suffix, so each fsType here must be unique and
// made of characters GoogleTest accepts in a name. Note that fat16 is reported as plain "FAT",
// while ext4 keeps its own name.
INSTANTIATE_TEST_SUITE_P(FileSystems, VolumeInformation,
                         testing::Values(FsCase{"ntfs", "NTFS", "ZORVANE"}, FsCase{"fat32", "FAT32", "ZORVANE"},
                                         FsCase{"fat16", "FAT", "SMALL"}, FsCase{"exfat", "exFAT", "Stick"},
                                         FsCase{"ext4", "ext4", "linux"}),
                         [](const auto& info) { return std::string(info.param.fsType); });

TEST(VolumeInformationFails, ForAVolumeWithNoFileSystemAndTouchesNoBuffer) {
  LoopVolume volume(16 * MiB);
  DosDevices table;
  table.Add('E', volume);
  const VolumeInfo info = QueryVolume(u"E:\\");
  EXPECT_FALSE(info.ok);
  EXPECT_EQ(info.error, ERROR_UNRECOGNIZED_VOLUME);
  EXPECT_EQ(info.fsName, "untouched");
  EXPECT_EQ(info.label, "untouched");
}

TEST(VolumeInformationFails, WithTheErrorsWindowsGives) {
  LoopVolume volume(64 * MiB, "ntfs");
  DosDevices table;
  table.Add('E', volume);
  struct Case {
    const char16_t* root;
    DWORD error;
  } cases[] = {
      {u"F:\\", ERROR_PATH_NOT_FOUND},  // no such drive
      {u"E:", ERROR_INVALID_NAME},      // a root ends in a separator
      {u"E:\\folder\\", ERROR_DIR_NOT_ROOT},
      {u"\\\\.\\E:", ERROR_INVALID_NAME},
  };
  // QueryVolume resets the last error to 0xDEAD for each case, so no case can pass on the code
  // left by the one before.
  for (const auto& c : cases) {
    const VolumeInfo info = QueryVolume(c.root);
    EXPECT_FALSE(info.ok) << rtl::ToUtf8(c.root);
    EXPECT_EQ(info.error, c.error) << rtl::ToUtf8(c.root);
  }
  // "NTFS" takes four characters and the terminating zero a fifth, so a buffer of four is one
  // short. The zero check on small[0] shows that not even a truncated name is written.
  WCHAR small[4] = {};
  SetLastError(0);
  EXPECT_FALSE(GetVolumeInformationW(u"E:\\", nullptr, 0, nullptr, nullptr, nullptr, small, 4));
  EXPECT_EQ(GetLastError(), ERROR_BAD_LENGTH) << "NTFS and its zero need five characters";
  EXPECT_EQ(small[0], 0);
  // The last error isn't reset here, but the call above left ERROR_BAD_LENGTH, so a stale value
  // would fail the next check.
  EXPECT_FALSE(GetVolumeInformationW(nullptr, nullptr, 0, nullptr, nullptr, nullptr, nullptr, 0));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
}

// Shares its suite name with the parameterized tests without a clash, because those are registered
// with the prefix "FileSystems/".
TEST(VolumeInformation, OfAFolderOnlyDriveNamesTheFileSystemItLiesOn) {
  ztest::TempDir folder;
  DosDevices table;
  table.Add('E', "", folder.Path());
  std::string type;
  // With -T findmnt looks up the file system that contains the path; the temporary folder need not
  // be a mount point itself.
  ztest::Run("findmnt -n -o FSTYPE -T " + folder.Path(), &type);
  const VolumeInfo info = QueryVolume(u"E:\\");
  ASSERT_TRUE(info.ok) << info.error;
  EXPECT_EQ(info.fsName, ztest::TrimEnd(type));
}

// ---- GetDiskFreeSpaceExW ----

struct Space {
  BOOL ok;
  DWORD error;
  uint64_t freeToCaller, total, freeTotal;
};

// The API hands out its results in the order free to caller, total, total free. All three start at
// zero, so a failing call that writes nothing yields zeros.
Space QuerySpace(const char16_t* path) {
  ULARGE_INTEGER a{}, b{}, c{};
  Space s{};
  SetLastError(0xDEAD);
  s.ok = GetDiskFreeSpaceExW(path, &a, &b, &c);
  s.error = GetLastError();
  s.freeToCaller = a.QuadPart, s.total = b.QuadPart, s.freeTotal = c.QuadPart;
  return s;
}

class FreeSpace : public testing::TestWithParam<const char*> {};

TEST_P(FreeSpace, MountsOnDemandAndAnswersWhatTheMountedFileSystemSays) {
  LoopVolume volume(128 * MiB, GetParam());
  DosDevices table;
  table.Add('E', volume);
  // Must hold before the first query; otherwise the mount found afterwards would not prove that
  // the query made it.
  ASSERT_TRUE(ztest::MountedAt(volume.Device()).empty());
  const Space before = QuerySpace(u"E:\\");
  ASSERT_TRUE(before.ok) << before.error;
  ASSERT_EQ(ztest::MountedAt(volume.Device()), std::vector<std::string>{volume.MountDir()});
  // statvfs counts blocks in units of f_frsize, and the cast widens the count before the
  // multiplication. f_bavail leaves out blocks reserved for the superuser while f_bfree includes
  // them, so the two free figures may differ, as on ext4.
  struct statvfs vfs;
  ASSERT_EQ(statvfs(volume.MountDir().c_str(), &vfs), 0);
  EXPECT_EQ(before.total, uint64_t(vfs.f_blocks) * vfs.f_frsize);
  EXPECT_EQ(before.freeToCaller, uint64_t(vfs.f_bavail) * vfs.f_frsize);
  EXPECT_EQ(before.freeTotal, uint64_t(vfs.f_bfree) * vfs.f_frsize);
  // File system structures take some of the 128 MiB, so the total is checked against a range, not
  // an exact size.
  EXPECT_GT(before.total, 100 * MiB);
  EXPECT_LE(before.total, 128 * MiB);

  // Eight MiB written to a folder of the drive: less free space, asked through that folder.
  std::filesystem::create_directories(volume.MountDir() + "/sub");
  {
    // The inner scope closes the stream, so its buffered data reaches the file before the sync and
    // the second query.
    std::ofstream out(volume.MountDir() + "/sub/data.bin", std::ios::binary);
    const std::string block(MiB, 'z');
    for (int i = 0; i < 8; ++i) out << block;
  }
  ::sync();
  const Space after = QuerySpace(u"e:\\sub\\");
  ASSERT_TRUE(after.ok) << after.error;
  EXPECT_EQ(after.total, before.total);
  // An inequality, since metadata may use up space beyond the 8 MiB of data. Adding on the left
  // rather than subtracting keeps the unsigned values from wrapping.
  EXPECT_LE(after.freeToCaller + 8 * MiB, before.freeToCaller);
}

INSTANTIATE_TEST_SUITE_P(FileSystems, FreeSpace, testing::Values("ntfs", "exfat", "ext4"));

// fusefat reports no sizes: the layer counts the clusters; fsck.fat counts them independently.
TEST(FreeSpaceOfFat, CountsWholeClustersAsWindowsDoes) {
  LoopVolume volume(128 * MiB, "fat32");
  DosDevices table;
  table.Add('E', volume);
  const Space empty = QuerySpace(u"E:\\");
  ASSERT_TRUE(empty.ok) << empty.error;
  {
    std::ofstream out(*win::drives::MountFolder('E') + "/data.bin", std::ios::binary);
    out << std::string(3 * MiB, 'f');
  }
  // Unmounting pushes the written file out to the device and makes the next query count from a new
  // mount.
  ASSERT_TRUE(win::drives::Unmount('E'));
  const Space written = QuerySpace(u"E:\\");
  ASSERT_TRUE(written.ok) << written.error;
  // fsck.fat reads the device directly, so the volume must not be mounted while it runs.
  ASSERT_TRUE(win::drives::Unmount('E'));

  std::string report;
  ztest::Run("fsck.fat -n -v " + volume.Device(), &report);
  std::smatch m;
  ASSERT_TRUE(std::regex_search(report, m, std::regex(R"((\d+) bytes per cluster)"))) << report;
  // Take the number out now: the next search overwrites the match. For example, 2048 bytes per
  // cluster and "1537/65000 clusters" give a total of 65000 * 2048 and free space of 63463 * 2048.
  const uint64_t cluster = std::stoull(m[1]);
  ASSERT_TRUE(std::regex_search(report, m, std::regex(R"((\d+)/(\d+) clusters)"))) << report;
  const uint64_t used = std::stoull(m[1]), clusters = std::stoull(m[2]);
  EXPECT_EQ(written.total, clusters * cluster);
  EXPECT_EQ(written.freeToCaller, (clusters - used) * cluster);
  EXPECT_EQ(written.freeTotal, written.freeToCaller);
  EXPECT_EQ(empty.total, written.total);
  // Exact equality works because 3 MiB is a whole number of clusters, 1536 of them at 2048 bytes,
  // and the file lies in the root folder, so no new directory takes a cluster.
  EXPECT_EQ(empty.freeToCaller - written.freeToCaller, 3 * MiB) << "3 MiB in whole clusters";
}

// Three different causes: E has a device without a file system, G is not in the table, and F is
// formatted but lacks the folder. The last two share one error code.
TEST(FreeSpaceFails, WithTheErrorsWindowsGives) {
  LoopVolume blank(16 * MiB), formatted(64 * MiB, "ntfs");
  DosDevices table;
  table.Add('E', blank);
  table.Add('F', formatted);
  const Space unformatted = QuerySpace(u"E:\\");
  EXPECT_FALSE(unformatted.ok);
  EXPECT_EQ(unformatted.error, ERROR_UNRECOGNIZED_VOLUME);
  const Space noDrive = QuerySpace(u"G:\\");
  EXPECT_FALSE(noDrive.ok);
  EXPECT_EQ(noDrive.error, ERROR_PATH_NOT_FOUND);
  const Space noFolder = QuerySpace(u"F:\\no such folder\\");
  EXPECT_FALSE(noFolder.ok);
  EXPECT_EQ(noFolder.error, ERROR_PATH_NOT_FOUND);
}

// ---- the storage property query ----

std::vector<BYTE> Query(HANDLE device, DWORD outSize, BOOL* ok, DWORD* returned, DWORD* error,
                        DWORD propertyId = StorageDeviceProperty, DWORD queryType = PropertyStandardQuery,
                        DWORD inSize = 12, DWORD code = IOCTL_STORAGE_QUERY_PROPERTY) {
  // The request is laid out by hand: property id at byte 0, query type at byte 4, the rest zero.
  // The array has 18 bytes because that is the largest inSize a test passes; a larger one would
  // need a larger array.
  BYTE in[18] = {};
  std::memcpy(in, &propertyId, 4);
  std::memcpy(in + 4, &queryType, 4);
  // Holds at least one byte even for outSize 0, when the call itself gets a null pointer. The 0xCC
  // fill keeps unwritten bytes from looking like zeros in a reply.
  std::vector<BYTE> out(outSize ? outSize : 1, 0xCC);
  SetLastError(0);
  *ok = DeviceIoControl(device, code, in, inSize, outSize ? out.data() : nullptr, outSize, returned, nullptr);
  *error = GetLastError();
  // Has the requested size, not the length in *returned, so bytes beyond that length are still
  // fill.
  return out;
}

// The descriptor gives its strings as byte offsets from its own start, with 0 for an absent one.
// The text is read up to its zero byte, so the reply must be long enough to hold that.
std::string StringAt(const std::vector<BYTE>& reply, DWORD offset) {
  return offset ? std::string(reinterpret_cast<const char*>(reply.data() + offset)) : std::string();
}

// Asks for no read or write access; a property query needs just the handle.
HANDLE OpenQuery(const char16_t* path) {
  return CreateFileW(path, 0, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr);
}

TEST(StoragePropertyQuery, DescribesTheDeviceAsTheFakeSysfsPlacesIt) {
  LoopVolume usbStick(16 * MiB), usbDisk(ztest::LoopVolumeOptions{16 * MiB, "ntfs", "", true});
  FakeSysfs sysfs;
  sysfs.Add(usbStick, Bus::Usb, /*removable=*/true);
  sysfs.Add(usbDisk, Bus::Usb, /*removable=*/false);
  DosDevices table;
  table.Add('E', usbStick);
  table.Add('F', usbDisk);  // its partition: the bus of its disk
  for (const auto& [root, removable] : {std::pair{u"\\\\.\\E:", true}, std::pair{u"\\\\.\\f:", false}}) {
    HANDLE device = OpenQuery(root);
    ASSERT_NE(device, INVALID_HANDLE_VALUE);
    BOOL ok;
    DWORD returned = 0, error;
    const auto reply = Query(device, 1024, &ok, &returned, &error);
    ASSERT_TRUE(ok) << error;
    STORAGE_DEVICE_DESCRIPTOR head;
    // Copied out because a byte vector can't be read through a struct pointer without breaking
    // aliasing rules.
    std::memcpy(&head, reply.data(), sizeof head);
    EXPECT_EQ(head.Version, sizeof(STORAGE_DEVICE_DESCRIPTOR));
    EXPECT_EQ(head.BusType, BusTypeUsb);
    // Checks the raw byte as well as the field: callers may read the bus type at offset 28, where
    // the value for USB is 7.
    EXPECT_EQ(reply[28], 7);
    EXPECT_EQ(bool(head.RemovableMedia), removable);
    EXPECT_EQ(head.DeviceType, 0);
    EXPECT_EQ(StringAt(reply, head.VendorIdOffset), "Zorvane");
    EXPECT_EQ(StringAt(reply, head.ProductIdOffset).rfind("Test Disk ", 0), 0u);
    EXPECT_EQ(StringAt(reply, head.ProductRevisionOffset), "1.0");
    EXPECT_EQ(head.SerialNumberOffset, 0u);
    EXPECT_EQ(returned, head.Size);
    EXPECT_GT(head.Size, sizeof head);
    EXPECT_TRUE(CloseHandle(device));
  }
}

// Uses no FakeSysfs, so the loop device shows as what it is, a disk backed by a file.
TEST(StoragePropertyQuery, ReadsTheRealSysfsByDefault) {
  const ztest::ScopedEnv realSysfs("ZORVANE_SYSFS", std::nullopt);
  LoopVolume volume(16 * MiB);
  DosDevices table;
  table.Add('E', volume);
  HANDLE device = OpenQuery(u"\\\\.\\E:");
  ASSERT_NE(device, INVALID_HANDLE_VALUE);
  BOOL ok;
  DWORD returned, error;
  const auto reply = Query(device, 1024, &ok, &returned, &error);
  ASSERT_TRUE(ok) << error;
  EXPECT_EQ(reply[28], BusTypeFileBackedVirtual);
  CloseHandle(device);
}

TEST(StoragePropertyQuery, AnswersShortBuffersAndBadRequestsAsWindowsDoes) {
  LoopVolume volume(16 * MiB);
  FakeSysfs sysfs;
  sysfs.Add(volume, Bus::Usb);
  DosDevices table;
  table.Add('E', volume);
  table.Add('N', "/dev/null", "");
  HANDLE device = OpenQuery(u"\\\\.\\E:");
  ASSERT_NE(device, INVALID_HANDLE_VALUE);
  BOOL ok;
  DWORD returned = 99, error;

  // A short buffer gets a truncated reply and still succeeds. 32 bytes cover offsets 0 to 31, and
  // the bus type takes 28 to 31; Size at offset 4 still reports the full length, so a caller can
  // ask again with enough room.
  auto reply = Query(device, 32, &ok, &returned, &error);  // the bus type at 28 still fits
  EXPECT_TRUE(ok);
  EXPECT_EQ(returned, 32u);
  EXPECT_EQ(reply[28], BusTypeUsb);
  DWORD size;
  std::memcpy(&size, reply.data() + 4, 4);
  EXPECT_GT(size, 40u) << "Size tells the whole length";

  // Four bytes end before the Size field, so here the call fails instead of truncating.
  Query(device, 4, &ok, &returned, &error);
  EXPECT_FALSE(ok);
  EXPECT_EQ(error, ERROR_INSUFFICIENT_BUFFER);
  Query(device, 0, &ok, &returned, &error, StorageDeviceProperty, PropertyExistsQuery);
  EXPECT_TRUE(ok) << "the device property exists";
  Query(device, 1024, &ok, &returned, &error, StorageAdapterProperty);
  EXPECT_FALSE(ok);
  EXPECT_EQ(error, ERROR_NOT_SUPPORTED);
  // Eight bytes hold both ids but fall short of the 12-byte query structure.
  Query(device, 1024, &ok, &returned, &error, StorageDeviceProperty, PropertyStandardQuery, 8);
  EXPECT_FALSE(ok);
  EXPECT_EQ(error, ERROR_INVALID_PARAMETER);
  Query(device, 1024, &ok, &returned, &error, StorageDeviceProperty, PropertyStandardQuery, 18, 0x2D4808);  // IOCTL_STORAGE_EJECT_MEDIA: not offered
  EXPECT_FALSE(ok);
  EXPECT_EQ(error, ERROR_INVALID_FUNCTION);
  ASSERT_TRUE(CloseHandle(device));
  // Must run before another handle is opened, which could be given the same value and make the
  // closed one valid again.
  Query(device, 1024, &ok, &returned, &error);
  EXPECT_FALSE(ok);
  EXPECT_EQ(error, ERROR_INVALID_HANDLE);

  // The drive stands for /dev/null: opening it works, and the storage query is what fails.
  HANDLE notStorage = OpenQuery(u"\\\\.\\N:");
  ASSERT_NE(notStorage, INVALID_HANDLE_VALUE);
  Query(notStorage, 1024, &ok, &returned, &error);
  EXPECT_FALSE(ok);
  EXPECT_EQ(error, ERROR_INVALID_FUNCTION);
  CloseHandle(notStorage);
}

// ---- the rest ----

TEST(ErrorMode, IsProcessWideAndSetErrorModeAnswersThePreviousOne) {
  // The mode is shared by the whole process, so it is saved here and put back at the end for the
  // tests that follow.
  const UINT original = SetErrorMode(SEM_FAILCRITICALERRORS);
  EXPECT_EQ(GetErrorMode(), SEM_FAILCRITICALERRORS);
  // A new mode replaces the old one rather than adding to it: SEM_FAILCRITICALERRORS is gone from
  // the next answer.
  EXPECT_EQ(SetErrorMode(SEM_NOGPFAULTERRORBOX | SEM_NOOPENFILEERRORBOX), SEM_FAILCRITICALERRORS);
  EXPECT_EQ(GetErrorMode(), SEM_NOGPFAULTERRORBOX | SEM_NOOPENFILEERRORBOX);
  SetErrorMode(original);
}

TEST(LogicalDrives, AreTheLettersOfTheTable) {
  ztest::TempDir a, b;
  DosDevices table;
  table.Add('A', "", a.Path());
  table.Add('Z', "", b.Path());
  // Bit 0 stands for A and bit 25 for Z. Comparing the whole mask also proves that no other letter
  // is reported.
  EXPECT_EQ(GetLogicalDrives(), (1u << 0) | (1u << 25));
}

}  // namespace
