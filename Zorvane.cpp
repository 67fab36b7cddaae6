// Zorvane: the program's main routine.
#include "app/zorvane_Src.h"
#include "platform/vcl/forms.h"
#include "platform/vcl/themes.h"

// Starts the application, builds the one form and then handles messages until the program is told
// to end.
int main() {
  vcl::Application->Initialize();
  vcl::TStyleManager::TrySetStyle(u"Metro Blue");
  vcl::Application->SetTitle(u"Zorvane Installer Maker");
  vcl::Application->CreateForm(Form1);
  vcl::Application->Run();
  return 0;
}
