// Zorvane: the program's main routine.
#include "app/zorvane_Src.h"
#include "platform/rtl/sysutils.h"
#include "platform/vcl/forms.h"
#include "platform/vcl/themes.h"

int main() {
  vcl::Application->Initialize();
  vcl::TStyleManager::TrySetStyle(u"Metro Blue");
  vcl::Application->SetTitle(u"Zorvane Installer Maker");
  // "zorvane --notice TEXT" shows only a box with the text: how the launcher says, in a window,
  // why it could not start the program.
  if (rtl::ParamCount() == 2 && rtl::ParamStr(1) == u"--notice") {
    vcl::Application->MessageBox(rtl::ParamStr(2), String(), MB_ICONWARNING);
    vcl::Application->Finalize();
    return 0;
  }
  vcl::Application->CreateForm(Form1);
  vcl::Application->Run();
  return 0;
}
