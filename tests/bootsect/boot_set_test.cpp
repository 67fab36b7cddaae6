// The boot set of an installation tree and the FAT32 that takes it, on folders and image files.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "platform/bootsect/boot_images.h"
#include "platform/bootsect/boot_set.h"
#include "platform/bootsect/mbr.h"
#include "tests/support/loop_volume.h"
#include "tests/support/qemu_boot.h"

namespace {

using namespace bootsect;
using ztest::MiB;
namespace fs = std::filesystem;

// Makes the parent folders first, because an ofstream creates the file but no folder. A size of 0
// gives an empty file, which still counts as a file of the set.
void Put(const std::string& path, size_t size) {
  fs::create_directories(fs::path(path).parent_path());
  std::ofstream(path, std::ios::binary) << std::string(size, 'z');
}

// Folders get a trailing slash, so one comparison of strings checks the order, the spelling and
// the kind of the items.
std::vector<std::string> Paths(const BootSet& set) {
  std::vector<std::string> paths;
  for (const BootSetItem& item : set.items) paths.push_back(item.path + (item.folder ? "/" : ""));
  return paths;
}

TEST(BootSet, EverythingOutsideSourcesAndBootWim) {
  ztest::TempDir dir("zorvane-set");
  const std::string root = dir.Path();
  Put(root + "/bootmgr", 100);
  Put(root + "/EFI/Boot/BOOTX64.EFI", 2000);
  Put(root + "/Sources/Boot.WIM", 5000);
  Put(root + "/Sources/install.wim", 9000);
  Put(root + "/Sources/lang/x.dll", 10);
  Put(root + "/support/empty.log", 0);
  fs::create_directories(root + "/empty folder");
  // Windows keeps these two folders for itself. Neither they nor the 76 and 129 bytes in them may
  // show in the items or the totals.
  Put(root + "/System Volume Information/IndexerVolumeGuid", 76);
  Put(root + "/$Recycle.Bin/S-1-5-21/desktop.ini", 129);
  const BootSet set = ListBootSet(root);
  // The order is by byte value, capitals before small letters, and a folder comes before what it
  // holds, so a copy that follows the list finds each parent made.
  EXPECT_EQ(Paths(set), (std::vector<std::string>{"EFI/", "EFI/Boot/", "EFI/Boot/BOOTX64.EFI", "Sources/",
                                                  "Sources/Boot.WIM", "bootmgr", "empty folder/", "support/",
                                                  "support/empty.log"}));
  EXPECT_EQ(set.files, 4u);
  EXPECT_EQ(set.folders, 5u);
  // 100 for bootmgr, 2000 for the EFI loader, 5000 for Boot.WIM and 0 for the empty log.
  // install.wim and lang/x.dll add nothing.
  EXPECT_EQ(set.bytes, 7100u);
  EXPECT_EQ(set.sourcesFolder, "Sources");
  EXPECT_EQ(set.bootWim, "Boot.WIM");
  EXPECT_FALSE(NameClash(set));
  EXPECT_EQ(TooLargeForFat(set), "");

  // The answer carries the spelling on disk, not the one asked for. A missing last part and a
  // missing first part both give nullopt.
  EXPECT_EQ(FindIgnoringCase(root, "efi/boot/bootx64.efi"), "EFI/Boot/BOOTX64.EFI");
  EXPECT_EQ(FindIgnoringCase(root, "BOOTMGR"), "bootmgr");
  EXPECT_EQ(FindIgnoringCase(root, "efi/boot/bootia32.efi"), std::nullopt);
  EXPECT_EQ(FindIgnoringCase(root, "nothing/here"), std::nullopt);

  // Without boot.wim, \sources is no part of the set at all.
  fs::remove(root + "/Sources/Boot.WIM");
  const BootSet without = ListBootSet(root);
  EXPECT_EQ(without.sourcesFolder, "");
  // rfind with position 0 can match only at the start, so a result of 0 would mean that the path
  // begins with "Sources".
  for (const BootSetItem& item : without.items) EXPECT_NE(item.path.rfind("Sources", 0), 0u) << item.path;
}

TEST(BootSet, NamesFatCannotTellApartAndFilesTooLargeAreFound) {
  ztest::TempDir dir("zorvane-set");
  // The two names differ in case alone, so the temporary folder must lie on a case-sensitive file
  // system. FAT would take both for one name.
  Put(dir.Path() + "/boot/bcd", 10);
  Put(dir.Path() + "/boot/BCD", 10);
  const auto clash = NameClash(ListBootSet(dir.Path()));
  ASSERT_TRUE(clash);
  EXPECT_EQ(clash->first, "boot/BCD");
  EXPECT_EQ(clash->second, "boot/bcd");

  BootSet large;
  // FAT32 keeps a file's size in 32 bits, so 4 GiB is one byte too many and 4 GiB - 1 is the
  // largest that fits. Setting the items by hand saves writing such a file.
  large.items = {{"sources", true, 0}, {"sources/boot.wim", false, 4ull << 30}};
  EXPECT_EQ(TooLargeForFat(large), "sources/boot.wim");
  large.items[1].size = (4ull << 30) - 1;
  EXPECT_EQ(TooLargeForFat(large), "");
}

TEST(BootSet, AuthenticodeSignatureIsSeen) {
  ztest::TempDir dir("zorvane-set");
  std::string out;
  ASSERT_EQ(ztest::RunSampleLib("zorvane_test_efi_manager '" + dir.Path() + "/signed.efi' && "
                                "zorvane_test_efi_manager '" + dir.Path() + "/unsigned.efi' unsigned",
                                &out),
            0)
      << out;
  EXPECT_TRUE(HasSignature(dir.Path() + "/signed.efi"));
  EXPECT_FALSE(HasSignature(dir.Path() + "/unsigned.efi"));
  // 4096 times the letter z is no PE image. Such a file, like one that does not exist, counts as
  // unsigned and raises no error.
  Put(dir.Path() + "/random.efi", 4096);
  EXPECT_FALSE(HasSignature(dir.Path() + "/random.efi"));
  EXPECT_FALSE(HasSignature(dir.Path() + "/missing.efi"));
}

// What the tool computes beforehand holds for the file system mkfs.fat then makes, in sectors of
// 512 bytes and of 4096 (a disk of such sectors).
TEST(Fat32, ChosenLayoutIsValidAndItsCapacityIsNoMoreThanMkfsGives) {
  EXPECT_FALSE(ChooseFat32(32 * 2048));  // 32 MiB: below 65,525 clusters even of 512 bytes
  EXPECT_FALSE(ChooseFat32(256 * 256, 4096));  // 256 MiB: below 65,525 clusters of 4096 bytes
  struct Size {
    uint64_t mib;
    uint32_t sector;
  };
  for (const Size size : {Size{33, 512}, Size{64, 512}, Size{260, 512}, Size{1024, 512}, Size{260, 4096},
                          Size{1024, 4096}}) {
    const std::string what = std::to_string(size.mib) + " MiB of " + std::to_string(size.sector) + "-byte sectors";
    const auto layout = ChooseFat32(size.mib * MiB / size.sector, size.sector);
    ASSERT_TRUE(layout) << what;
    EXPECT_GE(layout->clusters, 65525u) << what;
    ztest::TempDir dir("zorvane-fat32");
    const std::string image = dir.Path() + "/fat.img";
    std::string out;
    ASSERT_EQ(ztest::Run("truncate -s " + std::to_string(size.mib) + "M " + image + " && mkfs.fat -F 32 -S " +
                             std::to_string(size.sector) + " -s " + std::to_string(layout->sectorsPerCluster) + " " +
                             image,
                         &out),
              0)
        << what << ": " << out;
    ASSERT_EQ(ztest::Run("MTOOLS_SKIP_CHECK=1 minfo -i " + image + " :: | grep -i 'free cluster'", &out), 0) << out;
    // "free clusters=N" (mtools counts the root's cluster as used already).
    const uint64_t free = std::stoull(out.substr(out.find('=') + 1));
    const uint64_t freeBytes = free * layout->sectorsPerCluster * size.sector;
    EXPECT_LE(layout->Capacity(), freeBytes) << what;
    EXPECT_GE(layout->Capacity(), freeBytes - freeBytes / 100) << what;
  }
  EXPECT_EQ(ChooseFat32(64 * 2048)->sectorsPerCluster, 1u);
  EXPECT_EQ(ChooseFat32(1024 * 2048)->sectorsPerCluster, 8u);
  EXPECT_EQ(ChooseFat32(1024 * 256, 4096)->sectorsPerCluster, 1u);
}

TEST(Fat32, TheSetTakesWholeClustersAndItsFolders) {
  BootSet set;
  // 4097 is one byte more than a 4 KiB cluster, which shows that sizes are rounded up per file and
  // not over the sum.
  set.items = {{"a", true, 0}, {"a/x", false, 1}, {"a/y", false, 4097}, {"z", false, 0}};
  // Clusters of 4 KiB: x one, y two, z none; folder a one; the root's entries fit its own cluster.
  EXPECT_EQ(BytesOnFat(set, 4096), 4096u * 4);
  // Clusters of 512 bytes: x 1, y 9, folder a 1.
  EXPECT_EQ(BytesOnFat(set, 512), 512u * 11);
}

// Our own GRUB core in the gap never looks like another program's loader.
TEST(Gap, OurCoreImageCarriesNoForeignSignature) {
  const BootImages images = LoadBootImages(std::string(ZORVANE_PROGRAM_DIR) + "/boot/");
  std::vector<uint8_t> gap(images.core);
  gap.resize(2047 * 512, 0);
  EXPECT_EQ(ForeignLoaderInGap(gap, {}, false), std::nullopt);
  std::vector<uint8_t> withEsp(gap);
  std::copy(images.esp.begin(), images.esp.end(), withEsp.begin() + (kEspStart - 1) * 512);
  EXPECT_EQ(ForeignLoaderInGap(withEsp, images.core, true), std::nullopt);
  // A disk of 4096-byte sectors: the gap from its sector 1, our ESP in sectors 16-255 of it.
  std::vector<uint8_t> gap4k(511 * 4096, 0);
  std::copy(images.esp4k.begin(), images.esp4k.end(), gap4k.begin() + (16 - 1) * 4096);
  const std::string vera = "VeraCrypt Boot Loader";
  std::copy(vera.begin(), vera.end(), gap4k.begin() + (20 - 1) * 4096 + 7);  // inside our ESP
  EXPECT_EQ(ForeignLoaderInGap(gap4k, {}, true, 4096), std::nullopt);
  std::copy(vera.begin(), vera.end(), gap4k.begin() + (300 - 1) * 4096 + 4000);
  EXPECT_EQ(ForeignLoaderInGap(gap4k, {}, true, 4096), "the VeraCrypt boot loader (in sector 300)");
}

}  // namespace
