#include "app/zorvane_Src.h"

#include <random>
#include <utility>
#include <vector>

#include "app/console_runner.h"
#include "app/stick_layout.h"
#include "platform/rtl/qevsubs1.h"
#include "platform/rtl/sysutils.h"
#include "platform/win/disks.h"
#include "platform/win/windows.h"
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

// Moves everything written to the drive (files, the file system's own structures, the boot
// record) from the system's write cache to the device: the user pulls the stick once told it is
// done. When that cannot be done the log says so, since "done" would not be true.
void FlushDrive(const String& DrvName, vcl::TMemo* Log) {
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
  if (error != ERROR_SUCCESS)
    Log->Lines()->Add(u"Could not write the cached data of " + DrvName + u" to the drive: " + rtl::SysErrorMessage(error) +
                      u". Do not remove the drive before the system has written it.");
}

// Marks a command as running for as long as its handler does, on every way out.
class TCommandScope {
 public:
  explicit TCommandScope(bool& running) : running_(running) { running_ = true; }
  ~TCommandScope() { running_ = false; }
  TCommandScope(const TCommandScope&) = delete;
  TCommandScope& operator=(const TCommandScope&) = delete;

 private:
  bool& running_;
};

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

String Decimal(uint64_t value) {
  String text;
  do {
    text.insert(text.begin(), static_cast<char16_t>(u'0' + value % 10));
    value /= 10;
  } while (value);
  return text;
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
  ListUsbDrives(ComboBox1->Items());
  FmtChk = new qevfmtdisk::TQevFmtChkDsk(this);
  FmtChk->SetOnProgressEvent([this](int32_t Percent, bool& Cancel) { FormatProgress(Percent, Cancel); });
  FmtChk->SetOnInfoEvent([this](const String& Info, bool& Cancel) { FormatInfo(Info, Cancel); });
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

void TForm1::FormatProgress(int32_t Percent, bool&) {
  ProgressBar1->SetPosition(Percent);
  vcl::Application->ProcessMessages();
}

void TForm1::FormatInfo(const String& Info, bool&) {
  Memo1->Lines()->Add(Info);
  vcl::Application->ProcessMessages();
}

void TForm1::Button2Click(rtl::TObject*) {
  if (FCommandRunning) return;
  const TCommandScope running(FCommandRunning);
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
  bool stop = false;
  if (formatFirst) {
    if (!ConfirmErase(letter)) {
      Memo1->Lines()->Add(u"Cancelled: nothing was written to USB Drive " + drvName);
      return;
    }
    ProgressBar1->SetPosition(0);
    Memo1->Lines()->Add(u"Starting Format USB Drive " + drvName);
    if (!LayOutDrive(letter)) return;
    try {
      if (!FmtChk->FormatDisk(drvRoot, qevfmtdisk::mtHardDisk, qevfmtdisk::fsNTFS, u"ZORVANE", false, 0)) {
        Memo1->Lines()->Add(u"Format USB Failed");
        stop = true;
      }
      ProgressBar1->SetPosition(0);
    } catch (const rtl::Exception& e) {
      Memo1->Lines()->Add(u"Error: " + e.Message());
    }
    if (stop) return;
  }

  Memo1->Lines()->Add(u"Copying files to USB, this will take long...");
  Memo1->Lines()->Add(u"THIS APPLICATION MIGHT APPEAR UNRESPONSIVE, IT'S NORMAL!!!");
  Memo1->Lines()->Add(u"SEE YOUR PENDRIVE ACTIVITY");
  inArchive->ExtractToFolder(drvRoot);

  Memo1->Lines()->Add(u"Making USB drive bootable...");
  RunConsoleCommand(BootCommandLine(drvName), Memo1);
  FlushDrive(drvName, Memo1);

  vcl::Application->MessageBox(u"Task completed, be sure to review the log text!");
}

rtl::ComPtr<sevenzip::I7zInArchive> TForm1::OpenImage(const String& ImagePath) {
  rtl::ComPtr<sevenzip::I7zInArchive> inArchive = sevenzip::NewInArchive(sevenzip::CLSID_CFormatUdf, u"7z.dll");
  inArchive->OpenArchiveFile(ImagePath);
  std::vector<TImageItem> items;
  const uint32_t count = inArchive->QueryItemCount();
  for (uint32_t i = 0; i < count; ++i) {
    TImageItem item{inArchive->QueryItemPath(i), 0, inArchive->QueryItemIsFolder(i)};
    if (!item.IsFolder) item.Size = ItemBytes(*inArchive.Get(), i);
    items.push_back(std::move(item));
  }
  FBootSetBytes = BootSetBytes(items);
  return inArchive;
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
  return vcl::Application->MessageBox(what + u"\n\nContinue?", String(), vcl::MB_YESNO | vcl::MB_ICONWARNING) ==
         vcl::IDYES;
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
  const TCommandScope running(FCommandRunning);
  const int driveIndex = ComboBox1->ItemIndex();
  const String drvName = ComboBox1->Text() + u":";
  if (driveIndex == -1) {
    vcl::Application->MessageBox(u"Choose your USB drive!");
    return;
  }
  Memo1->Lines()->Add(u"Making USB drive bootable...");
  RunConsoleCommand(BootCommandLine(drvName), Memo1);
  FlushDrive(drvName, Memo1);
  Memo1->Lines()->Add(u"Completed!");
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
