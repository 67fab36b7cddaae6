// zcreate IMAGE: the whole Create of the main window (full format of E:, copy of the image, boot
// record) as the user starts it, under the offscreen platform; the final message box is answered.
// Prints "create_seconds copy_seconds readback_seconds" on standard output once the program has
// ended: from the click to the final message box (everything on the stick and read back by then),
// the copy alone, and the read-back alone (from its first line to the line that says the files
// match). The caller times the whole process as well, which adds the program's start and end.
#include <QApplication>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTimer>
#include <chrono>
#include <cstdio>

#include "app/zorvane_Src.h"
#include "platform/vcl/forms.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: zcreate IMAGE (drive E: from the drive table)\n");
    return 2;
  }
  using Clock = std::chrono::steady_clock;
  vcl::Application->Initialize();
  vcl::Application->SetTitle(u"Zorvane Installer Maker");
  vcl::Application->CreateForm(Form1);
  Form1->Show();
  const int e = Form1->ComboBox1->Items()->Count() > 0 ? 0 : -1;
  if (e < 0 || Form1->ComboBox1->Items()->Get(0) != u"E") {
    std::fprintf(stderr, "zcreate: E: is not offered as a USB drive\n");
    vcl::Application->Finalize();  // the window and the toolkit go while the toolkit can free them
    return 1;
  }
  Form1->ComboBox1->SetItemIndex(e);
  Form1->ComboBox1Change(Form1->ComboBox1);
  Form1->Edit1->SetText(rtl::FromUtf8(argv[1]));
  Form1->CheckBox1->SetChecked(true);

  // The copy runs between its last notice line and the next step's line: the zeros over the free
  // space, or the boot step. The read-back runs between its first line and the one that says the
  // files match.
  Clock::time_point copyStart{}, copyEnd{}, readStart{}, readEnd{};
  auto* memo = qobject_cast<QPlainTextEdit*>(Form1->Memo1->Widget());
  QObject::connect(memo, &QPlainTextEdit::textChanged, [&] {
    const QString text = memo->toPlainText();
    if (copyStart == Clock::time_point{} && text.contains(QStringLiteral("SEE YOUR PENDRIVE ACTIVITY"))) copyStart = Clock::now();
    if (copyEnd == Clock::time_point{} && (text.contains(QStringLiteral("Writing zeros over the free space of")) ||
                                           text.contains(QStringLiteral("Making USB drive bootable..."))))
      copyEnd = Clock::now();
    if (readStart == Clock::time_point{} && text.contains(QStringLiteral("Verifying USB Drive E: ..."))) readStart = Clock::now();
    if (readEnd == Clock::time_point{} && text.contains(QStringLiteral("\nVerified: "))) readEnd = Clock::now();
  });
  QString boxText;
  Clock::time_point clicked{}, boxShown{};
  QTimer answer;
  QObject::connect(&answer, &QTimer::timeout, [&] {
    if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
      if (auto* yes = box->button(QMessageBox::Yes)) {  // the one question before erasing: yes
        yes->click();
        return;
      }
      boxShown = Clock::now();
      boxText = box->text();
      box->button(QMessageBox::Ok)->click();
    }
  });
  answer.start(5);
  QTimer::singleShot(0, [&] {
    clicked = Clock::now();
    Form1->Button2->Click();
    Form1->Close();
  });
  vcl::Application->Run();
  if (boxText != QStringLiteral("Task completed, be sure to review the log text!")) {
    std::fprintf(stderr, "zcreate: the command did not complete: %s\n", boxText.toStdString().c_str());
    return 1;
  }
  std::printf("%.3f %.3f %.3f\n", std::chrono::duration<double>(boxShown - clicked).count(),
              std::chrono::duration<double>(copyEnd - copyStart).count(),
              std::chrono::duration<double>(readEnd - readStart).count());
  return 0;
}
