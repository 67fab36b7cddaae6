// Unit zorvane_Src: the main window.
#pragma once

#include <atomic>
#include <functional>

#include "app/phase_meter.h"
#include "app/step_report.h"
#include "app/usb_drives.h"
#include "diskformat/qevfmtdisk.h"
#include "platform/vcl/comctrls.h"
#include "platform/vcl/dialogs.h"
#include "platform/vcl/extctrls.h"
#include "platform/vcl/forms.h"
#include "platform/vcl/stdctrls.h"
#include "sevenzip/sevenzip.h"

class TForm1 : public vcl::TForm {
 public:
  explicit TForm1(rtl::TComponent* AOwner);

  // Made by the form description; the form owns them.
  vcl::TLabel* Label1 = nullptr;
  vcl::TLabel* Label2 = nullptr;
  vcl::TLabel* Label3 = nullptr;  // the chosen drive's summary, under the drive box
  vcl::TLabel* Label4 = nullptr;  // the status by the bar: the phase's progress, or a mistake
  vcl::TComboBox* ComboBox1 = nullptr;
  vcl::TMemo* Memo1 = nullptr;
  vcl::TEdit* Edit1 = nullptr;
  vcl::TButton* Button1 = nullptr;
  vcl::TCheckBox* CheckBox1 = nullptr;
  vcl::TButton* Button2 = nullptr;
  vcl::TButton* Button3 = nullptr;
  vcl::TProgressBar* ProgressBar1 = nullptr;
  vcl::TButton* Button4 = nullptr;
  vcl::TOpenDialog* OpenDialog1 = nullptr;
  vcl::TTimer* StatusTimer = nullptr;  // made by FormCreate: the status follows the phase

  // Event handlers, bound by name in the form description.
  void FormCreate(rtl::TObject* Sender);
  void FormDestroy(rtl::TObject* Sender);
  void Button1Click(rtl::TObject* Sender);
  void Button3Click(rtl::TObject* Sender);
  void ComboBox1Change(rtl::TObject* Sender);
  void StatusTimerTimer(rtl::TObject* Sender);
  void Button2Click(rtl::TObject* Sender);
  void Button4Click(rtl::TObject* Sender);

  // Handlers of FmtChk's events, bound by FormCreate.
  void FormatProgress(int32_t Percent, bool& Cancel);
  void FormatInfo(const String& Info, bool& Cancel);

  // Bound by FormCreate: closing the window (退出 or the close box) while a command runs asks
  // whether to stop it.
  void FormCloseQuery(rtl::TObject* Sender, bool& CanClose);
  // WM_DEVICECHANGE: the drive box follows the drives that come and go.
  void WndProc(vcl::TMessage& Message) override;
  void WMDeviceChange(vcl::TMessage& Message);
  // WM_ENDSESSION: a signal ends the program; a running command stops first.
  void WMEndSession(vcl::TMessage& Message);

  bool CommandRunning() const { return FCommandRunning; }
  bool StopRequested() const { return FStopRequested; }

 private:
  class TCommandScope;
  class TWindowReport;
  // Runs Work on a thread of its own while the window handles its messages and the bar follows
  // the phase's bytes; raises what Work raised. A stop asked for meanwhile is Work's to honour.
  void RunAside(const std::function<void()>& Work);
  // The bar and the status text from the phase that runs now.
  void ShowPhaseProgress();
  void EndPhase();
  // A step has ended (or failed): its phase is over and the bar stands at 0.
  void EndStep();
  // A mistake in what the user chose: the log line, the status by the bar, and the focus on the
  // control where it is mended. The buttons stay as they are.
  void Mistake(const String& Text, vcl::TWinControl* Where);
  // The drive box shows each drive's letter, vendor and model, and size.
  void ShowDriveCaptions();
  // The final box's words after the first line: the drive, the PCs it starts on, what to do now.
  String NextSteps(const String& Letter) const;
  // Where a command may stop: when a stop was asked for, logs that the drive is incomplete and
  // ends the command silently (EAbort); the window stays.
  void StopPoint();
  // The drive box again from the drives there are now, keeping the choice while it is there.
  void RefreshDriveList();
  // The summary of the chosen drive, read again.
  void RefreshSummary();

  // The steps of the commands that speak to the user or use the window's own parts; the disk work
  // is in units of its own (app/format_step, app/image_copy, app/drive_flush, ...). Each writes
  // its own lines; those that answer false have ended the command.
  // The one question before the drive is erased; true when the user answered yes.
  bool ConfirmErase(const String& Letter);
  // Whether the boot tool has everything it needs here, asked before anything is written.
  bool BootToolReady(TStepReport& Report);
  // The boot tool, its output in the log.
  bool MakeBootable(const String& DrvName, TStepReport& Report);
  // The log's last line says the drive is not ready; the box names the step and the cause.
  void StepFailed(const String& DrvName, const String& Step, const String& Cause);

  // Set while Create or Repair runs: a click that arrives meanwhile (the window handles its
  // messages inside the format's events and the boot tool's wait) starts nothing.
  bool FCommandRunning = false;
  std::atomic<bool> FStopRequested = false;  // read by a step's worker thread too
  bool FStopAsking = false;
  bool FDrivesChanged = false;  // drives came or went while a command ran
  // The long phase a step runs now: noted by the step (on its worker, too), shown by the window.
  TPhaseMeter FPhase;
  // What the boot tool said the stick starts on ("bios uefi secureboot"), for the final box.
  String FBootStarts;
};

// The window's one format component: made by FormCreate, freed by FormDestroy.
extern qevfmtdisk::TQevFmtChkDsk* FmtChk;

extern TForm1* Form1;

// Size and free space, in whole mebibytes, of the drive last chosen in the drive box; 0 until the
// first choice. Written by TForm1::ComboBox1Change (also when a command's end reads the summary
// again), and set back to 0 by TForm1::RefreshDriveList when the chosen drive leaves the drive box.
extern int32_t TotalMB;
extern int32_t FreeMB;

// The form description of TForm1 (zorvane_Src_form.cpp).
extern const char16_t* const TForm1Description;
