#include "app/zorvane_Src.h"

#include "platform/rtl/qevsubs1.h"

TForm1* Form1 = nullptr;
int32_t TotalMB = 0;
int32_t FreeMB = 0;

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
  published.Method(u"Button3Click", this, &TForm1::Button3Click);
  published.Method(u"ComboBox1Change", this, &TForm1::ComboBox1Change);
  ReadForm(TForm1Description, published);
}

void TForm1::FormCreate(rtl::TObject*) { ListUsbDrives(ComboBox1->Items()); }

void TForm1::FormDestroy(rtl::TObject*) {}

void TForm1::Button1Click(rtl::TObject*) {
  OpenDialog1->SetFilter(u"Image Files|*.iso|Any file|*.*");
  if (OpenDialog1->Execute()) Edit1->SetText(OpenDialog1->FileName());
}

void TForm1::Button3Click(rtl::TObject*) { Close(); }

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
