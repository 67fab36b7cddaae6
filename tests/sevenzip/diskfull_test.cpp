// Extraction onto a volume too small for the image, out of inodes or read only: a limited tmpfs
// stands in for the stick.
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/statvfs.h>

#include <filesystem>

#include "sevenzip/sevenzip.h"
#include "tests/sevenzip/support.h"
#include "tests/support/loop_volume.h"

using ztest7z::U;

namespace {

// A tmpfs with the given options ("size=4m", "nr_inodes=3"), mounted for the life of the object.
class SmallVolume {
 public:
  explicit SmallVolume(const std::string& folder, const char* options, bool readOnly = false) : folder_(folder) {
    std::filesystem::create_directories(folder_);
    const unsigned long flags = MS_NOSUID | MS_NODEV | (readOnly ? MS_RDONLY : 0);
    mounted_ = mount("zorvane-test", folder_.c_str(), "tmpfs", flags, options) == 0;
  }
  ~SmallVolume() {
    if (mounted_) umount2(folder_.c_str(), MNT_DETACH);
  }
  SmallVolume(const SmallVolume&) = delete;
  SmallVolume& operator=(const SmallVolume&) = delete;
  bool Mounted() const { return mounted_; }

 private:
  std::string folder_;
  bool mounted_ = false;
};

TEST(DiskFull, TheErrorNamesTheFileThatDidNotFit) {
  ztest::TempDir dir("zorvane-7z");
  ztest7z::WriteRandomFile(dir.Path() + "/src/a-small.bin", 1 << 20, 1);
  ztest7z::WriteRandomFile(dir.Path() + "/src/b-big/install.wim", 8 << 20, 2);
  ztest7z::WriteText(dir.Path() + "/src/c-after.txt", "never reached");
  ztest7z::MakeUdfImage(dir.Path() + "/src", dir.Path() + "/image.iso");
  const std::string stick = dir.Path() + "/stick";
  SmallVolume volume(stick, "size=4m");
  ASSERT_TRUE(volume.Mounted()) << "tmpfs mount failed (root needed)";

  auto archive = sevenzip::NewInArchive(sevenzip::CLSID_CFormatUdf, u"7z.dll");
  archive->OpenArchiveFile(U(dir.Path() + "/image.iso"));
  std::string message = "(nothing raised)";
  try {
    archive->ExtractToFolder(U(stick));
  } catch (const rtl::Exception& e) {
    message = rtl::ToUtf8(e.Message());
  }
  EXPECT_EQ(message, "Cannot write file \"" + stick + "/b-big/install.wim\". There is not enough space on the disk");
  EXPECT_EQ(ztest::ReadWhole(stick + "/a-small.bin"), ztest::ReadWhole(dir.Path() + "/src/a-small.bin"));
  EXPECT_FALSE(ztest7z::Exists(stick + "/c-after.txt"));  // the extraction stopped there
}

std::string ExtractionError(const std::string& image, const std::string& target) {
  auto archive = sevenzip::NewInArchive(sevenzip::CLSID_CFormatUdf, u"7z.dll");
  archive->OpenArchiveFile(U(image));
  try {
    archive->ExtractToFolder(U(target));
  } catch (const rtl::Exception& e) {
    return rtl::ToUtf8(e.Message());
  }
  return "(nothing raised)";
}

// On a stick under a FUSE driver (written with direct I/O, page-wise once large requests find no
// room) the disk-full names the file that did not fit, whether it goes far or just past the free
// space, and the extraction stops there.
class DiskFullUnderFuse : public testing::TestWithParam<int64_t> {};

TEST_P(DiskFullUnderFuse, TheErrorNamesTheFileThatDidNotFit) {
  ztest::TempDir dir("zorvane-7z");
  ztest::LoopVolume volume(24 << 20, "ntfs");
  const std::string stick = volume.Mount();
  struct statvfs vfs {};
  ASSERT_EQ(statvfs(stick.c_str(), &vfs), 0);
  const int64_t freeBytes = int64_t(vfs.f_bavail) * vfs.f_frsize;
  // The large file holds GetParam() bytes more than is free once the small one is written.
  ztest7z::WriteRandomFile(dir.Path() + "/src/a-small.bin", 1 << 20, 1);
  ztest7z::WriteRandomFile(dir.Path() + "/src/b-big/install.wim", freeBytes - (1 << 20) + GetParam(), 2);
  ztest7z::WriteText(dir.Path() + "/src/c-after.txt", "never reached");
  ztest7z::MakeUdfImage(dir.Path() + "/src", dir.Path() + "/image.iso");

  EXPECT_EQ(ExtractionError(dir.Path() + "/image.iso", stick),
            "Cannot write file \"" + stick + "/b-big/install.wim\". There is not enough space on the disk");
  EXPECT_EQ(ztest::ReadWhole(stick + "/a-small.bin"), ztest::ReadWhole(dir.Path() + "/src/a-small.bin"));
  EXPECT_FALSE(ztest7z::Exists(stick + "/c-after.txt"));
}

INSTANTIATE_TEST_SUITE_P(Overflows, DiskFullUnderFuse, testing::Values(int64_t(16) << 20, int64_t(64) << 10),
                         [](const auto& info) { return info.param > (1 << 20) ? "FarPastTheFreeSpace" : "JustPastTheFreeSpace"; });

// The folder that could not be made is named with the system's reason, not the file after it.
TEST(FullTarget, AFolderThatCannotBeMadeIsNamedWithTheSystemsReason) {
  ztest::TempDir dir("zorvane-7z");
  ztest7z::WriteText(dir.Path() + "/src/a.txt", "a");
  ztest7z::WriteText(dir.Path() + "/src/b/c/d.txt", "d");
  ztest7z::MakeUdfImage(dir.Path() + "/src", dir.Path() + "/image.iso");

  // Inodes for the root, a.txt and b: none left for b/c.
  const std::string fewInodes = dir.Path() + "/few-inodes";
  SmallVolume inodes(fewInodes, "size=4m,nr_inodes=3");
  ASSERT_TRUE(inodes.Mounted()) << "tmpfs mount failed (root needed)";
  EXPECT_EQ(ExtractionError(dir.Path() + "/image.iso", fewInodes),
            "Cannot create folder \"" + fewInodes + "/b/c\". There is not enough space on the disk");
  EXPECT_EQ(ztest::ReadWhole(fewInodes + "/a.txt"), "a");

  const std::string readOnly = dir.Path() + "/read-only";
  SmallVolume locked(readOnly, "size=4m", true);
  ASSERT_TRUE(locked.Mounted());
  EXPECT_EQ(ExtractionError(dir.Path() + "/image.iso", readOnly + "/sub"),
            "Cannot create folder \"" + readOnly + "/sub\". The media is write protected");
}

}  // namespace
