// The file-system controls of "\\.\E:" on real loop-device volumes: NTFS's layout and cluster
// bitmap as ntfs-3g's own tools read them, the lock that keeps mounts out, the dismount, the
// volume's length, and unbuffered writes that take whole sectors only.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <memory>
#include <new>

#include "platform/core/ustring.h"
#include "platform/drives/drive_table.h"
#include "platform/win/disks.h"
#include "platform/win/windows.h"
#include "tests/support/handle.h"
#include "tests/support/loop_volume.h"
#include "tests/support/old_bytes.h"
#include "tests/support/util.h"

namespace {

using ztest::Handle;
using ztest::MiB;

HANDLE OpenE(DWORD access, DWORD flags = 0) {
  return CreateFileW(u"\\\\.\\E:", access, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, flags, nullptr);
}

// The control's answer: TRUE, or the last error it left.
DWORD Control(HANDLE h, DWORD code, void* in = nullptr, DWORD inSize = 0, void* out = nullptr, DWORD outSize = 0,
              DWORD* returned = nullptr) {
  DWORD ignored = 0;
  return DeviceIoControl(h, code, in, inSize, out, outSize, returned ? returned : &ignored, nullptr) ? ERROR_SUCCESS
                                                                                                   : GetLastError();
}

// $Bitmap's data as ntfs-3g's ntfscat reads it.
std::string BitmapByNtfs3g(const std::string& device) {
  std::string out;
  EXPECT_EQ(ztest::RunForStdout("ntfscat -f -i 6 " + device, &out), 0);
  return out;
}

uint64_t DeviceBytes(const std::string& node) {
  std::string out;
  ztest::Run("blockdev --getsize64 " + node, &out);
  return std::stoull(out);
}

// A file's extents as FSCTL_GET_RETRIEVAL_POINTERS names them: the next VCN and the first cluster.
using Extents = std::vector<std::pair<int64_t, int64_t>>;

// What the device holds in those clusters (of 4096 bytes), in the file's order.
std::string ClustersAt(const std::string& node, const Extents& extents) {
  std::string bytes;
  int64_t vcn = 0;
  const int device = ::open(node.c_str(), O_RDONLY | O_CLOEXEC);
  for (const auto& [next, lcn] : extents) {
    std::string extent((next - vcn) * 4096, '\0');
    if (::pread(device, extent.data(), extent.size(), lcn * 4096) != ssize_t(extent.size())) ADD_FAILURE() << "short read";
    bytes += extent;
    vcn = next;
  }
  ::close(device);
  return bytes;
}

class VolumeControls : public ::testing::Test {
 protected:
  // An NTFS volume of an odd size (a tail past its last cluster), made by mkntfs with this
  // cluster size, with files and folders written through ntfs-3g, unmounted again.
  void MakeNtfs(uint64_t bytes, int clusterBytes) {
    volume_ = std::make_unique<ztest::LoopVolume>(bytes, "", "");
    ASSERT_EQ(ztest::Run("mkntfs -Q -F -q -c " + std::to_string(clusterBytes) + " -L CONTROLS " + volume_->Device() +
                         " >/dev/null 2>&1"),
              0);
    const std::string root = volume_->Mount();
    ASSERT_EQ(ztest::Run("mkdir -p '" + root + "/a/b' && head -c 3000000 /dev/urandom >'" + root + "/big' && " +
                         "for i in $(seq 1 150); do head -c $((i * 97)) /dev/urandom >'" + root + "/a/b/f'$i; done && " +
                         "rm '" + root + "/a/b/f7' '" + root + "/a/b/f70'"),
              0);
    volume_->Unmount();
    dos_.Add('E', *volume_);
  }

  // "parts", a file of `bytes` random bytes on a 64 MiB volume first filled with files of
  // `pieceBytes` and then rid of every other one, so that it takes their holes; the volume let go
  // again (the driver writes its records then: mounted afresh, the table is current). Its bytes.
  std::string FileInHoles(uint64_t pieceBytes, uint64_t bytes) {
    MakeNtfs(64 * MiB, 4096);
    const auto folder = win::drives::MountFolder('E');
    if (!folder) {
      ADD_FAILURE() << win::drives::LastMountError();
      return {};
    }
    EXPECT_EQ(ztest::Run("cd '" + *folder + "' && mkdir fill && for i in $(seq 1 " +
                         std::to_string(64 * MiB / pieceBytes) + "); do head -c " + std::to_string(pieceBytes) +
                         " /dev/zero >fill/$i 2>/dev/null || break; done; rm -f fill/*[02468] && sync && head -c " +
                         std::to_string(bytes) + " /dev/urandom >parts && sync"),
              0);
    std::string content = ztest::ReadWhole(*folder + "/parts");
    EXPECT_TRUE(win::drives::Unmount('E'));
    return content;
  }

  ztest::DosDevices dos_;
  std::unique_ptr<ztest::LoopVolume> volume_;
};

class NtfsVolumes : public VolumeControls, public ::testing::WithParamInterface<int> {};

TEST_P(NtfsVolumes, LayoutAndBitmapAreWhatNtfs3gReads) {
  MakeNtfs(100 * MiB + 7 * 512, GetParam());
  const Handle volume(OpenE(0));
  ASSERT_TRUE(volume.Valid()) << volume.Error();
  NTFS_VOLUME_DATA_BUFFER data{};
  DWORD returned = 0;
  ASSERT_EQ(Control(volume.Get(), FSCTL_GET_NTFS_VOLUME_DATA, nullptr, 0, &data, sizeof data, &returned), ERROR_SUCCESS);
  EXPECT_EQ(returned, sizeof data);

  auto info = ztest::NtfsInfo(volume_->Device());
  const uint64_t clusters = std::stoull(info["Volume Size in Clusters"]);
  EXPECT_EQ(data.BytesPerCluster, std::stoul(info["Cluster Size"]));
  EXPECT_EQ(uint64_t(data.TotalClusters.QuadPart), clusters);
  EXPECT_EQ(data.BytesPerSector, 512u);
  EXPECT_EQ(data.BytesPerFileRecordSegment, std::stoul(info["MFT Record Size"]));
  EXPECT_EQ(std::to_string(data.MftStartLcn.QuadPart), info["LCN of Data Attribute for FILE_MFT"]);
  EXPECT_EQ(std::to_string(data.Mft2StartLcn.QuadPart), info["LCN of Data Attribute for File_MFTMirr"]);
  EXPECT_EQ(std::to_string(data.MftZoneStart.QuadPart), info["MFT Zone Start"]);
  EXPECT_EQ(std::to_string(data.MftZoneEnd.QuadPart), info["MFT Zone End"]);
  // mkntfs keeps the device's last sector for the backup boot sector.
  EXPECT_EQ(uint64_t(data.NumberSectors.QuadPart + 1) * 512, DeviceBytes(volume_->Device()));
  EXPECT_GE(data.MftValidDataLength.QuadPart, int64_t(150) * data.BytesPerFileRecordSegment) << "a record a file";
  EXPECT_EQ(data.MftValidDataLength.QuadPart % data.BytesPerFileRecordSegment, 0);

  // The bitmap, whole and from a later cluster into a buffer too small for the rest.
  const std::string expected = BitmapByNtfs3g(volume_->Device()).substr(0, (clusters + 7) / 8);
  std::vector<BYTE> whole(offsetof(VOLUME_BITMAP_BUFFER, Buffer) + expected.size());
  STARTING_LCN_INPUT_BUFFER from{};
  ASSERT_EQ(Control(volume.Get(), FSCTL_GET_VOLUME_BITMAP, &from, sizeof from, whole.data(), whole.size(), &returned),
            ERROR_SUCCESS);
  EXPECT_EQ(returned, whole.size());
  const auto* answer = reinterpret_cast<const VOLUME_BITMAP_BUFFER*>(whole.data());
  EXPECT_EQ(answer->StartingLcn.QuadPart, 0);
  EXPECT_EQ(uint64_t(answer->BitmapSize.QuadPart), clusters);
  EXPECT_TRUE(std::memcmp(answer->Buffer, expected.data(), expected.size()) == 0);
  uint64_t used = 0;
  for (uint64_t c = 0; c < clusters; ++c) used += (uint8_t(expected[c / 8]) >> (c % 8)) & 1;
  EXPECT_EQ(uint64_t(data.FreeClusters.QuadPart), clusters - used);

  from.StartingLcn.QuadPart = 21;  // answered from cluster 16, a whole byte of the bitmap
  std::vector<BYTE> part(offsetof(VOLUME_BITMAP_BUFFER, Buffer) + 10);
  EXPECT_EQ(Control(volume.Get(), FSCTL_GET_VOLUME_BITMAP, &from, sizeof from, part.data(), part.size(), &returned),
            ERROR_MORE_DATA);
  EXPECT_EQ(returned, part.size());
  answer = reinterpret_cast<const VOLUME_BITMAP_BUFFER*>(part.data());
  EXPECT_EQ(answer->StartingLcn.QuadPart, 16);
  EXPECT_EQ(uint64_t(answer->BitmapSize.QuadPart), clusters - 16);
  EXPECT_TRUE(std::memcmp(answer->Buffer, expected.data() + 2, 10) == 0);

  from.StartingLcn.QuadPart = static_cast<LONGLONG>(clusters + 8);
  EXPECT_EQ(Control(volume.Get(), FSCTL_GET_VOLUME_BITMAP, &from, sizeof from, part.data(), part.size()),
            ERROR_INVALID_PARAMETER);
}

INSTANTIATE_TEST_SUITE_P(Clusters, NtfsVolumes, ::testing::Values(512, 4096, 65536));

TEST_F(VolumeControls, OtherFileSystemsHaveNoNtfsControls) {
  volume_ = std::make_unique<ztest::LoopVolume>(64 * MiB, "fat32", "NOTNTFS");
  dos_.Add('E', *volume_);
  const Handle volume(OpenE(GENERIC_READ));
  ASSERT_TRUE(volume.Valid());
  NTFS_VOLUME_DATA_BUFFER data{};
  EXPECT_EQ(Control(volume.Get(), FSCTL_GET_NTFS_VOLUME_DATA, nullptr, 0, &data, sizeof data), ERROR_INVALID_FUNCTION);
  STARTING_LCN_INPUT_BUFFER from{};
  std::vector<BYTE> bitmap(4096);
  EXPECT_EQ(Control(volume.Get(), FSCTL_GET_VOLUME_BITMAP, &from, sizeof from, bitmap.data(), bitmap.size()),
            ERROR_INVALID_FUNCTION);
}

TEST_F(VolumeControls, TheLockKeepsMountsOutUntilUnlockedAndIsRefusedWhileAFileIsOpen) {
  MakeNtfs(64 * MiB, 4096);
  const auto mounted = [&] { return win::drives::MountPoints(volume_->Device()).size(); };
  ASSERT_TRUE(win::drives::MountFolder('E')) << win::drives::LastMountError();
  {
    // A file open on the volume: the lock is refused, the mount stays.
    std::ofstream open(volume_->MountDir() + "/open.txt");
    const Handle volume(OpenE(GENERIC_READ | GENERIC_WRITE));
    ASSERT_TRUE(volume.Valid());
    EXPECT_EQ(Control(volume.Get(), FSCTL_LOCK_VOLUME), ERROR_ACCESS_DENIED);
    EXPECT_EQ(Control(volume.Get(), FSCTL_DISMOUNT_VOLUME), ERROR_ACCESS_DENIED);
    EXPECT_EQ(mounted(), 1u);
  }
  {
    const Handle volume(OpenE(GENERIC_READ | GENERIC_WRITE));
    ASSERT_EQ(Control(volume.Get(), FSCTL_LOCK_VOLUME), ERROR_SUCCESS);
    EXPECT_EQ(mounted(), 0u);
    const Handle other(OpenE(GENERIC_READ | GENERIC_WRITE));
    EXPECT_EQ(Control(other.Get(), FSCTL_LOCK_VOLUME), ERROR_ACCESS_DENIED);
    EXPECT_FALSE(win::drives::MountFolder('E')) << "mounted while locked";
    EXPECT_EQ(Control(volume.Get(), FSCTL_DISMOUNT_VOLUME), ERROR_SUCCESS);
    EXPECT_EQ(Control(volume.Get(), FSCTL_ALLOW_EXTENDED_DASD_IO), ERROR_SUCCESS);
    EXPECT_EQ(Control(volume.Get(), FSCTL_UNLOCK_VOLUME), ERROR_SUCCESS);
    EXPECT_EQ(Control(volume.Get(), FSCTL_UNLOCK_VOLUME), ERROR_NOT_LOCKED);
    EXPECT_TRUE(win::drives::MountFolder('E')) << win::drives::LastMountError();
    // Locked again, and let go by closing the handle.
    ASSERT_EQ(Control(volume.Get(), FSCTL_LOCK_VOLUME), ERROR_SUCCESS);
    EXPECT_EQ(mounted(), 0u);
  }
  EXPECT_TRUE(win::drives::MountFolder('E')) << win::drives::LastMountError();
  // Unlocked, a dismount undoes the idle mount.
  const Handle volume(OpenE(GENERIC_READ | GENERIC_WRITE));
  EXPECT_EQ(Control(volume.Get(), FSCTL_DISMOUNT_VOLUME), ERROR_SUCCESS);
  EXPECT_EQ(mounted(), 0u);
}

TEST_F(VolumeControls, UnbufferedWritesTakeWholeSectorsAndTheLengthIsTheDevices) {
  ztest::LoopVolumeOptions options;
  options.size = 17 * MiB;
  options.partitioned = true;
  volume_ = std::make_unique<ztest::LoopVolume>(options);
  dos_.Add('E', *volume_);
  for (const DWORD flags : {DWORD(0), FILE_FLAG_NO_BUFFERING}) {
    SCOPED_TRACE(flags ? "unbuffered" : "buffered");
    const Handle volume(OpenE(GENERIC_READ | GENERIC_WRITE, flags));
    ASSERT_TRUE(volume.Valid()) << volume.Error();
    GET_LENGTH_INFORMATION length{};
    ASSERT_EQ(Control(volume.Get(), IOCTL_DISK_GET_LENGTH_INFO, nullptr, 0, &length, sizeof length), ERROR_SUCCESS);
    EXPECT_EQ(uint64_t(length.Length.QuadPart), DeviceBytes(volume_->Device()));

    std::unique_ptr<BYTE, void (*)(BYTE*)> sector(static_cast<BYTE*>(::operator new(4096, std::align_val_t(4096))),
                                                 [](BYTE* p) { ::operator delete(p, std::align_val_t(4096)); });
    std::memset(sector.get(), 0x5A, 4096);
    DWORD written = 0;
    EXPECT_TRUE(WriteFile(volume.Get(), sector.get(), 512, &written, nullptr));
    EXPECT_EQ(written, 512u);
    // A part of a sector, or a sector from the middle of one: only through the cache.
    const BOOL partial = WriteFile(volume.Get(), sector.get(), 100, &written, nullptr);
    LARGE_INTEGER position{};
    position.QuadPart = 100;
    ASSERT_TRUE(SetFilePointerEx(volume.Get(), position, nullptr, FILE_BEGIN));
    const BOOL unaligned = WriteFile(volume.Get(), sector.get(), 512, &written, nullptr);
    EXPECT_EQ(partial, flags ? FALSE : TRUE);
    EXPECT_EQ(unaligned, flags ? FALSE : TRUE);
    if (flags) {
      EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
    }
  }
  // The whole disk's length, through its own handle.
  const Handle volume(OpenE(0));
  STORAGE_DEVICE_NUMBER number{};
  ASSERT_EQ(Control(volume.Get(), IOCTL_STORAGE_GET_DEVICE_NUMBER, nullptr, 0, &number, sizeof number), ERROR_SUCCESS);
  const String path = u"\\\\.\\PhysicalDrive" + rtl::FromUtf8(std::to_string(number.DeviceNumber));
  const Handle disk(CreateFileW(path.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr));
  ASSERT_TRUE(disk.Valid()) << disk.Error();
  GET_LENGTH_INFORMATION length{};
  ASSERT_EQ(Control(disk.Get(), IOCTL_DISK_GET_LENGTH_INFO, nullptr, 0, &length, sizeof length), ERROR_SUCCESS);
  EXPECT_EQ(uint64_t(length.Length.QuadPart), DeviceBytes(volume_->Disk()));
}

// The dismount drops the device's cache: what the device holds now is what is read next, also
// where the system had cached something else.
TEST_F(VolumeControls, TheDismountDropsTheDevicesCache) {
  volume_ = std::make_unique<ztest::LoopVolume>(64 * MiB, "ext4", "");
  dos_.Add('E', *volume_);
  ASSERT_TRUE(win::drives::MountFolder('E')) << win::drives::LastMountError();
  const std::string device = volume_->Device();
  const auto firstBytes = [&] {
    std::string head(16, '\0');
    const int fd = ::open(device.c_str(), O_RDONLY | O_CLOEXEC);
    EXPECT_EQ(::pread(fd, head.data(), head.size(), 0), 16);
    ::close(fd);
    return head;
  };
  const std::string cached = firstBytes();
  // The device's store changes behind the system's back (the image behind the loop device).
  const int image = ::open(volume_->Image().c_str(), O_WRONLY | O_CLOEXEC);
  ASSERT_GE(image, 0);
  ASSERT_EQ(::pwrite(image, "ZORVANE-CHANGED!", 16, 0), 16);
  ::close(image);
  ASSERT_EQ(firstBytes(), cached) << "the system's cache answers until it is dropped";
  {
    const Handle volume(OpenE(GENERIC_READ | GENERIC_WRITE));
    ASSERT_EQ(Control(volume.Get(), FSCTL_LOCK_VOLUME), ERROR_SUCCESS);
    ASSERT_EQ(Control(volume.Get(), FSCTL_DISMOUNT_VOLUME), ERROR_SUCCESS);
    EXPECT_EQ(firstBytes(), "ZORVANE-CHANGED!");
  }
  // Unlocked, the dismount drops it too.
  ASSERT_TRUE(win::drives::MountFolder('E')) << win::drives::LastMountError();
  ASSERT_EQ(firstBytes(), "ZORVANE-CHANGED!");
  ASSERT_EQ(ztest::Run("printf ZORVANE-AGAIN-16 | dd of='" + volume_->Image() + "' conv=notrunc status=none"), 0);
  ASSERT_EQ(firstBytes(), "ZORVANE-CHANGED!") << "cached while mounted";
  const Handle volume(OpenE(GENERIC_READ | GENERIC_WRITE));
  ASSERT_EQ(Control(volume.Get(), FSCTL_DISMOUNT_VOLUME), ERROR_SUCCESS);
  EXPECT_EQ(firstBytes(), "ZORVANE-AGAIN-16");
}

// FILE_FLAG_NO_BUFFERING on a file: its bytes come from the device, not from the system's cache of
// the file, which may hold something else.
TEST_F(VolumeControls, AnUnbufferedReadOfAFileReturnsWhatTheDeviceHolds) {
  volume_ = std::make_unique<ztest::LoopVolume>(64 * MiB, "ext4", "");
  dos_.Add('E', *volume_);
  const auto folder = win::drives::MountFolder('E');
  ASSERT_TRUE(folder) << win::drives::LastMountError();
  const std::string path = *folder + "/file.bin";
  {
    std::string bytes(64 * 1024, 'a');
    bytes.replace(8192, 16, "ZORVANE-ORIGINAL");
    std::ofstream(path, std::ios::binary) << bytes;
  }
  ASSERT_EQ(ztest::Run("sync"), 0);
  ASSERT_EQ(ztest::ReadWhole(path).substr(8192, 16), "ZORVANE-ORIGINAL");  // now in the file's cache
  // The device changes under the file: its store (the image behind the loop device) at the file's block.
  std::string out;
  ASSERT_EQ(ztest::Run("dd if=" + volume_->Device() +
                           " bs=1M iflag=direct status=none | grep -a -b -o -F ZORVANE-ORIGINAL | head -1",
                       &out),
            0);
  ASSERT_NE(out.find(':'), std::string::npos) << "the file's bytes are not on the device";
  const auto at = static_cast<off_t>(std::stoull(out.substr(0, out.find(':'))));
  const int image = ::open(volume_->Image().c_str(), O_WRONLY | O_CLOEXEC);
  ASSERT_GE(image, 0);
  ASSERT_EQ(::pwrite(image, "ZORVANE-ONDEVICE", 16, at), 16);
  ::close(image);
  EXPECT_EQ(ztest::ReadWhole(path).substr(8192, 16), "ZORVANE-ORIGINAL") << "the file's cache still answers";

  const Handle file(CreateFileW(u"E:\\file.bin", GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                FILE_FLAG_NO_BUFFERING | FILE_FLAG_SEQUENTIAL_SCAN, nullptr));
  ASSERT_TRUE(file.Valid()) << file.Error();
  std::unique_ptr<BYTE, void (*)(BYTE*)> buffer(static_cast<BYTE*>(::operator new(65536, std::align_val_t(4096))),
                                               [](BYTE* p) { ::operator delete(p, std::align_val_t(4096)); });
  DWORD got = 0;
  ASSERT_TRUE(ReadFile(file.Get(), buffer.get(), 65536, &got, nullptr)) << GetLastError();
  EXPECT_EQ(got, 65536u);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(buffer.get()) + 8192, 16), "ZORVANE-ONDEVICE");
}

// FSCTL_GET_RETRIEVAL_POINTERS on a file of an NTFS volume: the clusters it names hold the file's
// bytes, in order, as the device returns them.
TEST_F(VolumeControls, RetrievalPointersNameTheClustersThatHoldAFilesBytes) {
  // Pieces of 1 MiB: a file of 4 MB takes a few holes.
  const std::string bytes = FileInHoles(MiB, 4000000);
  ASSERT_EQ(bytes.size(), 4000000u);
  const Handle file(CreateFileW(u"E:\\parts", GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr));
  ASSERT_TRUE(file.Valid()) << file.Error();
  STARTING_VCN_INPUT_BUFFER from{};
  std::vector<BYTE> buffer(16 + 8 * 16);
  const auto& answer = *reinterpret_cast<const RETRIEVAL_POINTERS_BUFFER*>(buffer.data());
  DWORD returned = 0;
  ASSERT_EQ(Control(file.Get(), FSCTL_GET_RETRIEVAL_POINTERS, &from, sizeof from, buffer.data(), buffer.size(),
                    &returned),
            ERROR_SUCCESS);
  const DWORD extents = answer.ExtentCount;
  ASSERT_GE(extents, 2u) << "the file lies in one piece";
  EXPECT_EQ(returned, 16u + extents * 16);
  EXPECT_EQ(answer.StartingVcn.QuadPart, 0);
  EXPECT_EQ(answer.Extents[extents - 1].NextVcn.QuadPart, (4000000 + 4095) / 4096);
  Extents named;
  for (DWORD i = 0; i < answer.ExtentCount; ++i)
    named.emplace_back(answer.Extents[i].NextVcn.QuadPart, answer.Extents[i].Lcn.QuadPart);
  EXPECT_TRUE(ClustersAt(volume_->Device(), named).substr(0, bytes.size()) == bytes) << "the clusters hold other bytes";

  // From the second extent on; a buffer with room for one extent; past the end.
  from.StartingVcn = answer.Extents[0].NextVcn;
  RETRIEVAL_POINTERS_BUFFER one{};
  EXPECT_EQ(Control(file.Get(), FSCTL_GET_RETRIEVAL_POINTERS, &from, sizeof from, &one, sizeof one),
            extents > 2 ? ERROR_MORE_DATA : ERROR_SUCCESS);
  EXPECT_EQ(one.ExtentCount, 1u);
  EXPECT_EQ(one.StartingVcn.QuadPart, from.StartingVcn.QuadPart);
  EXPECT_EQ(one.Extents[0].Lcn.QuadPart, answer.Extents[1].Lcn.QuadPart);
  from.StartingVcn.QuadPart = 0;
  EXPECT_EQ(Control(file.Get(), FSCTL_GET_RETRIEVAL_POINTERS, &from, sizeof from, &one, sizeof one), ERROR_MORE_DATA);
  EXPECT_EQ(one.ExtentCount, 1u);
  from.StartingVcn.QuadPart = 1000;
  EXPECT_EQ(Control(file.Get(), FSCTL_GET_RETRIEVAL_POINTERS, &from, sizeof from, &one, sizeof one), ERROR_HANDLE_EOF);

  // A file kept in its record has no clusters.
  const Handle small(CreateFileW(u"E:\\a\\b\\f1", GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr));
  ASSERT_TRUE(small.Valid()) << small.Error();
  from.StartingVcn.QuadPart = 0;
  EXPECT_EQ(Control(small.Get(), FSCTL_GET_RETRIEVAL_POINTERS, &from, sizeof from, &one, sizeof one), ERROR_HANDLE_EOF);
}

// A file in more pieces than its record has room for: NTFS moves its runs to extension records that
// an attribute list names, and the controls still name every cluster, in order.
TEST_F(VolumeControls, RetrievalPointersFollowTheAttributeListOfAFileInManyPieces) {
  // Pieces of 16 KiB: a file of 20 MB takes hundreds of holes.
  const std::string bytes = FileInHoles(16384, 20000000);
  ASSERT_EQ(bytes.size(), 20000000u);
  std::string listing;
  ASSERT_EQ(ztest::Run("ntfsinfo -v -F /parts " + volume_->Device() + " 2>/dev/null", &listing), 0);
  ASSERT_NE(listing.find("$ATTRIBUTE_LIST"), std::string::npos) << "the file's runs fit in its record";

  const Handle file(CreateFileW(u"E:\\parts", GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr));
  ASSERT_TRUE(file.Valid()) << file.Error();
  // Asked for a few extents at a time, as a reader of a large file does.
  Extents extents;
  STARTING_VCN_INPUT_BUFFER from{};
  std::vector<BYTE> buffer(16 + 4 * 16);
  const auto& answer = *reinterpret_cast<const RETRIEVAL_POINTERS_BUFFER*>(buffer.data());
  for (DWORD result = ERROR_MORE_DATA; result == ERROR_MORE_DATA;) {
    result = Control(file.Get(), FSCTL_GET_RETRIEVAL_POINTERS, &from, sizeof from, buffer.data(), buffer.size());
    ASSERT_TRUE(result == ERROR_SUCCESS || result == ERROR_MORE_DATA) << result;
    ASSERT_EQ(answer.StartingVcn.QuadPart, from.StartingVcn.QuadPart);
    for (DWORD i = 0; i < answer.ExtentCount; ++i)
      extents.emplace_back(answer.Extents[i].NextVcn.QuadPart, answer.Extents[i].Lcn.QuadPart);
    from.StartingVcn.QuadPart = extents.back().first;
  }
  EXPECT_GT(extents.size(), 200u);
  EXPECT_EQ(extents.back().first, (20000000 + 4095) / 4096);
  EXPECT_TRUE(ClustersAt(volume_->Device(), extents).substr(0, bytes.size()) == bytes)
      << "the clusters hold other bytes";
}

TEST_F(VolumeControls, RetrievalPointersAreNtfsOnly) {
  volume_ = std::make_unique<ztest::LoopVolume>(64 * MiB, "ext4", "");
  dos_.Add('E', *volume_);
  const auto folder = win::drives::MountFolder('E');
  ASSERT_TRUE(folder) << win::drives::LastMountError();
  std::ofstream(*folder + "/file.bin") << std::string(100000, 'x');
  const Handle file(CreateFileW(u"E:\\file.bin", GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr));
  ASSERT_TRUE(file.Valid()) << file.Error();
  STARTING_VCN_INPUT_BUFFER from{};
  RETRIEVAL_POINTERS_BUFFER one{};
  EXPECT_EQ(Control(file.Get(), FSCTL_GET_RETRIEVAL_POINTERS, &from, sizeof from, &one, sizeof one),
            ERROR_INVALID_FUNCTION);
}

}  // namespace
