// create_child [--format] IMAGE: the program in a process of its own, for tests that end it from
// outside or change what the process sees (its tools). The program's window over the drive table
// in force, and Create on E: (with the format box ticked when told), started as the user starts it:
// any question answered Yes, any other box OK. Prints "runtime <folder>" (this process's runtime
// folder) once the window is up, "question <text>" and "box <text>" for each box as it shows (its
// first paragraph), "log <line>" for every line of the log once the command has returned, then ends
// as the program does when its window is closed.
#include <QApplication>
#include <QMessageBox>
#include <QPushButton>
#include <QTimer>
#include <cstdio>
#include <string>

#include "app/zorvane_Src.h"
#include "platform/drives/drive_table.h"
#include "platform/drives/runtime_folder.h"
#include "platform/rtl/sysutils.h"
#include "tests/app/program_window.h"

int main(int argc, char** argv) {
  const bool format = argc == 3 && std::string(argv[1]) == "--format";
  if (argc != 2 && !format) {
    std::fprintf(stderr, "usage: create_child [--format] IMAGE\n");
    return 2;
  }
  const char* image = argv[argc - 1];
  ztest::StartProgramWindow();
  std::printf("runtime %s\n", win::drives::RuntimeFolder().c_str());
  std::fflush(stdout);
  rtl::TStrings* drives = Form1->ComboBox1->Items();
  for (int i = 0; i < drives->Count(); ++i)
    if (drives->Get(i) == u"E") Form1->ComboBox1->SetItemIndex(i);
  Form1->ComboBox1Change(Form1->ComboBox1);
  Form1->Edit1->SetText(rtl::FromUtf8(image));
  Form1->CheckBox1->SetChecked(format);

  QTimer answer;
  QObject::connect(&answer, &QTimer::timeout, [] {
    if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
      QAbstractButton* button = box->button(QMessageBox::Yes);
      std::printf("%s %s\n", button ? "question" : "box", box->text().toUtf8().constData());
      std::fflush(stdout);
      if (!button) button = box->button(QMessageBox::Ok);
      if (button) button->click();
    }
  });
  answer.start(5);
  QTimer::singleShot(0, [] {
    Form1->Button2->Click();
    for (int i = 0; i < Form1->Memo1->Lines()->Count(); ++i)
      std::printf("log %s\n", rtl::ToUtf8(Form1->Memo1->Lines()->Get(i)).c_str());
    std::fflush(stdout);
    Form1->Close();
  });
  vcl::Application->Run();
  return 0;
}
