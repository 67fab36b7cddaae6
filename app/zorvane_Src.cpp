#include "app/zorvane_Src.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <exception>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "app/capacity_check.h"
#include "app/console_runner.h"
#include "app/disk_layout.h"
#include "app/drive_claim.h"
#include "app/drive_flush.h"
#include "app/image_copy.h"
#include "app/install_image.h"
#include "app/job_checks.h"
#include "app/stick_layout.h"
#include "platform/rtl/sysutils.h"
#include "platform/win/windows.h"
#include "qevsubs1/qevsubs1.h"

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

// The drive summary's caption before any drive is chosen, as the form description has it.
constexpr const char16_t* kNoSummary = u"系统文件:";

// How often the window handles its messages while the copy runs: it repaints and answers the
// window manager's pings at once.
constexpr std::chrono::milliseconds kPumpInterval{10};

}  // namespace

// Marks a command as running for as long as its handler does, on every way out. Meanwhile the
// window takes no input but a click on 退出 (and its close box), which asks whether to stop. At
// the end: a stop asked for ends the program; the drive box catches up with drives that came or
// went; the chosen drive's summary is read again, since the command changed what the drive holds.
class TForm1::TCommandScope {
 public:
  explicit TCommandScope(TForm1& form) : form_(form), input_(&form, {form.Button3}) {
    form_.FCommandRunning = true;
    form_.FStopRequested = false;
    form_.FDrivesChanged = false;
  }
  ~TCommandScope() {
    form_.FCommandRunning = false;
    if (form_.FStopRequested) {
      vcl::Application->Terminate();
      return;
    }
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
  FLastFormatLine = Info;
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

// The window's side of the steps' reporter.
class TForm1::TWindowReport final : public TStepReport {
 public:
  explicit TWindowReport(TForm1& form) : form_(form) {}
  void Line(const String& Text) override { form_.Memo1->Lines()->Add(Text); }
  void Phase(const String& Name, uint64_t TotalBytes) override {
    const std::lock_guard guard(form_.FPhaseLock);
    form_.FPhaseName = Name;
    form_.FPhaseTotal = TotalBytes;
    form_.FPhaseDone = 0;
  }
  void Done(uint64_t Bytes) override { form_.FPhaseDone.store(Bytes, std::memory_order_relaxed); }
  bool StopAsked() const override { return form_.FStopRequested; }
  void RunAside(const std::function<void()>& Work) override { form_.RunAside(Work); }
  void Refused(const String& Text) override {
    Line(Text);
    vcl::Application->MessageBox(Text, String(), MB_OK | MB_ICONWARNING);
  }
  void Failed(const String& DrvName, const String& Step, const String& Cause) override {
    form_.StepFailed(DrvName, Step, Cause);
  }

 private:
  TForm1& form_;
};

void TForm1::ShowPhaseProgress() {
  const uint64_t total = FPhaseTotal.load(std::memory_order_relaxed);
  if (total == 0) return;
  const uint64_t done = std::min(FPhaseDone.load(std::memory_order_relaxed), total);
  const int percent = static_cast<int>(done * 100 / total);
  if (percent != ProgressBar1->Position()) ProgressBar1->SetPosition(percent);
}

void TForm1::RunAside(const std::function<void()>& Work) {
  // A write or read that waits for a slow stick must not freeze the window: the work runs on a
  // thread of its own, and the window only reads what it noted.
  std::mutex lock;
  std::condition_variable ended;
  bool finished = false;
  std::exception_ptr error;
  std::thread worker([&] {
    try {
      Work();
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
      ShowPhaseProgress();
      vcl::Application->ProcessMessages();
    }
  } catch (...) {
    // Nothing the window does should raise here; if it does, the work stops before it is left.
    FStopRequested = true;
    worker.join();
    throw;
  }
  worker.join();
  ProgressBar1->SetPosition(0);
  if (error) std::rethrow_exception(error);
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
  const String drvName = letter + u":";
  TWindowReport report(*this);

  if (driveIndex == -1) {
    Memo1->Lines()->Add(u"Choose your USB drive!");
    return;
  }
  // Before the size checks: a drive busy with another command measures as no size at all.
  TDriveClaim claim(drvName);
  if (!claim.Take(report)) return;
  // A stick laid out anew is judged by its own size, whatever its old volume measures.
  if (DriveSizeToJudgeMB(letter.at(0), formatFirst, TotalMB) < kMinimumMB) {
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

  // The library and the image are released on every way out.
  const TInstallImage image = OpenImage(imagePath);
  if (!CheckImageFits(letter.at(0), formatFirst, imagePath, image, report)) return;
  if (formatFirst) {
    if (!ConfirmErase(letter)) {
      Memo1->Lines()->Add(u"Cancelled: nothing was written to USB Drive " + drvName);
      return;
    }
  }
  // The steps that write, in order; a stop asked for ends the command at the next one. The boot
  // tool is waited for: a half-written boot record is worse.
  const auto step = [this](bool ok) {
    StopPoint();
    return ok;
  };
  if (formatFirst && !step(CheckCapacity(letter, report))) return;
  if (formatFirst && !step(FormatDrive(letter, BootSetBytes(image.Items), report))) return;
  if (!step(CopyImage(*image.Archive.Get(), drvName, report))) return;
  if (!step(MakeBootable(drvName, report))) return;
  if (!step(FlushDrive(drvName, report))) return;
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

void TForm1::Button4Click(rtl::TObject*) {
  if (FCommandRunning) return;
  const TCommandScope running(*this);
  const int driveIndex = ComboBox1->ItemIndex();
  const String drvName = ComboBox1->Text() + u":";
  if (driveIndex == -1) {
    vcl::Application->MessageBox(u"Choose your USB drive!");
    return;
  }
  TWindowReport report(*this);
  TDriveClaim claim(drvName);
  if (!claim.Take(report)) return;
  if (!MakeBootable(drvName, report)) return;
  if (!FlushDrive(drvName, report)) return;
  Memo1->Lines()->Add(u"Completed!");
}

bool TForm1::FormatDrive(const String& Letter, uint64_t BootSetBytes, TStepReport& Report) {
  const String DrvRoot = Letter + u":\\", DrvName = Letter + u":";
  try {
    ProgressBar1->SetPosition(0);
    Memo1->Lines()->Add(u"Starting Format USB Drive " + DrvName);
    if (!LayOutDrive(Letter.at(0), BootSetBytes, Report)) return false;
    FLastFormatLine.clear();
    if (!FmtChk->FormatDisk(DrvRoot, qevfmtdisk::mtHardDisk, qevfmtdisk::fsNTFS, u"ZORVANE", false, 0)) {
      Memo1->Lines()->Add(u"Format USB Failed");
      ProgressBar1->SetPosition(0);
      if (!FStopRequested)
        Report.Failed(DrvName, u"Formatting " + DrvName,
                      FLastFormatLine.empty() ? String(u"the format gave no reason") : FLastFormatLine);
      return false;
    }
    ProgressBar1->SetPosition(0);
    return true;
  } catch (const rtl::Exception& e) {
    // A format that did not happen leaves the old file system: nothing is copied onto it.
    Memo1->Lines()->Add(u"Error: " + e.Message());
    ProgressBar1->SetPosition(0);
    Report.Failed(DrvName, u"Formatting " + DrvName, e.Message());
    return false;
  }
}

bool TForm1::MakeBootable(const String& DrvName, TStepReport& Report) {
  Report.Line(u"Making USB drive bootable...");
  const TConsoleOutcome outcome = RunConsoleProgram(BootCommandLine(DrvName), Memo1);
  if (outcome.Succeeded()) return true;
  // The tool's lines may end without a line break: the next line starts on its own.
  const String text = Memo1->Text();
  if (!text.empty() && text.back() != u'\n') Report.Line(String());
  if (!outcome.Started)
    Report.Failed(DrvName, u"Making " + DrvName + u" bootable",
               u"the boot tool " + rtl::ProgramFolder() + u"boot\\bootsect could not be started: " +
                   rtl::SysErrorMessage(outcome.StartError));
  else
    Report.Failed(DrvName, u"Making " + DrvName + u" bootable",
               u"the boot tool ended with exit code " + rtl::FromUtf8(std::to_string(outcome.ExitCode)) +
                   u"; its lines in the log say why");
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
  else vcl::TForm::WndProc(Message);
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
