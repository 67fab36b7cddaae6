// The layout step on real disks: loop devices of 512- and 4096-byte sectors, from 3.1 GB to
// 2 TiB (sparse), laid out through the Windows calls the create command makes, and read back
// from the device and from the kernel.
#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>

#include "app/stick_layout.h"
#include "platform/win/disks.h"
#include "platform/win/windows.h"
#include "tests/support/loop_volume.h"
#include "tests/support/util.h"

namespace {

namespace fs = std::filesystem;
using ztest::Le32;
using ztest::MiB;
constexpr uint64_t TiB = 1ull << 40;

// A sparse disk image on a loop device of the given sector size, attached and detached here.
class SectorDisk {
 public:
  SectorDisk(uint64_t bytes, uint32_t sector) : dir_("zorvane-disk") {
    image_ = dir_.Path() + "/disk.img";
    if (ztest::Run("truncate -s " + std::to_string(bytes) + " " + image_) != 0) throw std::runtime_error("truncate");
    std::string out;
    if (ztest::Run("losetup --find --show --partscan --sector-size " + std::to_string(sector) + " " + image_, &out) != 0)
      throw std::runtime_error("losetup: " + out);
    node_ = ztest::TrimEnd(out);
  }
  ~SectorDisk() {
    ztest::Run("partx -d " + node_);
    ztest::Run("losetup -d " + node_);
  }
  const std::string& Node() const { return node_; }
  std::string Name() const { return node_.substr(5); }
  std::string Head(uint64_t offset, size_t bytes) const {
    std::ifstream in(node_, std::ios::binary);
    in.seekg(static_cast<std::streamoff>(offset));
    std::string data(bytes, '\0');
    in.read(data.data(), static_cast<std::streamsize>(bytes));
    return data;
  }
  void Write(uint64_t offset, const std::string& data) const {
    const int fd = ::open(node_.c_str(), O_WRONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::pwrite(fd, data.data(), data.size(), static_cast<off_t>(offset)), static_cast<ssize_t>(data.size()));
    ::fsync(fd);
    ::close(fd);
  }
  uint64_t Writes() const {
    std::ifstream in("/sys/block/" + Name() + "/stat");
    uint64_t v[5] = {};
    for (auto& x : v) in >> x;
    return v[4];
  }
  static std::string ReadSys(const std::string& path) {
    std::ifstream in(path);
    std::string line;
    std::getline(in, line);
    return line;
  }

 private:
  ztest::TempDir dir_;
  std::string image_, node_;
};

bool AllZero(const std::string& s) { return s.find_first_not_of('\0') == std::string::npos; }

// The disk's number as the storage stack answers it for a letter that names the disk.
DWORD NumberOf(const SectorDisk& disk, ztest::DosDevices& dos) {
  dos.Add('Q', disk.Node(), "");
  const HANDLE volume = CreateFileW(u"\\\\.\\Q:", 0, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr);
  EXPECT_NE(volume, INVALID_HANDLE_VALUE);
  STORAGE_DEVICE_NUMBER number{};
  DWORD returned = 0;
  EXPECT_TRUE(DeviceIoControl(volume, IOCTL_STORAGE_GET_DEVICE_NUMBER, nullptr, 0, &number, sizeof number, &returned, nullptr));
  EXPECT_EQ(number.PartitionNumber, 0u);
  CloseHandle(volume);
  return number.DeviceNumber;
}

String DrivePath(DWORD number) { return rtl::FromUtf8("\\\\.\\PhysicalDrive" + std::to_string(number)); }

// CREATE_DISK and SET_DRIVE_LAYOUT_EX as Create makes them; FALSE with the last error on refusal.
BOOL LayOut(DWORD number, const TStickLayout& plan, DWORD signature, uint64_t dataLength = 0) {
  const HANDLE disk = CreateFileW(DrivePath(number).c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ, nullptr,
                                  OPEN_EXISTING, 0, nullptr);
  if (disk == INVALID_HANDLE_VALUE) return FALSE;
  std::vector<BYTE> buffer(DriveLayoutSize(4), 0);
  auto* layout = reinterpret_cast<DRIVE_LAYOUT_INFORMATION_EX*>(buffer.data());
  layout->PartitionStyle = PARTITION_STYLE_MBR;
  layout->PartitionCount = 4;
  layout->Mbr.Signature = signature;
  auto entry = [&](int i, uint64_t start, uint64_t length, BYTE type, bool active) {
    auto& e = layout->PartitionEntry[i];
    e.StartingOffset.QuadPart = static_cast<LONGLONG>(start);
    e.PartitionLength.QuadPart = static_cast<LONGLONG>(length);
    e.RewritePartition = TRUE;
    e.Mbr.PartitionType = type;
    e.Mbr.BootIndicator = active;
  };
  entry(0, plan.DataStart, dataLength ? dataLength : plan.DataLength, 0x07, true);
  entry(1, plan.BootStart, plan.BootLength, 0xEF, false);
  DWORD returned = 0;
  BOOL ok = TRUE;
  // The table is checked before the new MBR is written: a refused layout writes nothing.
  if (dataLength == 0) {
    CREATE_DISK create{};
    create.PartitionStyle = PARTITION_STYLE_MBR;
    create.Mbr.Signature = signature;
    ok = DeviceIoControl(disk, IOCTL_DISK_CREATE_DISK, &create, sizeof create, nullptr, 0, &returned, nullptr);
  }
  if (ok) ok = DeviceIoControl(disk, IOCTL_DISK_SET_DRIVE_LAYOUT_EX, buffer.data(), static_cast<DWORD>(buffer.size()),
                               nullptr, 0, &returned, nullptr);
  const DWORD error = GetLastError();
  CloseHandle(disk);
  SetLastError(error);
  return ok;
}

struct DiskRow {
  const char* what;
  uint64_t bytes;
  uint32_t sector;
};

void PrintTo(const DiskRow& row, std::ostream* os) { *os << row.what; }

class DiskLayout : public ::testing::TestWithParam<DiskRow> {};

TEST_P(DiskLayout, TheTableTheKernelAndTheWipes) {
  const DiskRow& row = GetParam();
  SectorDisk disk(row.bytes, row.sector);
  ztest::DosDevices dos;
  // What the stick held before: an old loader, an ISO 9660 descriptor, a backup GPT, a file system
  // where the boot partition will be.
  disk.Write(0, std::string(446, '\x33'));
  disk.Write(32768, std::string("\x01" "CD001", 6));
  disk.Write(row.bytes - 512, "EFI PART");
  const TStickLayout plan = PlanStickLayout(row.bytes, row.sector, 3 * MiB, u"Q:");
  ASSERT_TRUE(plan.Refusal.empty()) << rtl::ToUtf8(plan.Refusal);
  disk.Write(plan.BootStart + 3, "MSWIN4.1");
  const DWORD number = NumberOf(disk, dos);

  ASSERT_TRUE(LayOut(number, plan, 0x1234ABCD)) << GetLastError();

  const std::string head = disk.Head(0, MiB);
  EXPECT_TRUE(AllZero(head.substr(0, 440))) << "boot code bytes are left to the boot tool";
  EXPECT_EQ(Le32(head, 440), 0x1234ABCDu);
  EXPECT_EQ(head.substr(510, 2), std::string("\x55\xAA", 2));
  const uint64_t s = row.sector;
  // Entry 1: active NTFS from 1 MiB to the boot partition; entry 2: 0xEF to the end; 3 and 4 empty.
  EXPECT_EQ(uint8_t(head[446]), 0x80);
  EXPECT_EQ(uint8_t(head[446 + 4]), 0x07);
  EXPECT_EQ(Le32(head, 446 + 8), MiB / s);
  EXPECT_EQ(Le32(head, 446 + 12), plan.DataLength / s);
  EXPECT_EQ(uint8_t(head[462]), 0x00);
  EXPECT_EQ(uint8_t(head[462 + 4]), 0xEF);
  EXPECT_EQ(Le32(head, 462 + 8), plan.BootStart / s);
  EXPECT_EQ(Le32(head, 462 + 12), plan.BootLength / s);
  EXPECT_TRUE(AllZero(head.substr(478, 32)));
  // CHS of the first partition's start on 255 heads, 63 sectors.
  const uint64_t lba = MiB / s;
  EXPECT_EQ(uint8_t(head[447]), (lba / 63) % 255);
  EXPECT_EQ(uint8_t(head[448]) & 0x3F, lba % 63 + 1);
  EXPECT_TRUE(AllZero(head.substr(512))) << "the rest of the first MiB is zeroed";
  EXPECT_TRUE(AllZero(disk.Head(row.bytes - MiB, MiB))) << "the last MiB is zeroed";
  EXPECT_TRUE(AllZero(disk.Head(plan.BootStart, MiB))) << "the boot partition is left blank";

  // The kernel shows both partitions, in 512-byte units.
  const std::string sys = "/sys/block/" + disk.Name() + "/" + disk.Name();
  EXPECT_EQ(SectorDisk::ReadSys(sys + "p1/start"), std::to_string(MiB / 512));
  EXPECT_EQ(SectorDisk::ReadSys(sys + "p1/size"), std::to_string(plan.DataLength / 512));
  EXPECT_EQ(SectorDisk::ReadSys(sys + "p2/start"), std::to_string(plan.BootStart / 512));
  EXPECT_EQ(SectorDisk::ReadSys(sys + "p2/size"), std::to_string(plan.BootLength / 512));
  EXPECT_EQ(::access((disk.Node() + "p1").c_str(), F_OK), 0);

  // And the storage stack reads the same layout back.
  const HANDLE query = CreateFileW(DrivePath(number).c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                   OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(query, INVALID_HANDLE_VALUE);
  std::vector<BYTE> buffer(DriveLayoutSize(8));
  DWORD returned = 0;
  ASSERT_TRUE(DeviceIoControl(query, IOCTL_DISK_GET_DRIVE_LAYOUT_EX, nullptr, 0, buffer.data(),
                              static_cast<DWORD>(buffer.size()), &returned, nullptr));
  const auto* layout = reinterpret_cast<const DRIVE_LAYOUT_INFORMATION_EX*>(buffer.data());
  EXPECT_EQ(layout->PartitionStyle, DWORD(PARTITION_STYLE_MBR));
  EXPECT_EQ(layout->Mbr.Signature, 0x1234ABCDu);
  ASSERT_EQ(layout->PartitionCount, 2u);
  EXPECT_EQ(uint64_t(layout->PartitionEntry[1].StartingOffset.QuadPart), plan.BootStart);
  EXPECT_EQ(layout->PartitionEntry[1].Mbr.PartitionType, 0xEF);
  EXPECT_TRUE(layout->PartitionEntry[0].Mbr.BootIndicator);
  DISK_GEOMETRY_EX geometry{};
  ASSERT_TRUE(DeviceIoControl(query, IOCTL_DISK_GET_DRIVE_GEOMETRY_EX, nullptr, 0, &geometry, sizeof geometry,
                              &returned, nullptr));
  EXPECT_EQ(uint64_t(geometry.DiskSize.QuadPart), row.bytes);
  EXPECT_EQ(geometry.Geometry.BytesPerSector, row.sector);
  CloseHandle(query);

  // The letter goes to a partition of the new layout: under a drive table, its device link.
  const String disk2 = rtl::FromUtf8("\\Device\\Harddisk" + std::to_string(number) + "\\Partition");
  ASSERT_TRUE(DefineDosDeviceW(DDD_RAW_TARGET_PATH, u"Q:", (disk2 + u"2").c_str()));
  EXPECT_EQ(fs::read_symlink(dos.Path() + "/q::").string(), disk.Node() + "p2");
  EXPECT_FALSE(DefineDosDeviceW(DDD_RAW_TARGET_PATH, u"Q:", (disk2 + u"3").c_str()));
  EXPECT_EQ(GetLastError(), DWORD(ERROR_FILE_NOT_FOUND)) << "no third partition";
  EXPECT_FALSE(DefineDosDeviceW(DDD_RAW_TARGET_PATH, u"Q:", u"\\Device\\Floppy0"));
  EXPECT_EQ(GetLastError(), DWORD(ERROR_INVALID_PARAMETER));
  EXPECT_EQ(fs::read_symlink(dos.Path() + "/q::").string(), disk.Node() + "p2");
}

INSTANTIATE_TEST_SUITE_P(Disks, DiskLayout,
                         ::testing::Values(DiskRow{"3.1 GB, 512", 3100000000ull / 4096 * 4096, 512},
                                           DiskRow{"4 GiB, 4096", 4096 * MiB, 4096},
                                           DiskRow{"2 TiB, 512", 2 * TiB, 512},
                                           DiskRow{"2 TiB, 4096", 2 * TiB, 4096}),
                         [](const auto& info) {
                           return std::to_string(info.param.bytes / MiB) + "MiB_" + std::to_string(info.param.sector);
                         });

// What MBR cannot describe is refused before anything is written.
TEST(DiskLayoutRefusal, PastMbrsReachNothingIsWritten) {
  const uint64_t bytes = 2 * TiB + 4 * MiB;
  SectorDisk disk(bytes, 512);
  ztest::DosDevices dos;
  disk.Write(0, std::string(512, '\x44'));
  const std::string before = disk.Head(0, 4096);
  const DWORD number = NumberOf(disk, dos);
  // The planner refuses the disk...
  const TStickLayout refused = PlanStickLayout(bytes, 512, MiB, u"Q:");
  EXPECT_NE(rtl::ToUtf8(refused.Refusal).find("nothing was written"), std::string::npos);
  // ...and the layer refuses an entry that ends past 2^32 sectors, or past the disk, or overlaps.
  TStickLayout plan;
  plan.DataStart = MiB;
  plan.BootStart = bytes - 64 * MiB;
  plan.BootLength = 64 * MiB;
  const uint64_t writes = disk.Writes();
  EXPECT_FALSE(LayOut(number, plan, 7, plan.BootStart - MiB));
  EXPECT_EQ(GetLastError(), DWORD(ERROR_INVALID_PARAMETER));
  plan.BootStart = MiB * 2;
  plan.BootLength = 64 * MiB;
  EXPECT_FALSE(LayOut(number, plan, 7, 10 * MiB)) << "overlapping entries";
  EXPECT_EQ(GetLastError(), DWORD(ERROR_INVALID_PARAMETER));
  EXPECT_EQ(disk.Writes(), writes);
  EXPECT_TRUE(disk.Head(0, 4096) == before);
}

// The disk lock: a volume of the disk in use elsewhere keeps the disk from being laid out.
TEST(DiskLayoutRefusal, AVolumeInUseKeepsTheDiskAsItIs) {
  ztest::LoopVolumeOptions options;
  options.size = 64 * MiB;
  options.fsType = "ext4";
  options.partitioned = true;
  ztest::LoopVolume volume(options);
  std::ofstream open(volume.Mount() + "/open.txt");
  ztest::DosDevices dos;
  dos.Add('Q', volume);
  const HANDLE h = CreateFileW(u"\\\\.\\Q:", 0, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  STORAGE_DEVICE_NUMBER number{};
  DWORD returned = 0;
  ASSERT_TRUE(DeviceIoControl(h, IOCTL_STORAGE_GET_DEVICE_NUMBER, nullptr, 0, &number, sizeof number, &returned, nullptr));
  EXPECT_EQ(number.PartitionNumber, 1u);
  CloseHandle(h);
  const HANDLE disk = CreateFileW(DrivePath(number.DeviceNumber).c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ,
                                  nullptr, OPEN_EXISTING, 0, nullptr);
  EXPECT_EQ(disk, INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), DWORD(ERROR_SHARING_VIOLATION));
  open.close();
}

}  // namespace
