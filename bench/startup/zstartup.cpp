// zstartup LAUNCHED: the program's start-up up to its first window (style, title, the main window
// created with its drive box filled, shown), offscreen; then it ends. LAUNCHED is the wall-clock
// time (seconds since 1970, as bash's EPOCHREALTIME) at which the caller started it; prints the
// seconds from then to the shown window, and the drive box's letters.
#include <QApplication>
#include <QTimer>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "app/zorvane_Src.h"
#include "platform/vcl/forms.h"
#include "platform/vcl/themes.h"

int main(int argc, char** argv) {
  const double launched = argc > 1 ? std::atof(argv[1]) : 0;
  vcl::Application->Initialize();
  vcl::TStyleManager::TrySetStyle(u"Metro Blue");
  vcl::Application->SetTitle(u"Zorvane Installer Maker");
  vcl::Application->CreateForm(Form1);
  std::string letters;
  double shown = 0;
  QTimer::singleShot(0, [&] {
    shown = std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
    for (int i = 0; i < Form1->ComboBox1->Items()->Count(); ++i)
      letters += static_cast<char>(Form1->ComboBox1->Items()->Get(i)[0]);
    Form1->Close();
  });
  vcl::Application->Run();
  std::printf("%.3f %s\n", launched > 0 ? shown - launched : 0.0, letters.c_str());
  return 0;
}
