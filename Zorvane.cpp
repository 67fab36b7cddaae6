// Zorvane: the program's main routine.
#include "app/launcher_notice.h"
#include "app/zorvane_Src.h"
#include "platform/rtl/sysutils.h"
#include "platform/vcl/forms.h"
#include "platform/vcl/themes.h"

int main() {
  vcl::Application->Initialize();
  vcl::TStyleManager::TrySetStyle(u"Metro Blue");
  vcl::Application->SetTitle(u"Zorvane Installer Maker");
  // "zorvane --notice KEY" shows only a box: how the launcher says, in a window and in the
  // desktop's language, why it could not start the program.
  if (rtl::ParamCount() == 2 && rtl::ParamStr(1) == u"--notice") {
    ShowLauncherNotice(rtl::ParamStr(2));
    vcl::Application->Finalize();
    return 0;
  }
  vcl::Application->CreateForm(Form1);
  vcl::Application->Run();
  return 0;
}
