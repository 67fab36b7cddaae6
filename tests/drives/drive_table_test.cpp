// The drive table over real loop devices: links, discovery, mounting on demand, unmounting.
#include <dlfcn.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>

#include <gtest/gtest.h>

#include "platform/drives/drive_table.h"
#include "platform/drives/mount_on_demand.h"
#include "platform/drives/mounts.h"
#include "platform/drives/runtime_folder.h"
#include "platform/drives/spawn.h"
#include "platform/drives/unique_fd.h"
#include "platform/fmifs/fmifs_abi.h"
#include "platform/win/paths.h"
#include "tests/support/loop_volume.h"
#include "tests/support/util.h"

namespace {

namespace d = win::drives;
namespace fs = std::filesystem;
using ztest::Bus;
using ztest::DosDevices;
using ztest::FakeSysfs;
using ztest::LoopVolume;
using ztest::MountedAt;

using ztest::MiB;

// Runs the drive-table child program with the given commands; answers its output.
std::string RunChild(const std::string& commands) {
  std::string out;
  ztest::Run("exec " ZORVANE_TEST_BIN_DIR "/drive_table_child " + commands, &out);
  return out;
}

std::string RootDevice() {
  std::string out;
  ztest::Run("findmnt -n -o SOURCE /", &out);
  return ztest::TrimEnd(out);
}

// ---- a table given by ZORVANE_DOSDEVICES ----

TEST(LinkedDriveTable, IsExactlyTheLinksOfTheFolder) {
  LoopVolume volume(64 * MiB, "ntfs");
  ztest::TempDir plain;
  DosDevices table;
  table.Add('E', volume);
  table.Add('G', "", plain.Path());
  EXPECT_EQ(d::LogicalDriveMask(), (1u << 4) | (1u << 6));
  EXPECT_EQ(d::DeviceNode('E'), volume.Device());
  EXPECT_EQ(d::DeviceNode('e'), volume.Device());
  EXPECT_EQ(d::DeviceNode('G'), std::nullopt);
  EXPECT_EQ(d::MountFolder('G'), plain.Path());
  errno = 0;
  EXPECT_EQ(d::MountFolder('F'), std::nullopt);
  EXPECT_EQ(errno, ENOENT);
  EXPECT_EQ(d::DeviceNode('C'), std::nullopt);
}

// True when the running kernel has the file system's driver loaded (after a mount that needed it).
bool KernelLists(const std::string& type) {
  std::ifstream in("/proc/filesystems");
  for (std::string line; std::getline(in, line);)
    if (line.substr(line.rfind('\t') + 1) == type) return true;
  return false;
}

struct DriverCase {
  const char* fsType;
  const char* kernelType;  // what the kernel shows for a mount through the kernel's own driver
  const char* fuseType;    // what it shows for the FUSE driver that stands in where the kernel has none
};

void PrintTo(const DriverCase& c, std::ostream* os) { *os << c.fsType; }

const DriverCase kDrivers[] = {{"ntfs", "fuseblk", ""},
                                {"fat32", "vfat", "fuse"},
                                {"exfat", "exfat", "fuseblk"},
                                {"ext4", "ext4", ""}};

// What a mount of the case shows: the kernel's own driver wherever the kernel has it.
std::string ExpectedType(const DriverCase& c) {
  return (c.fuseType[0] == 0 || KernelLists(c.kernelType)) ? c.kernelType : c.fuseType;
}

class MountOnDemand : public testing::TestWithParam<DriverCase> {};

TEST_P(MountOnDemand, MountsWithTheRightDriverOnTheLinkedFolderAndUnmountsAfterASync) {
  LoopVolume volume(64 * MiB, GetParam().fsType);
  DosDevices table;
  table.Add('E', volume);
  ASSERT_TRUE(MountedAt(volume.Device()).empty());

  const auto folder = d::MountFolder('E');
  ASSERT_EQ(folder, volume.MountDir()) << d::LastMountError();
  EXPECT_EQ(MountedAt(volume.Device()), std::vector<std::string>{volume.MountDir()});
  EXPECT_EQ(ztest::FsTypeAt(volume.MountDir()), ExpectedType(GetParam()));
  EXPECT_EQ(d::MountPoints(volume.Device()), std::vector<std::string>{volume.MountDir()});
  // Asked again, the table finds the mount where it is instead of mounting once more.
  EXPECT_EQ(d::MountFolder('E'), volume.MountDir());
  EXPECT_EQ(MountedAt(volume.Device()).size(), 1u);
  std::ofstream(*folder + "/written.txt") << "kept";

  ASSERT_TRUE(d::Unmount('E'));
  EXPECT_TRUE(MountedAt(volume.Device()).empty());
  EXPECT_TRUE(d::MountPoints(volume.Device()).empty());
  // What was written reached the device: the fixture's own mount reads it back.
  volume.Mount();
  std::string text;
  std::ifstream(volume.MountDir() + "/written.txt") >> text;
  EXPECT_EQ(text, "kept");
}

INSTANTIATE_TEST_SUITE_P(Drivers, MountOnDemand,
                         testing::ValuesIn(kDrivers),
                         [](const auto& info) { return std::string(info.param.fsType); });

// A read-only mount (the boot tool's look at X:) reads the files and writes not a byte, whatever
// the driver; its folder below the runtime folder is made private.
class ReadOnlyMount : public testing::TestWithParam<DriverCase> {};

TEST_P(ReadOnlyMount, ReadsTheFilesAndLeavesTheDeviceAsItWas) {
  LoopVolume volume(64 * MiB, GetParam().fsType);
  std::ofstream(volume.Mount() + "/bootmgr") << "boot manager";
  volume.Unmount();
  std::string before, after;
  ASSERT_EQ(ztest::Run("sha256sum < " + volume.Device(), &before), 0);

  const std::string folder = d::RuntimeFolder() + "/ro-" + std::to_string(::getpid());
  std::string why;
  ASSERT_EQ(d::MountVolume(volume.Device(), folder, d::MountAccess::kReadOnly, &why), folder) << why;
  EXPECT_EQ(MountedAt(volume.Device()), std::vector<std::string>{folder});
  EXPECT_EQ(ztest::FsTypeAt(folder), ExpectedType(GetParam()));
  EXPECT_EQ(ztest::ReadWhole(folder + "/bootmgr"), "boot manager");
  errno = 0;
  EXPECT_LT(::open((folder + "/new.txt").c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0644), 0);
  EXPECT_EQ(errno, EROFS);
  ASSERT_TRUE(win::mounts::UnmountPoint(folder));
  ASSERT_TRUE(win::mounts::WaitForRelease(win::mounts::BlockDevice(volume.Device()), 5000));
  struct stat st{};
  ASSERT_EQ(::lstat(folder.c_str(), &st), 0);
  EXPECT_TRUE(S_ISDIR(st.st_mode));
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  ::rmdir(folder.c_str());
  ASSERT_EQ(ztest::Run("sha256sum < " + volume.Device(), &after), 0);
  EXPECT_EQ(after, before) << "the device changed under a read-only mount";
}

INSTANTIATE_TEST_SUITE_P(Drivers, ReadOnlyMount,
                         testing::ValuesIn(kDrivers),
                         [](const auto& info) { return std::string(info.param.fsType); });

TEST(MountOnDemand, MountsNtfsWithBigWrites) {
  LoopVolume volume(64 * MiB, "ntfs");
  DosDevices table;
  table.Add('E', volume);
  ASSERT_TRUE(d::MountFolder('E')) << d::LastMountError();
  std::string out;
  ztest::Run("ps -eo args | grep '^ntfs-3g .*" + volume.Device() + "'", &out);
  EXPECT_NE(out.find("big_writes"), std::string::npos) << out;
}

TEST(MountOnDemand, UsesAMountThatIsAlreadyThereWhereverItIs) {
  LoopVolume volume(64 * MiB, "exfat");
  volume.Mount();
  ztest::TempDir elsewhere;
  DosDevices table;
  table.Add('E', volume.Device(), elsewhere.Path());
  EXPECT_EQ(d::MountFolder('E'), volume.MountDir());
  EXPECT_EQ(MountedAt(volume.Device()).size(), 1u);
}

// The mount table is read from the kernel only after a change, and every change is seen at once.
TEST(MountTable, IsReadAgainOnlyAfterAChangeAndEveryChangeIsSeen) {
  LoopVolume volume(64 * MiB, "ext4");
  ztest::TempDir linked;
  DosDevices table;
  table.Add('E', volume.Device(), linked.Path());
  ASSERT_EQ(d::MountFolder('E'), linked.Path()) << d::LastMountError();
  const unsigned long reads = win::mounts::ReadCount();
  for (int i = 0; i < 1000; ++i) ASSERT_EQ(win::NativePath(u"E:\\a\\b"), linked.Path() + "/a/b");
  // Other programs on the machine may mount meanwhile: a few readings, never one per call.
  EXPECT_LT(win::mounts::ReadCount() - reads, 50u);

  // Someone else moves the volume: unmounted behind the table's back, mounted on another folder.
  ASSERT_EQ(ztest::Run("umount " + linked.Path()), 0);
  EXPECT_TRUE(d::MountPoints(volume.Device()).empty());
  volume.Mount();
  EXPECT_EQ(d::MountFolder('E'), volume.MountDir()) << "the folder known before is dropped with the change";
  EXPECT_EQ(d::MountPoints(volume.Device()), std::vector<std::string>{volume.MountDir()});
}

TEST(MountOnDemand, CannotMountAVolumeWithoutFileSystem) {
  LoopVolume volume(16 * MiB);
  DosDevices table;
  table.Add('E', volume);
  errno = 0;
  EXPECT_EQ(d::MountFolder('E'), std::nullopt);
  EXPECT_EQ(errno, EMEDIUMTYPE);
  EXPECT_NE(d::LastMountError().find(volume.Device()), std::string::npos) << d::LastMountError();
  EXPECT_TRUE(MountedAt(volume.Device()).empty());
}

// ---- unmounting ----

TEST(Unmount, IsDoneWhenNothingIsMounted) {
  LoopVolume volume(16 * MiB, "ntfs");
  DosDevices table;
  table.Add('E', volume);
  EXPECT_TRUE(d::Unmount('E'));
  EXPECT_TRUE(d::Unmount('Q'));  // no such letter: nothing mounted either
}

TEST(Unmount, RefusesAVolumeInUseAndLeavesItMounted) {
  LoopVolume volume(64 * MiB, "ntfs");
  DosDevices table;
  table.Add('E', volume);
  const auto folder = d::MountFolder('E');
  ASSERT_TRUE(folder);
  const int fd = ::open((*folder + "/open.txt").c_str(), O_CREAT | O_RDWR | O_CLOEXEC, 0644);
  ASSERT_GE(fd, 0);
  errno = 0;
  EXPECT_FALSE(d::Unmount('E'));
  EXPECT_EQ(errno, EBUSY);
  EXPECT_EQ(MountedAt(volume.Device()), std::vector<std::string>{*folder});
  ::close(fd);
  EXPECT_TRUE(d::Unmount('E'));
  EXPECT_TRUE(MountedAt(volume.Device()).empty());
}

TEST(Unmount, UnmountsEveryPlaceTheFileSystemIsMounted) {
  LoopVolume volume(64 * MiB, "ext4");
  volume.Mount();
  ztest::TempDir second;
  ASSERT_EQ(ztest::Run("mount " + volume.Device() + " " + second.Path()), 0);
  DosDevices table;
  table.Add('E', volume);
  auto points = d::MountPoints(volume.Device());
  std::sort(points.begin(), points.end());
  auto expected = std::vector<std::string>{volume.MountDir(), second.Path()};
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(points, expected);
  EXPECT_TRUE(d::Unmount('E'));
  EXPECT_TRUE(MountedAt(volume.Device()).empty());
}

TEST(Unmount, NeverTouchesTheRunningSystem) {
  const std::string root = RootDevice();
  if (root.rfind("/dev/", 0) != 0) GTEST_SKIP() << "root is not on a block device: " << root;
  DosDevices table;
  table.Add('C', root, "/");
  errno = 0;
  EXPECT_FALSE(d::Unmount('C'));
  EXPECT_EQ(errno, EBUSY);
  EXPECT_TRUE(d::HoldsRunningSystem('C'));
}

TEST(HoldsRunningSystem, IsTrueOnlyForTheVolumesOfTheSystemDisk) {
  LoopVolume volume(16 * MiB, "ntfs");
  DosDevices table;
  table.Add('E', volume);
  EXPECT_FALSE(d::HoldsRunningSystem('E'));
  EXPECT_FALSE(d::HoldsRunningSystem('F'));
  const std::string root = RootDevice();
  if (root.rfind("/dev/", 0) == 0) {
    table.Add('F', root, "");
    EXPECT_TRUE(d::HoldsRunningSystem('F'));
  }
}

// ---- the discovered table ----

std::map<char, std::string> ParseList(const std::string& listing) {
  std::map<char, std::string> letters;
  std::istringstream in(listing);
  char letter;
  std::string node;
  int system;
  while (in >> letter >> node >> system) letters[letter] = node;
  return letters;
}

char LetterOf(const std::map<char, std::string>& letters, const std::string& node) {
  for (const auto& [l, n] : letters)
    if (n == node) return l;
  return 0;
}

// A fake sysfs over the root disk and a few loop volumes, with no drive-table links.
class DiscoveredTable : public testing::Test {
 protected:
  void SetUp() override {
    root_ = RootDevice();
    if (root_.rfind("/dev/", 0) != 0) GTEST_SKIP() << "root is not on a block device";
    rootName_ = root_.substr(5);
    sysfs_.AddDevice(rootName_, Bus::Virtio);
  }
  ztest::ScopedEnv noLinks_{"ZORVANE_DOSDEVICES", std::nullopt};
  FakeSysfs sysfs_;
  std::string root_, rootName_;
};

TEST_F(DiscoveredTable, GivesCToTheRootAndTheNextLettersPhysicalFirstInNameOrder) {
  LoopVolume onLoop(16 * MiB), onSata(16 * MiB), onUsb(ztest::LoopVolumeOptions{16 * MiB, "", "", true});
  sysfs_.Add(onLoop, Bus::Loop);
  sysfs_.Add(onSata, Bus::Sata);
  sysfs_.Add(onUsb, Bus::Usb);
  const auto letters = ParseList(RunChild("list"));
  std::map<char, std::string> expected = {{'C', root_}, {'F', onLoop.Device()}};
  // Natural order of the two physical ones: loop7 before loop10, loop7p1 before loop8.
  const bool sataFirst = std::stoi(onSata.DiskName().substr(4)) < std::stoi(onUsb.DiskName().substr(4));
  expected['D'] = sataFirst ? onSata.Device() : onUsb.Device();
  expected['E'] = sataFirst ? onUsb.Device() : onSata.Device();
  EXPECT_EQ(letters, expected);
  EXPECT_EQ(LetterOf(letters, onUsb.Disk()), 0) << "a partitioned disk's volumes are its partitions";
}

TEST_F(DiscoveredTable, NamesTheRootVolumeAsTheRunningSystem) {
  const std::string listing = RunChild("list");
  EXPECT_NE(listing.find("C " + root_ + " 1\n"), std::string::npos) << listing;
  EXPECT_EQ(listing.find(" 1\n", listing.find('\n')), std::string::npos) << listing;
}

TEST_F(DiscoveredTable, KeepsEveryLetterWithItsVolumeWhileVolumesComeAndGo) {
  LoopVolume first(16 * MiB), second(16 * MiB);
  sysfs_.Add(first, Bus::Loop);
  sysfs_.Add(second, Bus::Loop);
  d::LogicalDriveMask();
  std::map<char, std::string> before;
  for (char l = 'A'; l <= 'Z'; ++l)
    if (auto node = d::DeviceNode(l)) before[l] = *node;
  const char firstLetter = LetterOf(before, first.Device()), secondLetter = LetterOf(before, second.Device());
  ASSERT_NE(firstLetter, 0);
  ASSERT_NE(secondLetter, 0);

  // A physical disk arrives (it would sort first in a fresh table), and the first volume goes.
  LoopVolume arriving(16 * MiB);
  sysfs_.Add(arriving, Bus::Usb);
  fs::remove(sysfs_.Root() + "/class/block/" + first.DiskName());
  const uint32_t mask = d::LogicalDriveMask();
  EXPECT_EQ(d::DeviceNode(secondLetter), second.Device());
  EXPECT_FALSE(mask & (1u << (firstLetter - 'A')));
  EXPECT_EQ(d::DeviceNode(firstLetter), std::nullopt);
  const char arrivingLetter = [&] {
    for (char l = 'D'; l <= 'Z'; ++l)
      if (d::DeviceNode(l) == arriving.Device()) return l;
    return char(0);
  }();
  ASSERT_NE(arrivingLetter, 0);
  EXPECT_NE(arrivingLetter, firstLetter) << "a letter stays with its volume, also while it is away";
  EXPECT_NE(arrivingLetter, secondLetter);
}

// A child of ours started with a pipe for its output, which is read line by line.
class Child {
 public:
  explicit Child(const std::vector<std::string>& commands) {
    int fds[2];
    EXPECT_EQ(pipe2(fds, O_CLOEXEC), 0);
    out_.reset(fds[0]);
    const win::UniqueFd writeEnd(fds[1]);
    win::SpawnRequest request;
    request.program = ZORVANE_TEST_BIN_DIR "/drive_table_child";
    request.argv = {request.program};
    request.argv.insert(request.argv.end(), commands.begin(), commands.end());
    request.stdio = {win::kNullDevice, writeEnd.get(), win::kKeepOurs};
    pid_ = win::Spawn(request);
    EXPECT_GT(pid_, 0) << std::strerror(errno);
  }
  ~Child() {
    if (pid_ > 0) win::WaitForExit(pid_);
  }
  // Everything it prints up to and including the line `last`; with "" up to its end.
  std::string ReadThrough(const std::string& last) {
    std::string text;
    char c;
    while (::read(out_.get(), &c, 1) == 1) {
      text.push_back(c);
      if (!last.empty() && c == '\n' && text.size() >= last.size() + 1 &&
          text.compare(text.size() - last.size() - 1, last.size() + 1, last + "\n") == 0 &&
          (text.size() == last.size() + 1 || text[text.size() - last.size() - 2] == '\n'))
        break;
    }
    return text;
  }

 private:
  win::UniqueFd out_;
  pid_t pid_ = -1;
};

std::map<char, std::string> OurLetters() {
  d::LogicalDriveMask();
  std::map<char, std::string> ours;
  for (char l = 'C'; l <= 'Z'; ++l)
    if (auto node = d::DeviceNode(l)) ours[l] = *node;
  return ours;
}

TEST_F(DiscoveredTable, AChildOfOursSeesItsParentsLettersAlsoOnesGivenAfterItStarted) {
  LoopVolume onLoop(16 * MiB);
  sysfs_.Add(onLoop, Bus::Loop);
  const auto before = OurLetters();
  ztest::TempDir sync;
  const std::string go = sync.Path() + "/go";
  Child child({"list", "waitfor:" + go, "list"});
  const auto first = ParseList(child.ReadThrough("waiting"));
  EXPECT_EQ(first, before) << "the letters the parent gave before the child started";

  // A disk arrives while the child runs; a fresh table would order this USB disk first.
  LoopVolume onUsb(16 * MiB);
  sysfs_.Add(onUsb, Bus::Usb);
  const auto ours = OurLetters();
  ASSERT_NE(LetterOf(ours, onUsb.Device()), 0);
  std::ofstream(go) << "go";
  EXPECT_EQ(child.ReadThrough("waited"), "waited\n");
  EXPECT_EQ(ParseList(child.ReadThrough("")), ours) << "the child's letters after the parent gave one more";

  std::string fresh;
  {
    const ztest::ScopedEnv alone("ZORVANE_LETTERS_FILE", std::nullopt);
    fresh = RunChild("list");
  }
  EXPECT_NE(LetterOf(ParseList(fresh), onUsb.Device()), LetterOf(ours, onUsb.Device()))
      << "without the parent's letters the child orders the disks afresh:\n" << fresh;
}

// The program and fmifs.so share one table: a disk attached after start-up is the same volume for
// both, and the mount fmifs.so makes again after the format is on the one list of mounts.
TEST_F(DiscoveredTable, IsOneTableForTheProgramAndTheFormatLibrary) {
  LoopVolume volume(ztest::LoopVolumeOptions{64 * MiB, "fat32", "BEFORE", false});
  sysfs_.Add(volume, Bus::Usb);
  const char letter = LetterOf(OurLetters(), volume.Device());
  ASSERT_NE(letter, 0);
  const auto folder = d::MountFolder(letter);
  ASSERT_TRUE(folder) << d::LastMountError();

  void* fmifs = dlopen(ZORVANE_PROGRAM_DIR "/fmifs.so", RTLD_NOW | RTLD_LOCAL);
  ASSERT_NE(fmifs, nullptr) << dlerror();
  auto formatEx = reinterpret_cast<PFORMATEX>(dlsym(fmifs, FMIFS_FORMATEX_NAME));
  ASSERT_NE(formatEx, nullptr);
  static int done;
  done = -1;
  const char16_t root[] = {char16_t(letter), u':', u'\\', 0};
  formatEx(root, FMIFS_MEDIA_HARDDISK, u"NTFS", u"ZSAME", -1, 0, [](DWORD command, DWORD, void* data) -> BOOLEAN {
    if ((command & 0xFF) == FMIFS_DONE) done = *static_cast<const BOOLEAN*>(data) ? 1 : 0;
    return 1;
  });
  EXPECT_EQ(done, 1);
  std::string label;
  ztest::Run("blkid -p -o value -s LABEL " + volume.Device(), &label);
  EXPECT_EQ(ztest::TrimEnd(label), "ZSAME") << "fmifs.so formatted the volume the program calls " << letter << ":";
  EXPECT_EQ(MountedAt(volume.Device()), std::vector<std::string>{*folder}) << "mounted again after the format";
  const auto made = d::MountsMadeHere();
  EXPECT_EQ(std::count(made.begin(), made.end(), *folder), 1);
}

// A FAT volume on a loop device that no process of ours holds open (losetup attaches it and lets
// go), so that a child's volume lock finds no other user of it.
class UnheldLoop {
 public:
  explicit UnheldLoop(uint64_t size) {
    const std::string image = dir_.Path() + "/image";
    EXPECT_EQ(ztest::Run("truncate -s " + std::to_string(size) + " " + image + " && mkfs.fat -F 32 " + image), 0);
    std::string out;
    EXPECT_EQ(ztest::Run("losetup --find --show " + image, &out), 0) << out;
    device_ = ztest::TrimEnd(out);
  }
  ~UnheldLoop() {
    if (device_.rfind("/dev/loop", 0) == 0) ztest::Run("losetup -d " + device_);
  }
  UnheldLoop(const UnheldLoop&) = delete;
  UnheldLoop& operator=(const UnheldLoop&) = delete;
  const std::string& Device() const { return device_; }

 private:
  ztest::TempDir dir_;
  std::string device_;
};

TEST_F(DiscoveredTable, AVolumeTheFormatLibraryMountedAgainIsUnmountedWhenTheProgramEnds) {
  UnheldLoop volume(64 * MiB);
  ASSERT_EQ(volume.Device().rfind("/dev/loop", 0), 0u);
  sysfs_.AddDevice(volume.Device().substr(5), Bus::Usb);
  const char letter = LetterOf(ParseList(RunChild("list")), volume.Device());
  ASSERT_NE(letter, 0);
  const std::string out = RunChild(std::string("mount:") + letter + " format:" + letter + " made");
  std::istringstream in(out);
  std::string word, folder;
  char l;
  int ok = 0;
  in >> word >> l >> folder;
  ASSERT_EQ(word, "mounted") << out;
  in >> word >> l >> ok;
  EXPECT_EQ(word, "formatted") << out;
  EXPECT_EQ(ok, 1) << out;
  EXPECT_EQ(out.substr(out.find("made")), "made " + folder + "\n") << "one mount, listed once";
  // The child has ended: the mount fmifs.so made again is gone, and so is its folder.
  EXPECT_TRUE(MountedAt(volume.Device()).empty()) << out;
  EXPECT_FALSE(fs::exists(folder));
  std::string type;
  ztest::Run("blkid -p -o value -s TYPE " + volume.Device(), &type);
  EXPECT_EQ(ztest::TrimEnd(type), "ntfs");
}

TEST_F(DiscoveredTable, MountsBelowTheRuntimeFolderAndUnmountsWhenTheProgramEnds) {
  LoopVolume volume(64 * MiB, "ntfs");
  sysfs_.Add(volume, Bus::Usb);
  const auto letters = ParseList(RunChild("list"));
  const char letter = LetterOf(letters, volume.Device());
  ASSERT_NE(letter, 0);
  const std::string out = RunChild(std::string("mount:") + letter);
  std::istringstream in(out);
  std::string word, folder;
  char l;
  in >> word >> l >> folder;
  ASSERT_EQ(word, "mounted") << out;
  EXPECT_NE(folder.find("/zorvane-"), std::string::npos) << folder;
  EXPECT_EQ(folder.back(), char(letter + 32));
  // The child has ended: its mount and its folder are gone.
  EXPECT_TRUE(MountedAt(volume.Device()).empty());
  EXPECT_FALSE(fs::exists(folder));
}

// ---- the runtime folder is ours ----

// A folder with the given owner and mode, made below base.
std::string OwnedFolder(const std::string& path, uid_t owner, mode_t mode) {
  fs::create_directories(path);
  EXPECT_EQ(::chown(path.c_str(), owner, 0), 0);
  EXPECT_EQ(::chmod(path.c_str(), mode), 0);
  return path;
}

// ---- settings that name what only the effective user may change ----

// Whoever may change what ZORVANE_DOSDEVICES or ZORVANE_LETTERS_FILE names would choose which disk
// a letter is, and so the disk root writes to. Such a setting counts only when what it names, and
// every folder above it, only the effective user (and root) may change.
struct OwnCase {
  const char* name;
  uid_t folderOwner;
  mode_t folderMode;
  uid_t fileOwner;  // of the letters file
  mode_t fileMode;
  bool honoured;
};

const OwnCase kOwnCases[] = {
    {"RootsOwn", 0, 0700, 0, 0644, true},
    {"AnotherUsersFolder", 65534, 0700, 0, 0644, false},
    {"RootsFolderEveryoneMayWrite", 0, 0777, 0, 0644, false},
    {"RootsFolderItsGroupMayWrite", 0, 0770, 0, 0644, false},
    {"AnotherUsersFile", 0, 0700, 65534, 0644, false},
    {"RootsFileEveryoneMayWrite", 0, 0700, 0, 0666, false},
};

void PrintTo(const OwnCase& c, std::ostream* os) { *os << c.name; }

class OwnSetting : public DiscoveredTable, public testing::WithParamInterface<OwnCase> {
 protected:
  // The child's letters, with what it said on standard error kept apart.
  std::map<char, std::string> ChildLetters(std::string* said) {
    const std::string errors = scratch_.File("said");
    std::string listing;
    ztest::Run("(exec " ZORVANE_TEST_BIN_DIR "/drive_table_child list 2>" + errors + ")", &listing);
    *said = ztest::ReadWhole(errors);
    return ParseList(listing);
  }
  ztest::TempDir scratch_{"zorvane-own"};
};

TEST_P(OwnSetting, ALettersFileCountsOnlyWhenNoOneElseMayChangeIt) {
  const OwnCase& c = GetParam();
  LoopVolume volume(16 * MiB);
  sysfs_.Add(volume, Bus::Usb);
  // A letter discovery would never give this volume.
  const std::string folder = OwnedFolder(scratch_.Path() + "/family", c.folderOwner, c.folderMode);
  const std::string letters = folder + "/letters";
  std::ofstream(letters) << "Q " << volume.Name() << "\n";
  ASSERT_EQ(::chown(letters.c_str(), c.fileOwner, 0), 0);
  ASSERT_EQ(::chmod(letters.c_str(), c.fileMode), 0);
  const ztest::ScopedEnv planted("ZORVANE_LETTERS_FILE", letters);
  std::string said;
  const auto given = ChildLetters(&said);
  if (c.honoured) {
    EXPECT_EQ(LetterOf(given, volume.Device()), 'Q');
    EXPECT_EQ(said, "");
  } else {
    EXPECT_NE(LetterOf(given, volume.Device()), 'Q') << "the planted letters file was honoured";
    EXPECT_NE(LetterOf(given, volume.Device()), 0) << "the volume has no letter at all";
    EXPECT_TRUE(ztest::Contains(said, "ZORVANE_LETTERS_FILE=" + letters + " is ignored")) << said;
  }
}

TEST_P(OwnSetting, ADriveTableCountsOnlyWhenNoOneElseMayChangeIt) {
  const OwnCase& c = GetParam();
  LoopVolume volume(16 * MiB);
  const std::string folder = OwnedFolder(scratch_.Path() + "/dos", c.folderOwner, c.folderMode);
  fs::create_symlink(volume.Device(), folder + "/q::");
  ASSERT_EQ(::lchown((folder + "/q::").c_str(), c.fileOwner, 0), 0);
  const ztest::ScopedEnv planted("ZORVANE_DOSDEVICES", folder);
  std::string said;
  const auto given = ChildLetters(&said);
  // A link's own owner and mode do not count (a link cannot be changed, only replaced).
  const bool honoured = c.folderOwner == 0 && (c.folderMode & 022) == 0;
  EXPECT_EQ(given.count('Q') == 1 && given.at('Q') == volume.Device(), honoured) << RunChild("list");
  EXPECT_EQ(ztest::Contains(said, "ZORVANE_DOSDEVICES=" + folder + " is ignored"), !honoured) << said;
}

// The sysfs tree says which disks there are and on which bus: whoever may change it could show the
// running system's disk as a USB stick. A copy of the fixture's tree, planted as the case says,
// counts only when no one else may change it: a volume the real sysfs shows and the tree does
// not then has no letter.
TEST_P(OwnSetting, ASysfsTreeCountsOnlyWhenNoOneElseMayChangeIt) {
  const OwnCase& c = GetParam();
  LoopVolume shown(16 * MiB), hidden(16 * MiB);
  sysfs_.Add(shown, Bus::Usb);
  const std::string folder = OwnedFolder(scratch_.Path() + "/planted", c.folderOwner, c.folderMode);
  const std::string tree = folder + "/sys";
  ASSERT_EQ(ztest::Run("cp -a " + ztest::Quote(sysfs_.Root()) + " " + ztest::Quote(tree)), 0);
  // A folder keeps its search bits: the file's mode of the case, as a folder's.
  OwnedFolder(tree, c.fileOwner, c.fileMode | 0111);
  const ztest::ScopedEnv planted("ZORVANE_SYSFS", tree);
  std::string said;
  const auto given = ChildLetters(&said);
  EXPECT_NE(LetterOf(given, shown.Device()), 0);
  EXPECT_EQ(LetterOf(given, hidden.Device()) == 0, c.honoured) << "the planted tree was honoured: " << c.honoured;
  EXPECT_EQ(ztest::Contains(said, "ZORVANE_SYSFS=" + tree + " is ignored"), !c.honoured) << said;
}

// The boot tool, run as root with a user's environment, takes its letters from the family's file
// under the same rule: a planted file that names a stick as Q: makes it write nothing there.
TEST_P(OwnSetting, TheBootToolTakesALettersFileOnlyWhenNoOneElseMayChangeIt) {
  const OwnCase& c = GetParam();
  ztest::LoopVolumeOptions options;
  options.size = 64 * MiB;
  options.fsType = "ntfs";
  options.partitioned = true;
  LoopVolume stick(options);
  sysfs_.Add(stick, Bus::Usb, true);
  const std::string folder = OwnedFolder(scratch_.Path() + "/family", c.folderOwner, c.folderMode);
  const std::string letters = folder + "/letters";
  std::ofstream(letters) << "Q " << stick.Name() << "\n";
  ASSERT_EQ(::chown(letters.c_str(), c.fileOwner, 0), 0);
  ASSERT_EQ(::chmod(letters.c_str(), c.fileMode), 0);
  // Its first MiB: the boot record, the gap the boot code goes to, the volume's boot sector.
  const auto firstMiB = [&] {
    std::string sum;
    ztest::Run("head -c 1048576 " + stick.Disk() + " | md5sum", &sum);
    return sum;
  };
  const std::string head = firstMiB();
  const ztest::ScopedEnv planted("ZORVANE_LETTERS_FILE", letters);
  std::string out;
  const int status = ztest::Run(ztest::Quote(ZORVANE_PROGRAM_DIR "/boot/bootsect") + " /nt60 Q: 2>&1", &out);
  EXPECT_EQ(ztest::Contains(out, "Drive Q: is " + stick.Device() + ","), c.honoured) << out;
  EXPECT_EQ(ztest::Contains(out, "ZORVANE_LETTERS_FILE=" + letters + " is ignored"), !c.honoured) << out;
  if (!c.honoured) {
    EXPECT_NE(status, 0) << out;
    EXPECT_EQ(firstMiB(), head) << "the stick was written to";
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, OwnSetting, testing::ValuesIn(kOwnCases),
                         [](const auto& info) { return std::string(info.param.name); });

std::string RuntimeOfChild() {
  const std::string out = RunChild("runtime");
  EXPECT_EQ(out.rfind("runtime ", 0), 0u) << out;
  return ztest::TrimEnd(out.substr(std::min<size_t>(out.size(), 8)));
}

struct RuntimeBaseCase {
  const char* name;
  uid_t owner;
  mode_t mode;
  bool link;  // XDG_RUNTIME_DIR names a link to the folder
  bool used;
};

TEST(RuntimeFolder, XdgRuntimeDirCountsOnlyWhenItIsOurOwnAndClosedToOthers) {
  ASSERT_EQ(::geteuid(), 0u) << "the cases need root to give folders away";
  ztest::TempDir scratch("zorvane-runtime");
  const RuntimeBaseCase cases[] = {
      {"our own, 0700", 0, 0700, false, true},
      {"our own, 0755", 0, 0755, false, true},
      {"a user's (sudo -E)", 65534, 0700, false, false},
      {"ours but writable by everyone", 0, 0777, false, false},
      {"ours but writable by the group", 0, 0770, false, false},
      {"a link to a folder of ours", 0, 0700, true, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::string base = OwnedFolder(scratch.Path() + "/" + std::to_string(&c - cases), c.owner, c.mode);
    if (c.link) {
      fs::create_directory_symlink(base, base + ".link");
      base += ".link";
    }
    const ztest::ScopedEnv xdg("XDG_RUNTIME_DIR", base);
    const std::string folder = RuntimeOfChild();
    if (c.used) {
      EXPECT_EQ(folder.rfind(base + "/zorvane-", 0), 0u) << folder;
    } else {
      EXPECT_EQ(folder.rfind("/run/zorvane-", 0), 0u) << folder;
    }
    EXPECT_FALSE(fs::exists(folder)) << "the child removes its folder when it ends";
  }
}

// The mount folder of a letter below the runtime folder must be a folder we made: a link planted
// there (in a runtime folder someone else could write) would take the volume, and every write
// meant for the drive, somewhere else.
TEST_F(DiscoveredTable, APlantedLinkInTheRuntimeFolderIsNeverFollowedWhenMounting) {
  LoopVolume volume(64 * MiB, "ntfs");
  sysfs_.Add(volume, Bus::Usb);
  const char letter = LetterOf(ParseList(RunChild("list")), volume.Device());
  ASSERT_NE(letter, 0);
  ztest::TempDir scratch("zorvane-planted");
  const std::string victim = scratch.Path() + "/elsewhere", flag = scratch.Path() + "/planted";
  fs::create_directories(victim);
  Child child({"runtime", std::string("waitfor:") + flag, std::string("mount:") + letter});
  const std::string first = child.ReadThrough("waiting");
  std::istringstream in(first);
  std::string word, runtime;
  in >> word >> runtime;
  ASSERT_EQ(word, "runtime") << first;
  struct stat st{};
  ASSERT_EQ(::lstat(runtime.c_str(), &st), 0);
  EXPECT_TRUE(S_ISDIR(st.st_mode));
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  fs::create_directory_symlink(victim, runtime + "/" + char(letter + 32));
  std::ofstream(flag).put('x');
  const std::string rest = child.ReadThrough("");
  EXPECT_NE(rest.find(std::string("failed ") + letter), std::string::npos) << rest;
  EXPECT_TRUE(MountedAt(volume.Device()).empty()) << "mounted through the link";
  EXPECT_TRUE(fs::is_empty(victim));
}

// The letters file is written to a new file renamed over it: a link planted in the new file's
// place must not be written through (it could name any file root may write).
TEST_F(DiscoveredTable, APlantedLinkInPlaceOfTheLettersFileIsNeverWrittenThrough) {
  ztest::TempDir scratch("zorvane-planted");
  const std::string victim = scratch.Path() + "/root-only";
  std::ofstream(victim) << "precious";
  const std::string letters = win::drives::RuntimeFolder() + "/letters";
  for (const std::string& name : {letters + "." + std::to_string(::getpid()) + ".new", letters + ".lock"}) {
    fs::remove(name);
    fs::create_symlink(victim, name);
  }
  LoopVolume volume(64 * MiB, "ntfs");
  sysfs_.Add(volume, Bus::Usb);
  const auto ours = OurLetters();  // gives the new volume a letter, which is written to the file
  EXPECT_TRUE(std::any_of(ours.begin(), ours.end(), [&](const auto& l) { return l.second == volume.Device(); }));
  std::ifstream in(victim);
  std::string text;
  in >> text;
  EXPECT_EQ(text, "precious");
  fs::remove(letters + ".lock");
}

// Runtime folders of processes that ended abnormally are removed when the next family starts;
// a live process's, someone else's and one with a mount on it stay.
TEST(RuntimeFolder, FoldersOfEndedProcessesAreRemovedAtStart) {
  ASSERT_EQ(::geteuid(), 0u);
  ztest::TempDir scratch("zorvane-left");
  const std::string base = OwnedFolder(scratch.Path() + "/base", 0, 0700);
  // The pid of a process that has ended.
  win::SpawnRequest request;
  request.program = "/bin/true";
  request.argv = {"true"};
  const pid_t ended = win::Spawn(request);
  ASSERT_GT(ended, 0);
  win::WaitForExit(ended);
  const std::string left = base + "/zorvane-" + std::to_string(ended);
  const std::string leftUnique = base + "/zorvane-" + std::to_string(ended) + ".Ab12Cd";
  for (const auto& folder : {left, leftUnique}) {
    fs::create_directories(folder + "/e");
    std::ofstream(folder + "/letters") << "E loop9\n";
    std::ofstream(folder + "/letters.lock");
  }
  const std::string live = base + "/zorvane-" + std::to_string(::getpid());
  fs::create_directories(live);
  const std::string foreign = OwnedFolder(base + "/zorvane-" + std::to_string(ended + 1000000), 65534, 0700);
  const std::string notOurs = base + "/zorvane-notes";
  fs::create_directories(notOurs);

  {
    const ztest::ScopedEnv xdg("XDG_RUNTIME_DIR", base);
    const ztest::ScopedEnv family("ZORVANE_LETTERS_FILE", std::nullopt);  // the child starts a family
    RuntimeOfChild();
  }
  EXPECT_FALSE(fs::exists(left));
  EXPECT_FALSE(fs::exists(leftUnique));
  EXPECT_TRUE(fs::exists(live));
  EXPECT_TRUE(fs::exists(foreign));
  EXPECT_TRUE(fs::exists(notOurs));
}

}  // namespace
