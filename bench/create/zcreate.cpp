// zcreate IMAGE: the whole Create of the main window (capacity check, full format of E:, copy of
// the image, boot record, read-back) as the user starts it, under the offscreen platform; the final
// message box is answered. Prints "create_seconds copy_seconds readback_seconds capacity_seconds
// boot_seconds zeroing_seconds" on standard output once the program has ended: from the click to
// the final message box (everything on the stick and read back by then), then each phase alone, as
// the log shows it: the copy, the read-back (from its first line to the line that says the files
// match), the capacity check (from its first line to the one that says the stick keeps what it
// claims), the boot files (from "Making USB drive bootable..." to the read-back's first line: the
// boot tool and the flush after it) and the zeroing (the file table's space, from its line to the
// copy's first, and the free space, from its line to the boot step's). The caller times the whole
// process as well, which adds the program's start and end.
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

  // Each phase runs from a line of its own to the next step's line; the copy from its last notice
  // line to the zeros over the free space, or the boot step.
  struct Span {
    QString from, to;
    Clock::time_point start{}, end{};
    double Seconds() const { return std::chrono::duration<double>(end - start).count(); }
  };
  Span copy{QStringLiteral("SEE YOUR PENDRIVE ACTIVITY"), QStringLiteral("Writing zeros over the free space of")};
  Span readBack{QStringLiteral("Verifying USB Drive E: ..."), QStringLiteral("\nVerified: ")};
  Span capacity{QStringLiteral("Checking that USB Drive E: keeps the"), QStringLiteral("\nUSB Drive E: keeps the ")};
  Span boot{QStringLiteral("Making USB drive bootable..."), QStringLiteral("Verifying USB Drive E: ...")};
  Span zone{QStringLiteral("Writing zeros over the space USB Drive E: keeps for its file table"),
            QStringLiteral("Copying files to USB, this will take long...")};
  Span freeSpace{QStringLiteral("Writing zeros over the free space of USB Drive E:"),
                 QStringLiteral("Making USB drive bootable...")};
  Span* const spans[] = {&copy, &readBack, &capacity, &boot, &zone, &freeSpace};
  auto* memo = qobject_cast<QPlainTextEdit*>(Form1->Memo1->Widget());
  QObject::connect(memo, &QPlainTextEdit::textChanged, [&] {
    const QString text = memo->toPlainText();
    for (Span* span : spans) {
      if (span->start == Clock::time_point{} && text.contains(span->from)) span->start = Clock::now();
      if (span->start != Clock::time_point{} && span->end == Clock::time_point{} &&
          text.indexOf(span->to, text.indexOf(span->from)) >= 0)
        span->end = Clock::now();
    }
    // Without the free space's zeros the copy ends at the boot step.
    if (copy.start != Clock::time_point{} && copy.end == Clock::time_point{} && text.contains(QStringLiteral("Making USB drive bootable..."))) copy.end = Clock::now();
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
  for (const Span* span : spans) {
    if (span->start == Clock::time_point{} || span->end == Clock::time_point{}) {
      std::fprintf(stderr, "zcreate: the log shows no phase from \"%s\" to \"%s\"\n", span->from.toStdString().c_str(),
                   span->to.toStdString().c_str());
      return 1;
    }
  }
  std::printf("%.3f %.3f %.3f %.3f %.3f %.3f\n", std::chrono::duration<double>(boxShown - clicked).count(),
              copy.Seconds(), readBack.Seconds(), capacity.Seconds(), boot.Seconds(), zone.Seconds() + freeSpace.Seconds());
  return 0;
}
