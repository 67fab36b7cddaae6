#include "app/zorvane_Src.h"

#include <algorithm>
#include <chrono>
#include <exception>
#include <string>
#include <utility>
#include <vector>

#include "app/capacity_check.h"
#include "app/console_runner.h"
#include "app/drive_claim.h"
#include "app/drive_flush.h"
#include "app/format_step.h"
#include "app/free_space_zeroing.h"
#include "app/image_copy.h"
#include "app/install_image.h"
#include "app/job_checks.h"
#include "app/read_back.h"
#include "app/run_aside.h"
#include "app/stick_layout.h"
#include "platform/rtl/sysutils.h"
#include "platform/rtl/translation.h"
#include "platform/win/version.h"
#include "platform/win/windows.h"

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

// The boot tool's question whether everything it needs is here.
String BootToolsCommandLine() { return u"\"" + rtl::ProgramFolder() + u"boot\\bootsect\" /tools"; }

// How often the status by the bar is written again while a phase runs.
constexpr int kStatusInterval = 250;

// How often the window handles its messages while the copy runs: it repaints and answers the
// window manager's pings at once.
constexpr std::chrono::milliseconds kPumpInterval{10};

}  // namespace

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
    form_.EndPhase();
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
  published.Field(u"Label3", Label3);
  published.Field(u"Label4", Label4);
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
        rtl::Translated("TForm1",
                        "Zorvane Installer Maker is running without administrator rights, so it cannot read or change "
                        "any drive and cannot make a USB drive.\n\nTo make one, start it with administrator rights: "
                        "from the menu as a user who may administer this computer, or in a terminal with: sudo zorvane"),
        String(), MB_ICONWARNING);
  ListUsbDrives(ComboBox1->Items());
  ShowDriveCaptions();
  StatusTimer = new vcl::TTimer(this);
  StatusTimer->SetInterval(kStatusInterval);
  StatusTimer->OnTimer = [this](rtl::TObject* Sender) { StatusTimerTimer(Sender); };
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
  OpenDialog1->SetFilter(rtl::Translated("TForm1", "Image Files|*.iso|Any file|*.*"));
  if (OpenDialog1->Execute()) Edit1->SetText(OpenDialog1->FileName());
}

void TForm1::Button3Click(rtl::TObject*) { Close(); }

void TForm1::FormatProgress(int32_t Percent, bool& Cancel) {
  FPhase.NotePercent(Percent);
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
      rtl::Translated("TForm1", "The USB drive is not finished yet. Stop now? It will be incomplete and must be made again."),
      String(),
      MB_YESNO | MB_ICONQUESTION | MB_DEFBUTTON2);
  FStopAsking = false;
  if (answer == IDYES) FStopRequested = true;
}

// The window's side of the steps' reporter.
class TForm1::TWindowReport final : public TStepReport {
 public:
  explicit TWindowReport(TForm1& form) : form_(form) {}
  void Line(const String& Text) override { form_.Memo1->Lines()->Add(Text); }
  void Phase(const String& Name, uint64_t TotalBytes) override { form_.FPhase.Begin(Name, TotalBytes); }
  void Done(uint64_t Bytes) override { form_.FPhase.NoteDone(Bytes); }
  bool StopAsked() const override { return form_.FStopRequested; }
  void RunAside(const std::function<void()>& Work) override { form_.RunAside(Work); }
  void Refused(const String& Text) override {
    Line(Text);
    vcl::Application->MessageBox(Text, String(), MB_OK | MB_ICONWARNING);
  }
  void Failed(const String& DrvName, const String& Step, const String& Cause) override {
    form_.EndStep();
    form_.StepFailed(DrvName, Step, Cause);
  }

 private:
  TForm1& form_;
};

void TForm1::ShowPhaseProgress() {
  if (!FPhase.Active()) return;
  const int percent = FPhase.Percent();
  if (percent >= 0 && percent != ProgressBar1->Position()) ProgressBar1->SetPosition(percent);
  const String status = FPhase.Status();
  if (status != Label4->Caption()) Label4->SetCaption(status);
}

void TForm1::EndPhase() {
  if (!FPhase.Active()) return;
  FPhase.End();
  Label4->SetCaption(String());
}

void TForm1::EndStep() {
  ProgressBar1->SetPosition(0);
  EndPhase();
}

void TForm1::StatusTimerTimer(rtl::TObject*) { ShowPhaseProgress(); }

void TForm1::Mistake(const String& Text, vcl::TWinControl* Where) {
  Memo1->Lines()->Add(Text);
  Label4->SetCaption(Text);
  if (Where->CanFocus()) Where->SetFocus();
}

void TForm1::RunAside(const std::function<void()>& Work) {
  // A write or read that waits for a slow stick must not freeze the window: the work runs on a
  // thread of its own, and the window only reads what it noted.
  const std::exception_ptr error = ::RunAside(
      Work,
      [this] {
        ShowPhaseProgress();
        vcl::Application->ProcessMessages();
      },
      // Nothing the window does should raise here; if it does, the work stops before it is left.
      [this] { FStopRequested = true; }, kPumpInterval);
  ProgressBar1->SetPosition(0);
  EndPhase();
  if (error) std::rethrow_exception(error);
}

void TForm1::StopPoint() {
  if (!FStopRequested) return;
  Memo1->Lines()->Add(rtl::Translated("TForm1", "Stopped: the USB drive is incomplete and must be made again."));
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
  Label4->SetCaption(String());

  if (driveIndex == -1) {
    Mistake(rtl::Translated("TForm1", "Choose your USB drive!"), ComboBox1);
    return;
  }
  // Before the size checks: a drive busy with another command measures as no size at all.
  TDriveClaim claim(drvName);
  if (!claim.Take(report)) return;
  // A stick laid out anew is judged by its own size, whatever its old volume measures.
  if (DriveSizeToJudgeMB(letter.at(0), formatFirst, TotalMB) < kMinimumMB) {
    Mistake(rtl::Translated("TForm1", "Your USB drive doesn't have minimum disk size, at least 3GB!"), ComboBox1);
    return;
  }
  if (FreeMB < kMinimumMB && !formatFirst) {
    Mistake(rtl::Translated("TForm1", "You need more disk space on your USB drive!"), CheckBox1);
    return;
  }
  if (!rtl::FileExists(imagePath)) {
    Mistake(rtl::Translated("TForm1", "ISO file not loaded"), Edit1);
    return;
  }

  // The library and the image are released on every way out.
  const TInstallImage image = OpenImage(imagePath);
  if (!CheckImageFits(letter.at(0), formatFirst, imagePath, image, report)) return;
  if (!CheckImageStarts(letter.at(0), imagePath, image, report)) return;
  if (formatFirst && !CheckNtfsFormatter(report)) return;
  if (!BootToolReady(report)) return;
  if (formatFirst) {
    if (!ConfirmErase(letter)) {
      Memo1->Lines()->Add(rtl::WithArgs(rtl::Translated("TForm1", "Cancelled: nothing was written to USB Drive %1"), {drvName}));
      return;
    }
  }
  // The steps that write, in order; a stop asked for ends the command at the next one. The boot
  // tool is waited for: a half-written boot record is worse.
  const auto step = [this](bool ok) {
    EndStep();
    StopPoint();
    return ok;
  };
  if (formatFirst && !step(CheckCapacity(letter, report))) return;
  // The full format: the volume's structures first, zeros over the rest around the copy.
  TFreeSpaceZeroing zeroing(drvName);
  if (formatFirst && !step(FormatDrive(*FmtChk, letter, BootSetBytes(image.Items), report))) return;
  if (formatFirst && !step(zeroing.ZeroFileTableZone(report))) return;
  if (!step(CopyImage(*image.Archive.Get(), drvName, report))) return;
  if (formatFirst && !step(zeroing.ZeroFreeSpace(report))) return;
  if (!step(MakeBootable(drvName, report))) return;
  if (!step(FlushDrive(drvName, report))) return;
  if (!step(ReadBackDrive(drvName, image, report))) return;
  vcl::Application->MessageBox(rtl::Translated("TForm1", "Task completed, be sure to review the log text!") + u"\n\n" +
                               NextSteps(letter));
}

String TForm1::NextSteps(const String& Letter) const {
  String drive = DriveCaption(Letter.at(0));
  String starts;
  const auto has = [&](const char16_t* word) { return (u" " + FBootStarts + u" ").find(u" " + String(word) + u" ") != String::npos; };
  const bool bios = has(u"bios"), uefi = has(u"uefi"), secure = has(u"secureboot");
  if (bios && uefi && secure)
    starts = rtl::Translated("TForm1", "It starts on legacy BIOS PCs and on UEFI PCs with Secure Boot on or off.");
  else if (bios && uefi)
    starts = rtl::Translated("TForm1", "It starts on legacy BIOS PCs and on UEFI PCs with Secure Boot turned off.");
  else if (bios)
    starts = rtl::Translated("TForm1", "It starts on legacy BIOS PCs, not on UEFI PCs.");
  else if (uefi && secure)
    starts = rtl::Translated("TForm1", "It starts on UEFI PCs with Secure Boot on or off, not on legacy BIOS PCs.");
  else if (uefi)
    starts = rtl::Translated("TForm1", "It starts on UEFI PCs with Secure Boot turned off, not on legacy BIOS PCs.");
  String text = rtl::WithArgs(rtl::Translated("TForm1", "USB Drive %1 is ready."), {drive});
  if (!starts.empty()) text += u" " + starts;
  return text + u"\n\n" +
         rtl::Translated("TForm1",
                         "Everything is written to the stick: you can remove it now. To install Windows, start the "
                         "PC from it (at power-on a key such as F12, F11 or Esc usually opens the boot menu).");
}

bool TForm1::ConfirmErase(const String& Letter) {
  const String drvName = Letter + u":";
  String what;
  if (const auto disk = QueryDriveDisk(Letter.at(0))) {
    String name = disk->Vendor;
    if (!disk->Product.empty()) name += (name.empty() ? u"" : u" ") + disk->Product;
    if (!name.empty()) name += u", ";
    if (disk->OtherVolumes == 0)
      what = rtl::WithArgs(rtl::Translated("TForm1", "USB Drive %1 (%2%3 MB) will be formatted and laid out anew. "
                                                     "Everything on it will be erased."),
                           {drvName, name, rtl::IntToStr(disk->Bytes / 1048576)});
    else
      what = rtl::WithArgs(rtl::Translated("TForm1", "USB Drive %1 (%2volume of %3 MB) will be formatted. Everything "
                                                     "on it will be erased; the other volumes of its disk are kept."),
                           {drvName, name, rtl::IntToStr(TotalMB)});
  } else {
    what = rtl::WithArgs(
        rtl::Translated("TForm1", "USB Drive %1 (%2 MB) will be formatted. Everything on it will be erased."),
        {drvName, rtl::IntToStr(TotalMB)});
  }
  return vcl::Application->MessageBox(what + u"\n\n" + rtl::Translated("TForm1", "Continue?"), String(),
                                      MB_YESNO | MB_ICONWARNING) == IDYES;
}

void TForm1::Button4Click(rtl::TObject*) {
  if (FCommandRunning) return;
  const TCommandScope running(*this);
  const int driveIndex = ComboBox1->ItemIndex();
  const String drvName = ComboBox1->Text() + u":";
  Label4->SetCaption(String());
  if (driveIndex == -1) {
    if (ComboBox1->CanFocus()) ComboBox1->SetFocus();
    vcl::Application->MessageBox(rtl::Translated("TForm1", "Choose your USB drive!"));
    return;
  }
  TWindowReport report(*this);
  TDriveClaim claim(drvName);
  if (!claim.Take(report)) return;
  if (!MakeBootable(drvName, report)) return;
  if (!FlushDrive(drvName, report)) return;
  Memo1->Lines()->Add(rtl::Translated("TForm1", "Completed!"));
}

bool TForm1::BootToolReady(TStepReport& Report) {
  const TConsoleOutcome outcome = RunConsoleProgram(BootToolsCommandLine(), Memo1, &Report);
  if (outcome.Succeeded()) return true;
  const String text = Memo1->Text();
  if (!text.empty() && text.back() != u'\n') Report.Line(String());
  if (!outcome.Started)
    Report.Refused(rtl::WithArgs(rtl::Translated("TForm1", "The boot tool %1 cannot be started: %2. Install the program "
                                                           "again. Nothing was written."),
                                 {rtl::ProgramFolder() + u"boot\\bootsect", rtl::SysErrorMessage(outcome.StartError)}));
  else
    Report.Refused(rtl::Translated("TForm1", "The boot tool cannot make a USB drive bootable on this computer: what it "
                                             "needs is missing (the lines above name it). Install it and try again. "
                                             "Nothing was written."));
  return false;
}

bool TForm1::MakeBootable(const String& DrvName, TStepReport& Report) {
  Report.Line(rtl::Translated("TForm1", "Making USB drive bootable..."));
  const TConsoleOutcome outcome = RunConsoleProgram(BootCommandLine(DrvName), Memo1, &Report);
  ProgressBar1->SetPosition(0);
  EndPhase();
  FBootStarts.clear();
  for (const String& told : outcome.Told)
    if (told.rfind(u"starts", 0) == 0) FBootStarts = told.substr(6);
  if (outcome.Succeeded()) return true;
  // The tool's lines may end without a line break: the next line starts on its own.
  const String text = Memo1->Text();
  if (!text.empty() && text.back() != u'\n') Report.Line(String());
  const String step = rtl::WithArgs(rtl::Translated("TForm1", "Making %1 bootable"), {DrvName});
  if (!outcome.Started)
    Report.Failed(DrvName, step,
                  rtl::WithArgs(rtl::Translated("TForm1", "the boot tool %1 could not be started: %2"),
                                {rtl::ProgramFolder() + u"boot\\bootsect", rtl::SysErrorMessage(outcome.StartError)}));
  else
    Report.Failed(DrvName, step,
                  rtl::WithArgs(rtl::Translated("TForm1", "the boot tool ended with exit code %1; its lines in the log say why"),
                                {rtl::IntToStr(outcome.ExitCode)}));
  return false;
}

void TForm1::StepFailed(const String& DrvName, const String& Step, const String& Cause) {
  Memo1->Lines()->Add(rtl::WithArgs(rtl::Translated("TForm1", "The USB drive %1 is NOT ready: %2 failed."), {DrvName, Step}));
  // The box's first paragraph names the step and the cause; the next says what to try.
  vcl::Application->ShowException(rtl::Exception(
      rtl::WithArgs(rtl::Translated("TForm1", "%1 failed: %2"), {Step, Cause}) + u"\n\n" +
      rtl::Translated("TForm1", "What to try: read the log's last lines for the cause. Then plug the stick in again "
                                "(into another USB port if you can) and start again, with the format box ticked. "
                                "If it fails again, use another stick.")));
}

void TForm1::ComboBox1Change(rtl::TObject*) {
  try {
    const String text = ComboBox1->Text();
    const char16_t letter = text.at(0);  // an empty box has no letter: that raises, as it should
    const auto drive = static_cast<uint8_t>(letter - 64);
    TotalMB = WholeMebibytes(DiskBytes(drive, true));
    FreeMB = WholeMebibytes(DiskBytes(drive, false));
    const String fileSystem = GetFileSystemName(letter);
    Label3->SetCaption(rtl::WithArgs(rtl::Translated("TForm1", "FileSystem: %1 Total: %2 MB Free: %3 MB"),
                                     {fileSystem, rtl::IntToStr(TotalMB), rtl::IntToStr(FreeMB)}));
  } catch (...) {
    Label3->SetCaption(rtl::Translated("TForm1", "FileSystem: unknown"));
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
  ShowDriveCaptions();
  ComboBox1->SetItemIndex(keep);
  if (!chosen.empty() && keep < 0) {
    // The chosen drive left: nothing is chosen, and nothing is known of a drive.
    Label3->SetCaption(String());
    TotalMB = 0;
    FreeMB = 0;
  }
}

void TForm1::RefreshSummary() {
  if (ComboBox1->ItemIndex() >= 0) ComboBox1Change(ComboBox1);
}

void TForm1::ShowDriveCaptions() {
  rtl::TStrings* items = ComboBox1->Items();
  for (int i = 0; i < items->Count(); ++i) ComboBox1->SetItemCaption(i, DriveCaption(items->Get(i).at(0)));
}
