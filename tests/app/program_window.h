// The program's start-up sequence (Zorvane.cpp) up to its message loop, for tests that work the
// real window: style, title, the main window created and shown.
#pragma once

#include "app/zorvane_Src.h"
#include "platform/vcl/forms.h"
#include "platform/vcl/themes.h"

namespace ztest {

inline void StartProgramWindow() {
  vcl::Application->Initialize();
  vcl::TStyleManager::TrySetStyle(u"Metro Blue");
  vcl::Application->SetTitle(u"Zorvane Installer Maker");
  vcl::Application->CreateForm(Form1);
  Form1->Show();
  vcl::Application->ProcessMessages();
}

}  // namespace ztest
