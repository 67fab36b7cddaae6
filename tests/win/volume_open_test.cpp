// "\\.\X:" opened for writing with no sharing: the volume lock. It succeeds only while nothing
// else holds the volume, and never disturbs a volume in use.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <unistd.h>

#include "platform/drives/drive_table.h"
#include "platform/win/files.h"
#include "tests/fmifs/volume_helpers.h"
#include "tests/support/handle.h"
#include "tests/support/loop_volume.h"
#include "tests/support/util.h"

namespace fmifs_test {
namespace {

using ztest::Handle;
using ztest::MiB;

// Access and sharing are parameters because together they decide what an open means here: write
// access with no sharing asks for the lock, while access 0 or full sharing leaves the volume to
// others.
HANDLE OpenE(DWORD access, DWORD share) {
  return CreateFileW(u"\\\\.\\E:", access, share, nullptr, OPEN_EXISTING, 0, nullptr);
}
HANDLE Lock() { return OpenE(GENERIC_WRITE, 0); }

class VolumeOpenTest : public ::testing::Test {
 protected:
  // Maps a new 64 MiB volume to E: and, unless told otherwise, mounts it at the letter's own
  // folder. With mount false, folder_ stays empty and the volume starts with no mount.
  void Use(const std::string& fsType, bool mount = true) {
    volume_ = std::make_unique<ztest::LoopVolume>(64 * MiB, fsType, "LOCKED");
    dos_.Add('E', *volume_);
    if (mount) {
      const auto folder = win::drives::MountFolder('E');
      ASSERT_TRUE(folder) << win::drives::LastMountError();
      folder_ = *folder;
    }
  }
  // Counts the device's mounts wherever they are, not just the one at the letter's folder, so a
  // second mount elsewhere makes it 2.
  size_t Mounts() const { return win::drives::MountPoints(volume_->Device()).size(); }

  ztest::DosDevices dos_;
  std::unique_ptr<ztest::LoopVolume> volume_;
  std::string folder_;
};

class IdleVolumes : public VolumeOpenTest, public ::testing::WithParamInterface<const char*> {};

TEST_P(IdleVolumes, AreUnmountedAndLockedUntilTheHandleCloses) {
  Use(GetParam());
  {
    // The inner scope sets the lock's lifetime: its handle closes at the brace, and only then can
    // the mount below succeed.
    Handle lock(Lock());
    ASSERT_TRUE(lock.Valid()) << "error " << lock.Error();
    EXPECT_EQ(Mounts(), 0u);
    // The lock excludes a second open from this same process too.
    Handle second(Lock());
    EXPECT_FALSE(second.Valid());
    EXPECT_EQ(second.Error(), ERROR_SHARING_VIOLATION);
  }
  EXPECT_TRUE(win::drives::MountFolder('E')) << win::drives::LastMountError();
  EXPECT_EQ(Mounts(), 1u);
}

INSTANTIATE_TEST_SUITE_P(Table, IdleVolumes, ::testing::Values("ntfs", "fat32", "exfat", "ext4"));

// Drivers that claim the device (the kernel's, ntfs-3g, exfat-fuse) cannot mount a locked volume.
class ClaimingDrivers : public VolumeOpenTest, public ::testing::WithParamInterface<const char*> {};

TEST_P(ClaimingDrivers, CannotMountALockedVolume) {
  Use(GetParam());
  Handle lock(Lock());
  ASSERT_TRUE(lock.Valid()) << "error " << lock.Error();
  EXPECT_FALSE(win::drives::MountFolder('E'));
  EXPECT_EQ(Mounts(), 0u);
}

// fat32, which the idle volumes' table includes, is left out here: the refusal is checked only for
// drivers that claim the device.
INSTANTIATE_TEST_SUITE_P(Table, ClaimingDrivers, ::testing::Values("ntfs", "exfat", "ext4"));

TEST_F(VolumeOpenTest, AnUnmountedVolumeIsLockedAsItIs) {
  Use("", false);
  Handle lock(Lock());
  EXPECT_TRUE(lock.Valid()) << "error " << lock.Error();
}

TEST_F(VolumeOpenTest, AFileOpenOnTheVolumeMakesItInUseAndKeepsItMounted) {
  Use("ntfs");
  // This descriptor keeps the mounted file system busy, so it has to stay open across the lock
  // attempt.
  const int fd = ::open((folder_ + "/open.txt").c_str(), O_CREAT | O_RDWR | O_CLOEXEC, 0644);
  ASSERT_GE(fd, 0);
  Handle lock(Lock());
  EXPECT_FALSE(lock.Valid());
  EXPECT_EQ(lock.Error(), ERROR_SHARING_VIOLATION);
  EXPECT_EQ(Mounts(), 1u);
  // A write through the descriptor opened before the attempt shows that the refused lock left the
  // file usable, not just the mount listed.
  EXPECT_EQ(::write(fd, "still here", 10), 10);
  ::close(fd);
}

TEST_F(VolumeOpenTest, AnotherMountMakesItInUseAndBothMountsStay) {
  Use("ext4");
  ztest::TempDir elsewhere("zorvane-second-mount");
  ASSERT_EQ(::mount(volume_->Device().c_str(), elsewhere.Path().c_str(), "ext4", 0, nullptr), 0);
  Handle lock(Lock());
  EXPECT_FALSE(lock.Valid());
  EXPECT_EQ(lock.Error(), ERROR_SHARING_VIOLATION);
  EXPECT_EQ(Mounts(), 2u);
  ::umount(elsewhere.Path().c_str());
}

TEST_F(VolumeOpenTest, AMountSomewhereElseThanTheLettersFolderIsNotOursToUndo) {
  // Left unmounted at the letter's folder, so the single mount counted at the end is the one made
  // by hand below.
  Use("ext4", false);
  ztest::TempDir elsewhere("zorvane-other-mount");
  ASSERT_EQ(::mount(volume_->Device().c_str(), elsewhere.Path().c_str(), "ext4", 0, nullptr), 0);
  Handle lock(Lock());
  EXPECT_FALSE(lock.Valid());
  EXPECT_EQ(lock.Error(), ERROR_SHARING_VIOLATION);
  EXPECT_EQ(Mounts(), 1u);
  ::umount(elsewhere.Path().c_str());
}

TEST_F(VolumeOpenTest, AnotherProgramHoldingTheDeviceMakesItInUseAndTheMountComesBack) {
  Use("ext4");
  // The holder has the device itself open, not a file on the mount. The count is taken after the
  // refusal, when the volume must be mounted again.
  DeviceHolder holder(volume_->Device());
  Handle lock(Lock());
  EXPECT_FALSE(lock.Valid());
  EXPECT_EQ(lock.Error(), ERROR_SHARING_VIOLATION);
  EXPECT_EQ(Mounts(), 1u);
}

TEST_F(VolumeOpenTest, QueryHandlesNeitherUnmountNorBlockTheLock) {
  Use("fat32");
  // Access 0 asks for neither reading nor writing. The handle stays open while the lock is taken.
  Handle query(OpenE(0, FILE_SHARE_READ | FILE_SHARE_WRITE));
  ASSERT_TRUE(query.Valid());
  EXPECT_EQ(Mounts(), 1u);
  Handle lock(Lock());
  EXPECT_TRUE(lock.Valid()) << "error " << lock.Error();
}

TEST_F(VolumeOpenTest, SharedWritingNeedsNoLock) {
  Use("", false);
  Handle shared(OpenE(GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE));
  ASSERT_TRUE(shared.Valid()) << "error " << shared.Error();
  Handle lock(Lock());
  EXPECT_TRUE(lock.Valid()) << "a shared handle of our own does not count as another opener";
}

TEST_F(VolumeOpenTest, AnUnknownLetterIsNotFound) {
  // No volume was mapped to E: in this test, so the error is about the missing name, not about
  // sharing.
  Handle lock(OpenE(GENERIC_WRITE, 0));
  EXPECT_FALSE(lock.Valid());
  EXPECT_EQ(lock.Error(), ERROR_FILE_NOT_FOUND);
}

}  // namespace
}  // namespace fmifs_test
