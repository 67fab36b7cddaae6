#include "app/zorvane_Src.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <exception>
#include <mutex>
#include <string>
#include <thread>
#include <random>
#include <utility>
#include <vector>

#include "app/console_runner.h"
#include "app/stick_layout.h"
#include "platform/rtl/sysutils.h"
#include "platform/win/disks.h"
#include "platform/win/version.h"
#include "platform/win/windows.h"
#include "qevsubs1/qevsubs1.h"
#include "sevenzip/sevenzip.h"

TForm1* Form1 = nullptr;
qevfmtdisk::TQevFmtChkDsk* FmtChk = nullptr;
int32_t TotalMB = 0;
int32_t FreeMB = 0;

namespace {

// Both sizes the drive must have, in whole mebibytes.
constexpr int32_t kMinimumMB = 3000;

// The boot tool, run on a drive name such as "E:". Its path is quoted, since the program's
// folder may hold blanks.
String BootCommandLine(const String& DrvName) {
  return u"\"" + rtl::ProgramFolder() + u"boot\\bootsect\" /nt60 " + DrvName;
}

// Errors after which what was to be written is not on the drive and will not get there.
bool DataIsLost(DWORD error) {
  switch (error) {
    case ERROR_IO_DEVICE:
    case ERROR_DISK_FULL:
    case ERROR_WRITE_PROTECT:
    case ERROR_NOT_READY:
    case ERROR_INVALID_DRIVE:
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
      return true;
    default:
      return error >= ERROR_ERRNO_BASE;  // no device, no such device or address, ...
  }
}

// The drive summary's caption before any drive is chosen, as the form description has it.
constexpr const char16_t* kNoSummary = u"系统文件:";

// How often the window handles its messages while the copy runs: it repaints and answers the
// window manager's pings at once.
constexpr std::chrono::milliseconds kPumpInterval{10};

}  // namespace

// Holds the disk under a drive for one command, on every way out.
class TDriveClaim {
 public:
  explicit TDriveClaim(String drvName) : drvName_(std::move(drvName)) {}
  ~TDriveClaim() {
    if (held_) ReleaseVolumeDisk(drvName_.c_str());
  }
  TDriveClaim(const TDriveClaim&) = delete;
  TDriveClaim& operator=(const TDriveClaim&) = delete;
  // False only when another process holds the disk; a drive without a device of its own has no
  // disk to claim, and its later steps say what they find.
  bool Take() {
    held_ = ClaimVolumeDisk(drvName_.c_str());
    return held_ || GetLastError() != ERROR_DRIVE_LOCKED;
  }

 private:
  String drvName_;
  bool held_ = false;
};

// Marks a command as running for as long as its handler does, on every way out. Meanwhile the
// window takes no input but a click on 退出 (and its close box), which asks whether to stop. At
// the end, stopped or not, the window is the user's again: the drive box catches up with drives
// that came or went; the chosen drive's summary is read again, since the command changed what the
// drive holds.
class TForm1::TCommandScope {
 public:
  explicit TCommandScope(TForm1& form) : form_(form), input_(&form, {form.Button3}) {
    form_.FCommandRunning = true;
    form_.FStopRequested = false;
    form_.FDrivesChanged = false;
  }
  ~TCommandScope() {
    form_.FCommandRunning = false;
    try {
      if (std::exchange(form_.FDrivesChanged, false)) form_.RefreshDriveList();
      form_.RefreshSummary();
    } catch (...) {
      // The box and the summary stay as they were; the next change of drives tries again.
    }
  }
  TCommandScope(const TCommandScope&) = delete;
  TCommandScope& operator=(const TCommandScope&) = delete;

 private:
  TForm1& form_;
  vcl::TInputBlock input_;
};

namespace {

// Bytes of a file item, read whole: a file of the image may pass 2 GiB.
uint64_t ItemBytes(sevenzip::I7zInArchive& archive, uint32_t index) {
  rtl::TPropVariantHolder value;
  sevenzip::CheckLibraryResult(archive.GetLibraryArchive()->GetProperty(index, kpidSize, value.Ptr()));
  switch (value.Value().vt) {
    case 19: return value.Value().ulVal;
    case 21: return value.Value().uhVal;
    default: return 0;
  }
}

// A disk signature nobody else has: random, never 0.
DWORD NewDiskSignature() {
  std::random_device random;
  DWORD signature = 0;
  while (signature == 0) signature = static_cast<DWORD>(random());
  return signature;
}

}  // namespace

TForm1::TForm1(rtl::TComponent* AOwner) : vcl::TForm(AOwner) {
  // What the form description may name: one line per control and per handler.
  vcl::TPublished published;
  published.Field(u"Label1", Label1);
  published.Field(u"Label2", Label2);
  published.Field(u"ComboBox1", ComboBox1);
  published.Field(u"Memo1", Memo1);
  published.Field(u"Edit1", Edit1);
  published.Field(u"Button1", Button1);
  published.Field(u"CheckBox1", CheckBox1);
  published.Field(u"Button2", Button2);
  published.Field(u"Button3", Button3);
  published.Field(u"ProgressBar1", ProgressBar1);
  published.Field(u"Button4", Button4);
  published.Field(u"OpenDialog1", OpenDialog1);
  published.Method(u"FormCreate", this, &TForm1::FormCreate);
  published.Method(u"FormDestroy", this, &TForm1::FormDestroy);
  published.Method(u"Button1Click", this, &TForm1::Button1Click);
  published.Method(u"Button2Click", this, &TForm1::Button2Click);
  published.Method(u"Button3Click", this, &TForm1::Button3Click);
  published.Method(u"Button4Click", this, &TForm1::Button4Click);
  published.Method(u"ComboBox1Change", this, &TForm1::ComboBox1Change);
  ReadForm(TForm1Description, published);
}

void TForm1::FormCreate(rtl::TObject*) {
  if (!IsUserAnAdmin())
    vcl::Application->MessageBox(
        u"Zorvane Installer Maker is running without administrator rights, so it cannot read or change any "
        u"drive and cannot make a USB drive.\n\nTo make one, start it with administrator rights: from the menu "
        u"as a user who may administer this computer, or in a terminal with: sudo zorvane",
        String(), MB_ICONWARNING);
  ListUsbDrives(ComboBox1->Items());
  FmtChk = new qevfmtdisk::TQevFmtChkDsk(this);
  FmtChk->SetOnProgressEvent([this](int32_t Percent, bool& Cancel) { FormatProgress(Percent, Cancel); });
  FmtChk->SetOnInfoEvent([this](const String& Info, bool& Cancel) { FormatInfo(Info, Cancel); });
  OnCloseQuery = [this](rtl::TObject* Sender, bool& CanClose) { FormCloseQuery(Sender, CanClose); };
}

void TForm1::FormDestroy(rtl::TObject*) {
  qevfmtdisk::TQevFmtChkDsk* component = std::exchange(FmtChk, nullptr);
  delete component;
}

void TForm1::Button1Click(rtl::TObject*) {
  OpenDialog1->SetFilter(u"Image Files|*.iso|Any file|*.*");
  if (OpenDialog1->Execute()) Edit1->SetText(OpenDialog1->FileName());
}

void TForm1::Button3Click(rtl::TObject*) { Close(); }

void TForm1::FormatProgress(int32_t Percent, bool& Cancel) {
  ProgressBar1->SetPosition(Percent);
  vcl::Application->ProcessMessages();
  if (FStopRequested) Cancel = true;
}

void TForm1::FormatInfo(const String& Info, bool& Cancel) {
  Memo1->Lines()->Add(Info);
  vcl::Application->ProcessMessages();
  if (FStopRequested) Cancel = true;
}

void TForm1::FormCloseQuery(rtl::TObject*, bool& CanClose) {
  if (!FCommandRunning) return;
  // The command ends first; a stop, once asked for, is not asked again.
  CanClose = false;
  if (FStopRequested || FStopAsking) return;
  FStopAsking = true;
  const int answer = vcl::Application->MessageBox(
      u"The USB drive is not finished yet. Stop now? It will be incomplete and must be made again.", String(),
      MB_YESNO | MB_ICONQUESTION | MB_DEFBUTTON2);
  FStopAsking = false;
  if (answer == IDYES) FStopRequested = true;
}

HRESULT TForm1::CopyProgress(void* Sender, bool Total, int64_t Value) {
  auto* form = static_cast<TForm1*>(Sender);
  (Total ? form->FCopyTotal : form->FCopyDone).store(Value, std::memory_order_relaxed);
  return form->FStopRequested ? E_ABORT : S_OK;
}

void TForm1::ShowCopyProgress() {
  const int64_t total = FCopyTotal.load(std::memory_order_relaxed);
  if (total <= 0) return;
  const int64_t done = FCopyDone.load(std::memory_order_relaxed);
  const int percent = static_cast<int>(std::clamp<int64_t>(done * 100 / total, 0, 100));
  if (percent != ProgressBar1->Position()) ProgressBar1->SetPosition(percent);
}

void TForm1::ShowNoticeLines() { vcl::Application->ProcessMessages(); }

void TForm1::ExtractWithProgress(sevenzip::I7zInArchive* InArchive, const String& DrvRoot) {
  // The copy runs on a thread of its own: a write that waits for a slow stick must not freeze the
  // window. The library calls the in-archive object back on that thread; the window only reads
  // what the receiver noted.
  FCopyTotal = 0;
  FCopyDone = 0;
  std::mutex lock;
  std::condition_variable ended;
  bool finished = false;
  std::exception_ptr error;
  std::thread copy([&] {
    try {
      InArchive->ExtractToFolder(DrvRoot);
    } catch (...) {
      error = std::current_exception();
    }
    const std::lock_guard guard(lock);
    finished = true;
    ended.notify_one();
  });
  try {
    for (;;) {
      {
        std::unique_lock wait(lock);
        if (ended.wait_for(wait, kPumpInterval, [&] { return finished; })) break;
      }
      ShowCopyProgress();
      vcl::Application->ProcessMessages();
    }
  } catch (...) {
    // Nothing the window does should raise here; if it does, the copy stops before it is left.
    FStopRequested = true;
    copy.join();
    throw;
  }
  copy.join();
  ProgressBar1->SetPosition(0);
  if (error) {
    StopPoint();  // a stop answered by the library's abort ends quietly
    std::rethrow_exception(error);
  }
  StopPoint();
}

void TForm1::StopPoint() {
  if (!FStopRequested) return;
  Memo1->Lines()->Add(u"Stopped: the USB drive is incomplete and must be made again.");
  rtl::Abort();
}

void TForm1::Button2Click(rtl::TObject*) {
  if (FCommandRunning) return;
  const TCommandScope running(*this);
  // The inputs are taken once: the window stays live during the format's events and the boot
  // tool's wait, and nothing done there may send the later steps elsewhere.
  const int driveIndex = ComboBox1->ItemIndex();
  const String letter = ComboBox1->Text();
  const String imagePath = Edit1->Text();
  const bool formatFirst = CheckBox1->Checked();
  const String drvRoot = letter + u":\\";
  const String drvName = letter + u":";

  if (driveIndex == -1) {
    Memo1->Lines()->Add(u"Choose your USB drive!");
    return;
  }
  // Before the size checks: a drive busy with another command measures as no size at all.
  TDriveClaim claim(drvName);
  if (!ClaimDrive(claim, drvName)) return;
  if (TotalMB < kMinimumMB) {
    Memo1->Lines()->Add(u"Your USB drive doesn't have minimum disk size, at least 3GB!");
    return;
  }
  if (FreeMB < kMinimumMB && !formatFirst) {
    Memo1->Lines()->Add(u"You need more disk space on your USB drive!");
    return;
  }
  if (!rtl::FileExists(imagePath)) {
    Memo1->Lines()->Add(u"ISO file not loaded");
    return;
  }

  // Released on every way out, the library with it.
  const rtl::ComPtr<sevenzip::I7zInArchive> inArchive = OpenImage(imagePath);
  if (formatFirst) {
    if (!ConfirmErase(letter)) {
      Memo1->Lines()->Add(u"Cancelled: nothing was written to USB Drive " + drvName);
      return;
    }
    const bool formatted = FormatDrive(letter);
    StopPoint();
    if (!formatted) return;
  }
  if (!CopyImage(inArchive.Get(), drvRoot, drvName)) return;
  if (!MakeBootable(drvName)) return;
  if (!FlushDrive(drvName)) return;
  // A stop asked for during the boot tool waited for it: a half-written boot record is worse.
  StopPoint();
  vcl::Application->MessageBox(u"Task completed, be sure to review the log text!");
}

bool TForm1::ConfirmErase(const String& Letter) {
  const String drvName = Letter + u":";
  String what;
  if (const auto disk = QueryDriveDisk(Letter.at(0))) {
    String name = disk->Vendor;
    if (!disk->Product.empty()) name += (name.empty() ? u"" : u" ") + disk->Product;
    if (!name.empty()) name += u", ";
    if (disk->OtherVolumes == 0)
      what = u"USB Drive " + drvName + u" (" + name + Decimal(disk->Bytes / 1048576) +
             u" MB) will be formatted and laid out anew. Everything on it will be erased.";
    else
      what = u"USB Drive " + drvName + u" (" + name + u"volume of " + Decimal(TotalMB) +
             u" MB) will be formatted. Everything on it will be erased; the other volumes of its disk are kept.";
  } else {
    what = u"USB Drive " + drvName + u" (" + Decimal(TotalMB) + u" MB) will be formatted. Everything on it will be erased.";
  }
  return vcl::Application->MessageBox(what + u"\n\nContinue?", String(), MB_YESNO | MB_ICONWARNING) == IDYES;
}

bool TForm1::LayOutDrive(const String& Letter) {
  const String drvName = Letter + u":";
  const auto disk = QueryDriveDisk(Letter.at(0));
  if (!disk) {
    Memo1->Lines()->Add(u"The disk of USB Drive " + drvName + u" cannot be read (" + rtl::SysErrorMessage(GetLastError()) +
                        u"): its layout is kept.");
    return true;
  }
  if (disk->OtherVolumes > 0) {
    Memo1->Lines()->Add(u"USB Drive " + drvName + u" shares its disk with " + Decimal(disk->OtherVolumes) +
                        u" other volume(s): the disk's layout is kept, only " + drvName + u" is formatted.");
    Memo1->Lines()->Add(u"The stick starts only if that layout allows it: an MBR disk on which " + drvName +
                        u" starts at 1 MiB or later.");
    return true;
  }
  const TStickLayout plan = PlanStickLayout(disk->Bytes, disk->SectorBytes, FBootSetBytes, drvName);
  if (!plan.Refusal.empty()) {
    Memo1->Lines()->Add(plan.Refusal);
    return false;
  }
  const String diskPath = u"\\\\.\\PhysicalDrive" + Decimal(disk->Number);
  const HANDLE device = CreateFileW(diskPath.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ, nullptr,
                                    OPEN_EXISTING, 0, nullptr);
  if (device == INVALID_HANDLE_VALUE) {
    const DWORD error = GetLastError();
    if (error == ERROR_SHARING_VIOLATION)
      Memo1->Lines()->Add(u"USB Drive " + drvName + u" is in use: a volume of its disk (" + DiskDrives(disk->Number) +
                          u") is open, or mounted where it cannot be unmounted. Its layout is kept.");
    else
      Memo1->Lines()->Add(u"Cannot open the disk of USB Drive " + drvName + u": " + rtl::SysErrorMessage(error) +
                          u". Its layout is kept.");
    return true;  // the format step finds the drive as it is, and says so
  }
  Memo1->Lines()->Add(u"Partitioning USB Drive " + drvName + u" (a new MBR, " + drvName + u" " +
                      Decimal(plan.DataLength / 1048576) + u" MB from 1 MiB, a boot partition of " +
                      Decimal(plan.BootLength / 1048576) + u" MB at the end)");
  bool ok = false;
  DWORD returned = 0;
  CREATE_DISK create{};
  create.PartitionStyle = PARTITION_STYLE_MBR;
  create.Mbr.Signature = NewDiskSignature();
  Memo1->Lines()->Add(u"Writing a new MBR to the disk of USB Drive " + drvName);
  if (DeviceIoControl(device, IOCTL_DISK_CREATE_DISK, &create, sizeof create, nullptr, 0, &returned, nullptr)) {
    std::vector<BYTE> buffer(DriveLayoutSize(4), 0);
    auto* layout = reinterpret_cast<DRIVE_LAYOUT_INFORMATION_EX*>(buffer.data());
    layout->PartitionStyle = PARTITION_STYLE_MBR;
    layout->PartitionCount = 4;
    layout->Mbr.Signature = create.Mbr.Signature;
    const auto entry = [&](int i, uint64_t start, uint64_t length, BYTE type, bool active) {
      PARTITION_INFORMATION_EX& e = layout->PartitionEntry[i];
      e.PartitionStyle = PARTITION_STYLE_MBR;
      e.StartingOffset.QuadPart = static_cast<LONGLONG>(start);
      e.PartitionLength.QuadPart = static_cast<LONGLONG>(length);
      e.PartitionNumber = static_cast<DWORD>(i + 1);
      e.RewritePartition = TRUE;
      e.Mbr.PartitionType = type;
      e.Mbr.BootIndicator = active;
      e.Mbr.HiddenSectors = static_cast<DWORD>(start / disk->SectorBytes);
    };
    entry(0, plan.DataStart, plan.DataLength, 0x07, true);
    entry(1, plan.BootStart, plan.BootLength, 0xEF, false);
    Memo1->Lines()->Add(u"Writing the partitions of USB Drive " + drvName + u" and waiting for the system to see them");
    ok = DeviceIoControl(device, IOCTL_DISK_SET_DRIVE_LAYOUT_EX, buffer.data(), static_cast<DWORD>(buffer.size()),
                         nullptr, 0, &returned, nullptr);
  }
  const DWORD error = ok ? ERROR_SUCCESS : GetLastError();
  CloseHandle(device);
  if (!ok) {
    Memo1->Lines()->Add(u"Partitioning USB Drive " + drvName + u" failed: " + rtl::SysErrorMessage(error));
    return false;
  }
  // The letter the user chose names the new data partition from now on.
  const String target = u"\\Device\\Harddisk" + Decimal(disk->Number) + u"\\Partition1";
  if (!DefineDosDeviceW(DDD_RAW_TARGET_PATH, drvName.c_str(), target.c_str())) {
    Memo1->Lines()->Add(u"USB Drive " + drvName + u" cannot be given to the new partition: " +
                        rtl::SysErrorMessage(GetLastError()));
    return false;
  }
  Memo1->Lines()->Add(u"USB Drive " + drvName + u" is now partition 1 of its disk");
  return true;
}

void TForm1::Button4Click(rtl::TObject*) {
  if (FCommandRunning) return;
  const TCommandScope running(*this);
  const int driveIndex = ComboBox1->ItemIndex();
  const String drvName = ComboBox1->Text() + u":";
  if (driveIndex == -1) {
    vcl::Application->MessageBox(u"Choose your USB drive!");
    return;
  }
  TDriveClaim claim(drvName);
  if (!ClaimDrive(claim, drvName)) return;
  if (!MakeBootable(drvName)) return;
  if (!FlushDrive(drvName)) return;
  Memo1->Lines()->Add(u"Completed!");
}

bool TForm1::ClaimDrive(TDriveClaim& Claim, const String& DrvName) {
  if (Claim.Take()) return true;
  Memo1->Lines()->Add(u"The USB drive " + DrvName +
                      u" is in use by another program (another copy of this one, or a tool writing to it). "
                      u"Nothing was changed; try again once it has finished.");
  return false;
}

rtl::ComPtr<sevenzip::I7zInArchive> TForm1::OpenImage(const String& ImagePath) {
  rtl::ComPtr<sevenzip::I7zInArchive> inArchive = sevenzip::NewInArchive(sevenzip::CLSID_CFormatUdf, u"7z.dll");
  const String file = u"\"" + rtl::ExpandFileName(ImagePath) + u"\"";
  try {
    inArchive->OpenArchiveFile(ImagePath);
    const uint32_t count = inArchive->QueryItemCount();
    if (count == 0) throw sevenzip::EArchiveDamaged(file + u" holds no files");
    std::vector<TImageItem> items;
    for (uint32_t i = 0; i < count; ++i) {
      TImageItem item{inArchive->QueryItemPath(i), 0, inArchive->QueryItemIsFolder(i)};
      if (!item.IsFolder) item.Size = ItemBytes(*inArchive.Get(), i);
      items.push_back(std::move(item));
    }
    FBootSetBytes = BootSetBytes(items);
  } catch (const sevenzip::ENotAnArchive&) {
    throw rtl::Exception(u"The image file " + file +
                         u" cannot be used: it has no UDF file system that can be read, which every Windows "
                         u"installation image has (a Linux image has none; in a badly damaged one it cannot be "
                         u"read). Nothing was written to the USB drive.");
  } catch (const sevenzip::EArchiveDamaged& e) {
    throw rtl::Exception(u"The image file " + file + u" cannot be used: " + e.Message() +
                         u". Download it again. Nothing was written to the USB drive.");
  } catch (const rtl::Exception& e) {
    throw rtl::Exception(u"The image file " + file + u" cannot be read: " + e.Message() +
                         u" Nothing was written to the USB drive.");
  }
  return inArchive;
}

bool TForm1::FormatDrive(const String& Letter) {
  const String DrvRoot = Letter + u":\\", DrvName = Letter + u":";
  try {
    ProgressBar1->SetPosition(0);
    Memo1->Lines()->Add(u"Starting Format USB Drive " + DrvName);
    if (!LayOutDrive(Letter)) return false;
    if (!FmtChk->FormatDisk(DrvRoot, qevfmtdisk::mtHardDisk, qevfmtdisk::fsNTFS, u"ZORVANE", false, 0)) {
      Memo1->Lines()->Add(u"Format USB Failed");
      ProgressBar1->SetPosition(0);
      return false;
    }
    ProgressBar1->SetPosition(0);
    return true;
  } catch (const rtl::Exception& e) {
    // A format that did not happen leaves the old file system: nothing is copied onto it.
    Memo1->Lines()->Add(u"Error: " + e.Message());
    ProgressBar1->SetPosition(0);
    return false;
  }
}

bool TForm1::CopyImage(sevenzip::I7zInArchive* InArchive, const String& DrvRoot, const String& DrvName) {
  Memo1->Lines()->Add(u"Copying files to USB, this will take long...");
  Memo1->Lines()->Add(u"THIS APPLICATION MIGHT APPEAR UNRESPONSIVE, IT'S NORMAL!!!");
  Memo1->Lines()->Add(u"SEE YOUR PENDRIVE ACTIVITY");
  ShowNoticeLines();
  InArchive->AssignProgressCallback(this, &TForm1::CopyProgress);
  try {
    ExtractWithProgress(InArchive, DrvRoot);
    return true;
  } catch (const rtl::EAbort&) {
    throw;  // a stop: its line is in the log, and the command ends quietly
  } catch (const rtl::Exception& e) {
    StepFailed(DrvName, u"Copying the image's files to " + DrvName, e.Message());
    return false;
  }
}

bool TForm1::MakeBootable(const String& DrvName) {
  Memo1->Lines()->Add(u"Making USB drive bootable...");
  const TConsoleOutcome outcome = RunConsoleProgram(BootCommandLine(DrvName), Memo1);
  if (outcome.Succeeded()) return true;
  // The tool's lines may end without a line break: the next line starts on its own.
  const String text = Memo1->Text();
  if (!text.empty() && text.back() != u'\n') Memo1->Lines()->Add(String());
  if (!outcome.Started)
    StepFailed(DrvName, u"Making " + DrvName + u" bootable",
               u"the boot tool " + rtl::ProgramFolder() + u"boot\\bootsect could not be started: " +
                   rtl::SysErrorMessage(outcome.StartError));
  else
    StepFailed(DrvName, u"Making " + DrvName + u" bootable",
               u"the boot tool ended with exit code " + rtl::FromUtf8(std::to_string(outcome.ExitCode)) +
                   u"; its lines in the log say why");
  return false;
}

// Moves everything written to the drive (files, the file system's own structures, the boot
// record) from the system's write cache to the device: the user pulls the stick once told it is
// done. When that cannot be done, the command has not succeeded.
bool TForm1::FlushDrive(const String& DrvName) {
  const String device = u"\\\\.\\" + DrvName;
  const HANDLE volume = CreateFileW(device.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                    nullptr, OPEN_EXISTING, 0, nullptr);
  DWORD error = ERROR_SUCCESS;
  if (volume == INVALID_HANDLE_VALUE) {
    error = GetLastError();
  } else {
    if (!FlushFileBuffers(volume)) error = GetLastError();
    CloseHandle(volume);
  }
  if (error == ERROR_SUCCESS) return true;
  // Data the device refused, or that has nowhere to go, is lost, not waiting in a cache.
  const String advice = DataIsLost(error)
                            ? u"Data written to it is lost: make the drive again"
                            : u"Data may still be in the system's cache: do not remove the drive before the "
                              u"system has written it, then make it again to be sure";
  Memo1->Lines()->Add(u"Could not write the cached data of " + DrvName + u" to the drive: " +
                      rtl::SysErrorMessage(error) + u". " + advice + u".");
  StepFailed(DrvName, u"Writing the data to " + DrvName, rtl::SysErrorMessage(error) + u". " + advice);
  return false;
}

void TForm1::StepFailed(const String& DrvName, const String& Step, const String& Cause) {
  Memo1->Lines()->Add(u"The USB drive " + DrvName + u" is NOT ready: " + Step + u" failed.");
  vcl::Application->ShowException(rtl::Exception(Step + u" failed: " + Cause));
}

void TForm1::ComboBox1Change(rtl::TObject*) {
  const auto decimal = [](int32_t value) { return rtl::FromUtf8(qevsubs1::IntToStr(value)); };
  try {
    const String text = ComboBox1->Text();
    const char16_t letter = text.at(0);  // an empty box has no letter: that raises, as it should
    const auto drive = static_cast<uint8_t>(letter - 64);
    TotalMB = WholeMebibytes(DiskBytes(drive, true));
    FreeMB = WholeMebibytes(DiskBytes(drive, false));
    const String fileSystem = GetFileSystemName(letter);
    Label2->SetCaption(u"FileSystem: " + fileSystem + u" Total: " + decimal(TotalMB) + u" MB" + u" Free: " +
                       decimal(FreeMB) + u" MB");
  } catch (...) {
    Label2->SetCaption(u"FileSystem: unknown");
  }
}

void TForm1::WndProc(vcl::TMessage& Message) {
  if (Message.Msg == WM_DEVICECHANGE) WMDeviceChange(Message);
  else if (Message.Msg == WM_ENDSESSION) WMEndSession(Message);
  else vcl::TForm::WndProc(Message);
}

void TForm1::WMEndSession(vcl::TMessage& Message) {
  // The program ends with the session: a running command stops as after 退出 and Yes, unasked.
  if (Message.WParam && FCommandRunning) FStopRequested = true;
}

void TForm1::WMDeviceChange(vcl::TMessage&) {
  // A running command keeps the drive and letters it started with; the box catches up after it.
  if (FCommandRunning) {
    FDrivesChanged = true;
    return;
  }
  RefreshDriveList();
}

void TForm1::RefreshDriveList() {
  rtl::TStringList drives;
  ListUsbDrives(&drives);
  rtl::TStrings* items = ComboBox1->Items();
  bool same = items->Count() == drives.Count();
  for (int i = 0; same && i < drives.Count(); ++i) same = items->Get(i) == drives.Get(i);
  if (same) return;
  const String chosen = ComboBox1->ItemIndex() >= 0 ? ComboBox1->Text() : String();
  int keep = -1;
  items->BeginUpdate();
  try {
    items->Clear();
    for (int i = 0; i < drives.Count(); ++i) {
      items->Add(drives.Get(i));
      if (drives.Get(i) == chosen) keep = i;
    }
  } catch (...) {
    items->EndUpdate();
    throw;
  }
  items->EndUpdate();
  ComboBox1->SetItemIndex(keep);
  if (!chosen.empty() && keep < 0) {
    // The chosen drive left: nothing is chosen, and nothing is known of a drive.
    Label2->SetCaption(kNoSummary);
    TotalMB = 0;
    FreeMB = 0;
  }
}

void TForm1::RefreshSummary() {
  if (ComboBox1->ItemIndex() >= 0) ComboBox1Change(ComboBox1);
}
