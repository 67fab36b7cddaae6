// Unit zorvane_Src: the main window.
#pragma once

#include "app/usb_drives.h"
#include "diskformat/qevfmtdisk.h"
#include "sevenzip/sevenzip.h"
#include "platform/vcl/comctrls.h"
#include "platform/vcl/dialogs.h"
#include "platform/vcl/forms.h"
#include "platform/vcl/stdctrls.h"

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
  // Set while Create or Repair runs: a click that arrives meanwhile (the window handles its
  // messages inside the format's events and the boot tool's wait) starts nothing.
  bool FCommandRunning = false;

  // Create's steps before the copy, each in the log.
  // Loads the library and opens the image, before anything is written: a bad image raises here.
  // Learns the size of the image's boot set.
  rtl::ComPtr<sevenzip::I7zInArchive> OpenImage(const String& ImagePath);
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
