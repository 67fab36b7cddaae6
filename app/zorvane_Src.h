// Unit zorvane_Src: the main window.
#pragma once

#include <atomic>

#include "app/usb_drives.h"
#include "diskformat/qevfmtdisk.h"
#include "platform/vcl/comctrls.h"
#include "platform/vcl/dialogs.h"
#include "platform/vcl/forms.h"
#include "platform/vcl/stdctrls.h"
#include "sevenzip/sevenzip.h"

class TForm1 : public vcl::TForm {
 public:
  explicit TForm1(rtl::TComponent* AOwner);

  // Made by the form description; the form owns them.
  vcl::TLabel* Label1 = nullptr;
  vcl::TLabel* Label2 = nullptr;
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

  // Event handlers, bound by name in the form description.
  void FormCreate(rtl::TObject* Sender);
  void FormDestroy(rtl::TObject* Sender);
  void Button1Click(rtl::TObject* Sender);
  void Button3Click(rtl::TObject* Sender);
  void ComboBox1Change(rtl::TObject* Sender);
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

  // The copy's progress receiver (the in-archive object's slot), called on the copy's thread;
  // Sender is the form. Answers E_ABORT once a stop was asked for.
  static HRESULT CopyProgress(void* Sender, bool Total, int64_t Value);

  bool CommandRunning() const { return FCommandRunning; }
  bool StopRequested() const { return FStopRequested; }

 private:
  class TCommandScope;
  // The steps of the commands that keep the window alive and honour a stop.
  void ShowNoticeLines();
  // Extracts the image below the drive root on a thread of its own while the window handles its
  // messages and moves the bar by the bytes written; raises what the extraction raised.
  void ExtractWithProgress(sevenzip::I7zInArchive* InArchive, const String& DrvRoot);
  void ShowCopyProgress();
  // Where a command may stop: when a stop was asked for, logs that the drive is incomplete and
  // ends the command silently (EAbort); the window stays.
  void StopPoint();
  // The drive box again from the drives there are now, keeping the choice while it is there.
  void RefreshDriveList();
  // The summary of the chosen drive, read again.
  void RefreshSummary();

  // The steps of the commands. Each writes its own lines; those that answer false have ended
  // the command (its last log line and, past the checks, a failure box say so).
  // The drive's disk taken for this command; false (with its line) when another program has it.
  bool ClaimDrive(class TDriveClaim& Claim, const String& DrvName);
  // The image opened and its items listed, before anything is written; raises, in words that
  // name the file and what is wrong with it, when it cannot be used.
  rtl::ComPtr<sevenzip::I7zInArchive> OpenImage(const String& ImagePath);
  // Lays the drive's disk out (when it may) and formats the drive; false when the command ends.
  bool FormatDrive(const String& Letter);
  bool CopyImage(sevenzip::I7zInArchive* InArchive, const String& DrvRoot, const String& DrvName);
  bool MakeBootable(const String& DrvName);
  bool FlushDrive(const String& DrvName);
  // The log's last line says the drive is not ready; the box names the step and the cause.
  void StepFailed(const String& DrvName, const String& Step, const String& Cause);

  // Set while Create or Repair runs: a click that arrives meanwhile (the window handles its
  // messages inside the format's events and the boot tool's wait) starts nothing.
  bool FCommandRunning = false;
  std::atomic<bool> FStopRequested = false;  // read by the copy's thread too
  bool FStopAsking = false;
  bool FDrivesChanged = false;  // drives came or went while a command ran
  std::atomic<int64_t> FCopyTotal = 0, FCopyDone = 0;  // written by the copy's thread

  // Create's steps between the image and the format, each in the log.
  // The one question before the drive is erased; true when the user answered yes.
  bool ConfirmErase(const String& Letter);
  // Lays the drive's disk out anew when the drive is its only data volume; false when Create must
  // stop (nothing was written).
  bool LayOutDrive(const String& Letter);

  uint64_t FBootSetBytes = 0;  // of the image being written
};

// The window's one format component: made by FormCreate, freed by FormDestroy.
extern qevfmtdisk::TQevFmtChkDsk* FmtChk;

extern TForm1* Form1;

// Size and free space, in whole mebibytes, of the drive last chosen in the drive box; 0 until the
// first choice. Written only by TForm1::ComboBox1Change.
extern int32_t TotalMB;
extern int32_t FreeMB;

// The form description of TForm1 (zorvane_Src_form.cpp).
extern const char16_t* const TForm1Description;
