// Drive discovery of unit zorvane_Src over real loop devices, with a fake sysfs that places them
// on buses. The Windows calls are the real ones; a spy wrapped around them (linker --wrap) sees
// what the probe hands them and can make the query raise.
#include <stdexcept>
#include <vector>

#include <gtest/gtest.h>

#include "app/usb_drives.h"
#include "platform/drives/drive_table.h"
#include "platform/win/windows.h"
#include "tests/support/loop_volume.h"
#include "tests/support/util.h"

// ---- the spy ----

namespace {

// Each wrapped call appends one element to every vector of its group, so equal indexes describe
// the same call. Only opened is different: it takes successful opens alone.
struct Spy {
  bool throwInQuery = false;
  std::vector<String> paths;
  std::vector<DWORD> accesses, shares, dispositions, flags;
  std::vector<bool> securities, templates;
  std::vector<HANDLE> opened, closed;
  std::vector<UINT> modesDuringQuery;
  std::vector<std::vector<BYTE>> inputs;
  std::vector<DWORD> outSizes, codes;
  std::vector<bool> repliesZeroed, counterZeroed, overlappedNull;
  int logicalDriveCalls = 0;
} spy;

}  // namespace

extern "C" {
// The linker's --wrap works on symbol names, so the C++ functions appear here under their mangled
// names, and extern "C" keeps the compiler from mangling them again. A changed parameter type
// changes the symbol, and the __real_ and __wrap_ names have to follow.
HANDLE __real__Z11CreateFileWPKDsjjP19SECURITY_ATTRIBUTESjjPv(LPCWSTR, DWORD, DWORD, LPSECURITY_ATTRIBUTES, DWORD,
                                                              DWORD, HANDLE);
BOOL __real__Z11CloseHandlePv(HANDLE);
BOOL __real_DeviceIoControl(HANDLE, DWORD, LPVOID, DWORD, LPVOID, DWORD, DWORD*, LPOVERLAPPED);
DWORD __real_GetLogicalDrives();

HANDLE __wrap__Z11CreateFileWPKDsjjP19SECURITY_ATTRIBUTESjjPv(LPCWSTR name, DWORD access, DWORD share,
                                                              LPSECURITY_ATTRIBUTES security, DWORD disposition,
                                                              DWORD flags, HANDLE templ) {
  spy.paths.push_back(name);
  spy.accesses.push_back(access);
  spy.shares.push_back(share);
  spy.securities.push_back(security == nullptr);
  spy.dispositions.push_back(disposition);
  spy.flags.push_back(flags);
  spy.templates.push_back(templ == nullptr);
  HANDLE h = __real__Z11CreateFileWPKDsjjP19SECURITY_ATTRIBUTESjjPv(name, access, share, security, disposition, flags, templ);
  // Failed opens are left out, so that the list can be compared directly with the handles that
  // were closed.
  if (h != INVALID_HANDLE_VALUE) spy.opened.push_back(h);
  return h;
}

BOOL __wrap__Z11CloseHandlePv(HANDLE h) {
  spy.closed.push_back(h);
  return __real__Z11CloseHandlePv(h);
}

BOOL __wrap_DeviceIoControl(HANDLE device, DWORD code, LPVOID in, DWORD inSize, LPVOID out, DWORD outSize,
                            DWORD* returned, LPOVERLAPPED overlapped) {
  spy.modesDuringQuery.push_back(GetErrorMode());
  spy.codes.push_back(code);
  // The bytes are copied, because the caller's buffer need not outlive the call.
  spy.inputs.emplace_back(static_cast<BYTE*>(in), static_cast<BYTE*>(in) + inSize);
  spy.outSizes.push_back(outSize);
  bool zeroed = true;
  // Checked before the real call, which would overwrite the buffer with its reply.
  for (DWORD i = 0; i < outSize; ++i) zeroed &= static_cast<BYTE*>(out)[i] == 0;
  spy.repliesZeroed.push_back(zeroed);
  spy.counterZeroed.push_back(returned && *returned == 0);
  spy.overlappedNull.push_back(overlapped == nullptr);
  // Raised only after everything is recorded, so a raising query still leaves its error mode and
  // buffers to look at. The device handle is open at this point and remains the caller's to close.
  if (spy.throwInQuery) throw std::runtime_error("query raised");
  return __real_DeviceIoControl(device, code, in, inSize, out, outSize, returned, overlapped);
}

DWORD __wrap_GetLogicalDrives() {
  ++spy.logicalDriveCalls;
  return __real_GetLogicalDrives();
}
}  // extern "C"

namespace {

using ztest::Bus;
using ztest::DosDevices;
using ztest::FakeSysfs;
using ztest::LoopVolume;

using ztest::MiB;

// A drive list that notes whether its updates were suspended while items came in.
class WatchedList : public rtl::TStringList {
 public:
  // Notes the state before the base class adds the item, one entry per Add.
  int Add(const String& text) override {
    addedWhileSuspended.push_back(UpdateCount() > 0);
    return TStringList::Add(text);
  }
  std::vector<bool> addedWhileSuspended;
  std::vector<bool> updateStates;

 protected:
  // Called as updates are suspended (true) and resumed (false), so one clean begin and end leaves
  // exactly true, false.
  void SetUpdateState(bool updating) override { updateStates.push_back(updating); }
};

std::vector<String> Items(const rtl::TStrings& list) {
  std::vector<String> items;
  for (int i = 0; i < list.Count(); ++i) items.push_back(list.Get(i));
  return items;
}

// The spy is global and the error mode belongs to the whole process, so both are reset here to
// keep one test from colouring the next.
class UsbProbe : public testing::Test {
 protected:
  void SetUp() override { spy = Spy{}; }
  void TearDown() override { SetErrorMode(0); }
};

// ---- GetDriveBusType ----

TEST_F(UsbProbe, ReportsTheBusEachDeviceSitsOn) {
  LoopVolume usb(8 * MiB), sata(8 * MiB), nvme(8 * MiB), scsi(8 * MiB), virtio(8 * MiB), loop(8 * MiB);
  FakeSysfs sysfs;
  sysfs.Add(usb, Bus::Usb);
  sysfs.Add(sata, Bus::Sata);
  sysfs.Add(nvme, Bus::Nvme);
  sysfs.Add(scsi, Bus::Scsi);
  sysfs.Add(virtio, Bus::Virtio);
  sysfs.Add(loop, Bus::Loop);
  DosDevices table;
  table.Add('E', usb);
  table.Add('F', sata);
  table.Add('G', nvme);
  table.Add('H', scsi);
  table.Add('I', virtio);
  table.Add('J', loop);
  table.Add('K', "/dev/null", "");  // no storage device: the query fails
  const struct {
    char letter;
    // K opens but cannot answer the query, L is not in the table at all; both give 0, so a caller
    // cannot tell the two failures apart by the result.
    DWORD bus;
  } cases[] = {{'E', 7}, {'F', 11}, {'G', 17}, {'H', 1}, {'I', 14}, {'J', 15}, {'K', 0}, {'L', 0}};
  for (const auto& c : cases) EXPECT_EQ(GetDriveBusType(c.letter), c.bus) << c.letter;
}

TEST_F(UsbProbe, SendsTheEighteenByteQueryAndReadsTheBusAtOffset28) {
  LoopVolume usb(8 * MiB);
  FakeSysfs sysfs;
  sysfs.Add(usb, Bus::Usb);
  DosDevices table;
  table.Add('E', usb);
  EXPECT_EQ(GetDriveBusType('E'), 7u);
  ASSERT_EQ(spy.paths.size(), 1u);
  EXPECT_EQ(spy.paths[0], u"\\\\.\\e:") << "the letter lower-cased";
  EXPECT_EQ(spy.accesses[0], 0u) << "query access only";
  EXPECT_EQ(spy.shares[0], FILE_SHARE_READ | FILE_SHARE_WRITE);
  EXPECT_TRUE(spy.securities[0]);
  EXPECT_EQ(spy.dispositions[0], OPEN_EXISTING);
  EXPECT_EQ(spy.flags[0], 0u);
  EXPECT_TRUE(spy.templates[0]);
  ASSERT_EQ(spy.codes.size(), 1u);
  EXPECT_EQ(spy.codes[0], 0x2D1400u);
  // Comparing whole vectors checks the length and the contents at once: exactly 18 bytes, all
  // zero.
  EXPECT_EQ(spy.inputs[0], std::vector<BYTE>(18, 0));
  EXPECT_EQ(spy.outSizes[0], 1024u);
  EXPECT_TRUE(spy.repliesZeroed[0]);
  EXPECT_TRUE(spy.counterZeroed[0]);
  EXPECT_TRUE(spy.overlappedNull[0]);
}

// Every way out of the probe puts the error mode back and closes what it opened.
TEST_F(UsbProbe, RestoresTheErrorModeAndClosesItsHandleOnEveryPath) {
  LoopVolume usb(8 * MiB);
  FakeSysfs sysfs;
  sysfs.Add(usb, Bus::Usb);
  DosDevices table;
  table.Add('E', usb);
  table.Add('N', "/dev/null", "");
  // Not zero and without SEM_FAILCRITICALERRORS, so neither a reset to 0 nor a mode left over from
  // the probe can pass for a proper restore.
  const UINT previous = SEM_NOGPFAULTERRORBOX | SEM_NOOPENFILEERRORBOX;
  enum Outcome { Answers, OpenFails, QueryFails, QueryRaises };
  for (Outcome outcome : {Answers, OpenFails, QueryFails, QueryRaises}) {
    SCOPED_TRACE(outcome);
    // SetUp runs once for the test but this loop probes four times, so the spy is cleared for each
    // round, and throwInQuery set only after that.
    spy = Spy{};
    spy.throwInQuery = outcome == QueryRaises;
    SetErrorMode(previous);
    const size_t handles = win::OpenHandleCount();
    // Q has no entry in the table, so opening fails; N is /dev/null, which opens but fails the
    // query; E is the USB volume, used both for the answer and for the raised error.
    const char letter = outcome == OpenFails ? 'Q' : outcome == QueryFails ? 'N' : 'E';
    if (outcome == QueryRaises) {
      EXPECT_THROW(GetDriveBusType(letter), std::runtime_error);
    } else {
      EXPECT_EQ(GetDriveBusType(letter), outcome == Answers ? 7u : 0u);
    }
    EXPECT_EQ(GetErrorMode(), previous);
    EXPECT_EQ(win::OpenHandleCount(), handles);
    // Equal lists mean that each opened handle was closed once and nothing else was; when the open
    // fails both are empty, so no invalid handle may be closed.
    EXPECT_EQ(spy.closed, spy.opened);
    EXPECT_EQ(spy.opened.size(), outcome == OpenFails ? 0u : 1u);
    if (outcome != OpenFails) {
      ASSERT_EQ(spy.modesDuringQuery.size(), 1u);
      EXPECT_EQ(spy.modesDuringQuery[0], SEM_FAILCRITICALERRORS) << "critical errors alone, during the probe";
    }
  }
}

// ---- ListUsbDrives ----

TEST_F(UsbProbe, ListsOnlyTheUsbDrivesAsBareLettersInAscendingOrder) {
  LoopVolume usbDisk(ztest::LoopVolumeOptions{16 * MiB, "ntfs", "", true}), usbStick(16 * MiB, "fat16"),
      usbBlank(8 * MiB), sata(8 * MiB, "ntfs"), nvme(8 * MiB), loop(8 * MiB);
  FakeSysfs sysfs;
  sysfs.Add(usbDisk, Bus::Usb, /*removable=*/false);  // a USB hard disk is listed like a flash drive
  sysfs.Add(usbStick, Bus::Usb, /*removable=*/true);
  sysfs.Add(usbBlank, Bus::Usb, true);
  sysfs.Add(sata, Bus::Sata);
  sysfs.Add(nvme, Bus::Nvme);
  sysfs.Add(loop, Bus::Loop);
  DosDevices table;
  // Letters given out of order: the list comes out in ascending order all the same.
  table.Add('S', usbStick);
  table.Add('D', sata);
  table.Add('F', usbDisk);
  table.Add('N', nvme);
  table.Add('L', loop);
  table.Add('U', usbBlank);  // no file system: listed all the same

  WatchedList list;
  list.Add(u"X");
  // X went in outside any update and left a false here; dropping it leaves just the entries of
  // ListUsbDrives.
  list.addedWhileSuspended.clear();
  ListUsbDrives(&list);
  EXPECT_EQ(Items(list), (std::vector<String>{u"X", u"F", u"S", u"U"})) << "appended, nothing cleared";
  // One entry for each of F, S and U, all added while updates were suspended.
  EXPECT_EQ(list.addedWhileSuspended, std::vector<bool>(3, true));
  // A single suspend and resume around the whole listing, not one for each drive.
  EXPECT_EQ(list.updateStates, (std::vector<bool>{true, false}));
  EXPECT_EQ(list.UpdateCount(), 0);
  EXPECT_EQ(spy.logicalDriveCalls, 1) << "the drive mask is read once";
}

TEST_F(UsbProbe, ListsNothingWhenNoDriveIsOnTheUsbBus) {
  LoopVolume sata(8 * MiB), loop(8 * MiB);
  FakeSysfs sysfs;
  sysfs.Add(sata, Bus::Sata);
  sysfs.Add(loop, Bus::Loop);
  DosDevices table;
  table.Add('D', sata);
  table.Add('E', loop);
  WatchedList list;
  ListUsbDrives(&list);
  EXPECT_EQ(list.Count(), 0);
  EXPECT_EQ(list.UpdateCount(), 0);
}

// This machine as it is: real sysfs, discovered table. It has no USB drive (loop devices of
// other tests are file-backed virtual), so nothing is listed.
TEST_F(UsbProbe, ListsNothingOnThisMachineFromTheRealSysfs) {
  const ztest::ScopedEnv realSysfs("ZORVANE_SYSFS", std::nullopt), noLinks("ZORVANE_DOSDEVICES", std::nullopt);
  std::string usb;
  // The entries are links into the device tree, and the path of a USB disk runs through a usb
  // node. On a machine with one the empty list expected below would be wrong, so the test is
  // skipped.
  ztest::Run("ls -l /sys/class/block/ | grep -c /usb", &usb);
  if (std::atoi(usb.c_str()) > 0) GTEST_SKIP() << "this machine has USB storage";
  WatchedList list;
  ListUsbDrives(&list);
  EXPECT_EQ(list.Count(), 0);
  EXPECT_GE(spy.paths.size(), 1u) << "at least C: was probed";
}

// Without links the table is discovered from sysfs: USB volumes are listed by their letters.
TEST_F(UsbProbe, ListsTheUsbVolumesOfTheDiscoveredTable) {
  const ztest::ScopedEnv noLinks("ZORVANE_DOSDEVICES", std::nullopt);
  LoopVolume usb(ztest::LoopVolumeOptions{16 * MiB, "exfat", "", true}), sata(8 * MiB);
  FakeSysfs sysfs;
  sysfs.Add(usb, Bus::Usb);
  sysfs.Add(sata, Bus::Sata);
  WatchedList list;
  ListUsbDrives(&list);
  ASSERT_EQ(list.Count(), 1);
  // Discovery picks the letter, so the test fixes none and asks instead which device the listed
  // letter stands for.
  const char letter = static_cast<char>(list.Get(0)[0]);
  EXPECT_EQ(win::drives::DeviceNode(letter), usb.Device());
}

TEST_F(UsbProbe, ResumesTheListsUpdatesWhenAProbeRaises) {
  LoopVolume usb(8 * MiB);
  FakeSysfs sysfs;
  sysfs.Add(usb, Bus::Usb);
  DosDevices table;
  table.Add('E', usb);
  spy.throwInQuery = true;
  WatchedList list;
  // The error must reach the caller, yet the update has to be ended on the way out; otherwise
  // UpdateCount would stay at 1 and the list would remain suspended.
  EXPECT_THROW(ListUsbDrives(&list), std::runtime_error);
  EXPECT_EQ(list.UpdateCount(), 0);
  EXPECT_EQ(list.updateStates, (std::vector<bool>{true, false}));
}

// ---- GetFileSystemName ----

TEST_F(UsbProbe, NamesTheFileSystemOrGivesAnEmptyNameWithoutAnyError) {
  LoopVolume ntfs(16 * MiB, "ntfs"), fat(40 * MiB, "fat32"), exfat(8 * MiB, "exfat"), blank(8 * MiB);
  DosDevices table;
  table.Add('E', ntfs);
  table.Add('F', fat);
  table.Add('G', exfat);
  table.Add('H', blank);
  EXPECT_EQ(GetFileSystemName(u'E'), u"NTFS");
  EXPECT_EQ(GetFileSystemName(u'F'), u"FAT32");
  // The letter is given in lower case on purpose: G was entered in the table, and both cases must
  // find it.
  EXPECT_EQ(GetFileSystemName(u'g'), u"exFAT");
  // H exists but holds no file system, Q is not in the table; both give an empty name and neither
  // raises.
  EXPECT_EQ(GetFileSystemName(u'H'), u"");
  EXPECT_EQ(GetFileSystemName(u'Q'), u"");
}

}  // namespace
