// Unit zorvane_Src: the main window.
#pragma once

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

 private:
  // The steps of the commands. Each writes its own lines; those that answer false have ended
  // the command (its last log line and, past the checks, a failure box say so).
  // The drive's disk taken for this command; false (with its line) when another program has it.
  bool ClaimDrive(class TDriveClaim& Claim, const String& DrvName);
  // The image opened and its items listed, before anything is written; raises, in words that
  // name the file and what is wrong with it, when it cannot be used.
  rtl::ComPtr<sevenzip::I7zInArchive> OpenImage(const String& ImagePath);
  bool FormatDrive(const String& DrvRoot, const String& DrvName);
  bool CopyImage(sevenzip::I7zInArchive* InArchive, const String& DrvRoot, const String& DrvName);
  bool MakeBootable(const String& DrvName);
  bool FlushDrive(const String& DrvName);
  // The log's last line says the drive is not ready; the box names the step and the cause.
  void StepFailed(const String& DrvName, const String& Step, const String& Cause);

  // Set while Create or Repair runs: a click that arrives meanwhile (the window handles its
  // messages inside the format's events and the boot tool's wait) starts nothing.
  bool FCommandRunning = false;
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
