// zrun "<command line>": runs the command line through RunConsoleCommand into the memo of a
// window on Qt's offscreen platform, then prints the memo's whole text as UTF-8. With
// ZRUN_TIMING set, it also tells on standard error how long the call took.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "app/console_runner.h"
#include "platform/core/ustring.h"
#include "platform/vcl/forms.h"
#include "platform/vcl/stdctrls.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: zrun \"<command line>\"\n");
    return 2;
  }
  setenv("QT_QPA_PLATFORM", "offscreen", 1);
  vcl::Application->Initialize();
  std::string text;
  {
    // The log box as the main window has it: 431 x 99 at 8, 143, both scroll bars.
    auto* form = new vcl::TForm(nullptr);
    form->SetClientWidth(450);
    form->SetClientHeight(249);
    auto* memo = new vcl::TMemo(form);
    memo->SetParent(form);
    memo->SetBounds(8, 143, 431, 99);
    memo->SetScrollBars(vcl::ssBoth);
    form->Show();
    vcl::Application->ProcessMessages();
    const auto start = std::chrono::steady_clock::now();
    RunConsoleCommand(rtl::FromUtf8(argv[1]), memo);
    const auto took = std::chrono::steady_clock::now() - start;
    if (std::getenv("ZRUN_TIMING"))
      std::fprintf(stderr, "zrun: RunConsoleCommand took %.1f ms\n",
                   std::chrono::duration<double, std::milli>(took).count());
    text = rtl::ToUtf8(memo->Text());
    delete form;  // and the memo it owns
  }
  vcl::Application->Finalize();
  return std::fwrite(text.data(), 1, text.size(), stdout) == text.size() ? 0 : 1;
}
