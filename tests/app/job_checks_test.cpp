// Create's size arithmetic before the erase: what an image's files take on a volume, and what an
// NTFS keeps for itself; each against the rule for its edge cases, and against what the real file
// systems, made by the real tools on loop volumes, take.
#include <sys/statvfs.h>

#include <gtest/gtest.h>

#include <fstream>
#include <iostream>
#include <string>
#include <vector>

#include "app/job_checks.h"
#include "platform/core/ustring.h"
#include "tests/support/collected_report.h"
#include "tests/support/loop_volume.h"
#include "tests/support/util.h"

namespace {

using ztest::MiB;
constexpr uint64_t GiB = 1024 * MiB;
constexpr uint64_t kEntry = 1024;        // the directory entries a file takes on FAT
constexpr uint64_t kRecord = 1024 + 256;  // on NTFS a file record, and its entry in its folder's index
constexpr uint64_t kIndex = 4096;         // a folder's first index block on NTFS

std::vector<TImageItem> SmallFiles(int count, uint64_t bytes) {
  std::vector<TImageItem> items = {{u"many", 0, true}};
  for (int i = 0; i < count; ++i) items.push_back({u"many\\f" + rtl::FromUtf8(std::to_string(i)), bytes, false});
  return items;
}

struct BytesRow {
  const char* what;
  std::vector<TImageItem> items;
  uint32_t cluster;
  bool ntfs;
  uint64_t bytes;
};

TEST(ImageBytesOnVolume, EachItemTakesItsRecordAndItsDataInWholeClusters) {
  const BytesRow rows[] = {
      {"an empty image", {}, 4096, true, 0},
      {"an empty folder", {{u"efi", 0, true}}, 4096, true, kRecord + kIndex},
      {"an empty file", {{u"empty.log", 0, false}}, 4096, true, kRecord},
      {"600 bytes live in the record", {{u"a.inf", 600, false}}, 4096, true, kRecord},
      {"601 bytes take a cluster", {{u"a.inf", 601, false}}, 4096, true, kRecord + 4096},
      {"a file of exactly a cluster", {{u"bcd", 4096, false}}, 4096, true, kRecord + 4096},
      {"a byte more than a cluster", {{u"bcd", 4097, false}}, 4096, true, kRecord + 8192},
      {"a file of exactly a cluster of 64 KiB", {{u"bcd", 65536, false}}, 65536, false, kEntry + 65536},
      {"a file over 4 GiB", {{u"sources\\install.wim", 4 * GiB + 1, false}}, 4096, true, kRecord + 4 * GiB + 4096},
      {"a file of 5 TiB", {{u"huge", 5ull << 40, false}}, 4096, true, kRecord + (5ull << 40)},
      {"many small files on NTFS", SmallFiles(10000, 100), 4096, true, kRecord + kIndex + 10000 * kRecord},
      // FAT keeps no data in its entries: each small file takes a whole cluster, a folder one too.
      {"many small files on FAT", SmallFiles(10000, 100), 4096, false, kEntry + 4096 + 10000 * (kEntry + 4096)},
      {"an empty file on FAT", {{u"empty.log", 0, false}}, 32768, false, kEntry},
  };
  for (const BytesRow& row : rows) {
    SCOPED_TRACE(row.what);
    EXPECT_EQ(ImageBytesOnVolume(row.items, row.cluster, row.ntfs), row.bytes);
  }
}

// The bytes in use on a mounted volume, from its driver; its cluster's bytes in cluster.
uint64_t UsedBytes(const std::string& folder, uint32_t* cluster = nullptr) {
  struct statvfs st{};
  EXPECT_EQ(::statvfs(folder.c_str(), &st), 0) << folder;
  if (cluster) *cluster = static_cast<uint32_t>(st.f_bsize);
  return uint64_t(st.f_blocks - st.f_bfree) * st.f_frsize;
}

// The same of a FAT volume that is not mounted, from its own table (fusefat, which mounts FAT
// where the kernel has no driver, does not count what is in use).
uint64_t FatUsedBytes(const std::string& device, uint32_t* cluster) {
  std::ifstream in(device, std::ios::binary);
  unsigned char head[14] = {};
  in.read(reinterpret_cast<char*>(head), sizeof head);
  *cluster = (head[11] | head[12] << 8) * head[13];
  std::string out;
  ztest::Run("fsck.fat -n " + device, &out);
  const size_t comma = out.rfind(", ");
  EXPECT_NE(comma, std::string::npos) << out;
  return comma == std::string::npos ? 0 : std::stoull(out.substr(comma + 2)) * *cluster;
}

struct RealRow {
  const char* fsType;
  int smallFiles;  // fusefat, where the kernel has no FAT driver, makes about one file a second
};

// The estimate is never below what the real file system takes for the same tree (the refusal
// must not let through an image that does not fit), and not far above it (nor refuse one that does).
TEST(ImageBytesOnVolume, CoversWhatTheRealFileSystemTakes) {
  const RealRow rows[] = {{"ntfs", 1500}, {"exfat", 1500}, {"fat32", 20}};
  for (const RealRow& row : rows) {
    SCOPED_TRACE(row.fsType);
    std::vector<TImageItem> items = SmallFiles(row.smallFiles, 300);
    for (const auto& [name, bytes] : std::vector<std::pair<const char*, uint64_t>>{
             {"cluster", 4096}, {"cluster and a byte", 4097}, {"resident", 600}, {"empty", 0}, {"big", 5 * MiB + 7}})
      items.push_back({rtl::FromUtf8(std::string("many\\") + name), bytes, false});
    for (int i = 0; i < 10; ++i) items.push_back({u"folder" + rtl::FromUtf8(std::to_string(i)), 0, true});
    ztest::LoopVolume volume(256 * MiB, row.fsType);
    const bool fat = std::string(row.fsType) == "fat32";
    uint32_t cluster = 0;
    const std::string root = volume.Mount();
    const uint64_t before = fat ? FatUsedBytes(volume.Device(), &cluster) : UsedBytes(root, &cluster);
    for (const TImageItem& item : items) {
      std::string path = rtl::ToUtf8(item.Path);
      for (char& c : path)
        if (c == '\\') c = '/';
      if (item.IsFolder) {
        ASSERT_EQ(ztest::Run("mkdir -p " + ztest::Quote(root + "/" + path)), 0);
      } else {
        std::ofstream(root + "/" + path, std::ios::binary) << std::string(item.Size, 'z');
      }
    }
    volume.Unmount();
    const uint64_t taken = (fat ? FatUsedBytes(volume.Device(), &cluster) : UsedBytes(volume.Mount())) - before;
    const uint64_t estimate = ImageBytesOnVolume(items, cluster, std::string(row.fsType) == "ntfs");
    std::cout << row.fsType << ": cluster " << cluster << ", taken " << taken << ", estimated " << estimate << "\n";
    EXPECT_GE(estimate, taken);
    EXPECT_LE(estimate, taken + taken / 2 + 2 * MiB);
  }
}

// What mkntfs keeps for itself on a new volume, against the allowance: enough, and not much more.
TEST(NtfsOwnBytes, CoversWhatMkntfsKeepsAndLittleMore) {
  for (const uint64_t bytes : {3000 * MiB, 8 * GiB, 32 * GiB, 128 * GiB}) {
    SCOPED_TRACE(bytes / MiB);
    ztest::LoopVolume volume(bytes, "ntfs");
    const uint64_t kept = UsedBytes(volume.Mount());
    std::cout << bytes / MiB << " MiB: mkntfs keeps " << kept << ", allowed " << NtfsOwnBytes(bytes) << "\n";
    EXPECT_GE(NtfsOwnBytes(bytes), kept);
    EXPECT_LE(NtfsOwnBytes(bytes), kept + 8 * MiB);
  }
  // A small volume gets the margin alone; past 32 GiB only the bitmap grows.
  EXPECT_EQ(NtfsOwnBytes(0), 4 * MiB);
  EXPECT_EQ(NtfsOwnBytes(256 * GiB) - NtfsOwnBytes(128 * GiB), 128 * GiB / 4096 / 8);
}

struct StartsRow {
  const char* what;
  std::vector<TImageItem> items;
  bool starts;
};

// With no disk behind the letter, only the image decides: it starts a PC when it holds \bootmgr
// or \efi\boot\bootx64.efi, in any spelling of case and separator.
TEST(CheckImageStarts, TheImageMustHoldABootManagerOrAUefiLoader) {
  ztest::DosDevices none;
  const StartsRow rows[] = {
      {"both", {{u"bootmgr", 400000, false}, {u"efi\\boot\\bootx64.efi", MiB, false}}, true},
      {"the boot manager alone", {{u"BOOTMGR", 400000, false}}, true},
      {"the UEFI loader alone", {{u"EFI/Boot/BOOTX64.EFI", MiB, false}}, true},
      {"neither", {{u"setup.exe", 70000, false}, {u"sources\\install.wim", GiB, false}}, false},
      {"an empty image", {}, false},
      {"folders of those names", {{u"bootmgr", 0, true}, {u"efi\\boot\\bootx64.efi", 0, true}}, false},
      {"lookalikes", {{u"boot\\bootmgr", 1, false}, {u"efi\\boot\\bootx64.efi.bak", 1, false},
                      {u"sources\\efi\\boot\\bootx64.efi", 1, false}}, false},
  };
  for (const StartsRow& row : rows) {
    SCOPED_TRACE(row.what);
    ztest::CollectedReport report;
    const TInstallImage image{{}, row.items};
    EXPECT_EQ(CheckImageStarts(u'Q', u"/images/win.iso", image, report), row.starts);
    if (row.starts) {
      EXPECT_TRUE(report.lines.empty());
    } else {
      ASSERT_EQ(report.lines.size(), 1u);
      EXPECT_NE(report.lines[0].find("\"/images/win.iso\" has neither \\bootmgr nor \\efi\\boot\\bootx64.efi"),
                std::string::npos)
          << report.lines[0];
    }
  }
}

}  // namespace
