// The application object: the toolkit's start-up, the message loop, the default error box.
#include "platform/vcl/forms.h"

#include <QAbstractEventDispatcher>
#include <QApplication>
#include <QFile>
#include <QIcon>
#include <QLibraryInfo>
#include <QMessageBox>
#include <QPushButton>
#include <QSocketNotifier>
#include <QTimer>
#include <QTranslator>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <unistd.h>
#include <vector>

#include "platform/drives/device_watch.h"
#include "platform/drives/end_signals.h"
#include "platform/rtl/sysutils.h"
#include "platform/rtl/translation.h"
#include "platform/vcl/qt_text.h"

namespace vcl {

namespace {
TApplication theApplication;

// The program's file name without its extension.
String ProgramName() {
  const String path = rtl::ParamStr0();
  String name = path.substr(rtl::ExtractFilePath(path).size());
  if (const size_t dot = name.rfind(u'.'); dot != String::npos && dot > 0) name.resize(dot);
  return name;
}

// While the toolkit starts, its messages wait here: a fatal one means it found no display to work
// on, which the program says in one line of its own; otherwise they go out as they would have.
struct TStartupMessage {
  QtMsgType type;
  std::string category;
  QString text;
};
std::vector<TStartupMessage> startupMessages;
String startupProgram;

void NoDisplay() {
  const char* display = std::getenv("DISPLAY");
  const std::string why = display && *display ? "cannot open the display \"" + std::string(display) + "\""
                                              : std::string("DISPLAY is not set");
  const std::string name = rtl::ToUtf8(startupProgram);
  std::fprintf(stderr,
               "%s: cannot show a window: %s; start it in a desktop session, or in a virtual display "
               "with: xvfb-run -a %s\n",
               name.c_str(), why.c_str(), name.c_str());
  std::fflush(stderr);
  // The toolkit is half built: nothing of it may run again, its destructors included.
  _exit(1);
}

void HoldStartupMessage(QtMsgType type, const QMessageLogContext& context, const QString& text) {
  if (type == QtFatalMsg) NoDisplay();
  startupMessages.push_back({type, context.category ? context.category : "", text});
}

void ReleaseStartupMessages(QtMessageHandler previous) {
  qInstallMessageHandler(previous);
  for (const TStartupMessage& m : startupMessages) {
    const QMessageLogContext context(nullptr, 0, nullptr, m.category.c_str());
    qt_message_output(m.type, context, m.text);
  }
  startupMessages.clear();
}

// One language per desktop: Chinese where the desktop speaks it (the form's captions as they
// stand, the program's texts and Qt's own translated), English everywhere else (the captions
// translated, the program's texts as written, Qt's own as they are). LC_ALL, LC_MESSAGES and
// LANG decide in that order, as they do for the messages of every program.
bool ChineseDesktop() {
  for (const char* name : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
    const char* value = std::getenv(name);
    if (value && *value) return std::strncmp(value, "zh", 2) == 0;
  }
  return false;
}

String TranslateText(const char* context, const String& text) {
  return FromQ(QCoreApplication::translate(context, ToQ(text).toUtf8().constData()));
}

void InstallTranslator(QApplication* app, const QString& name, const QString& folder) {
  auto* translator = new QTranslator(app);
  if (translator->load(name, folder)) app->installTranslator(translator);
  else delete translator;
}

void LoadTranslations(QApplication* app) {
  const bool chinese = ChineseDesktop();
  InstallTranslator(app, chinese ? QStringLiteral("zorvane_zh_CN") : QStringLiteral("zorvane_en"),
                    QStringLiteral(":/i18n"));
  // Qt's own texts (dialog buttons, the file dialog) in the same language.
  if (chinese)
    InstallTranslator(app, QStringLiteral("qtbase_zh_CN"), QLibraryInfo::path(QLibraryInfo::TranslationsPath));
  rtl::SetTranslator(&TranslateText);
}
// A box's text: its first paragraph is what the box says, the paragraphs after a blank line the
// details below it (all of it shows, as in the platform's box).
const String kParagraphBreak = u"\n\n";

void SetBoxText(QMessageBox& box, const String& text) {
  box.setTextFormat(Qt::PlainText);
  const size_t more = text.find(kParagraphBreak);
  box.setText(ToQ(text.substr(0, more)));
  if (more != String::npos) box.setInformativeText(ToQ(text.substr(more + kParagraphBreak.size())));
}
}  // namespace

TApplication* Application = &theApplication;

String ErrorBoxText(const String& message) {
  if (!message.empty() && message.back() > u'.') return message + u".";
  return message;
}

void DispatchEvent(const rtl::TNotifyEvent& event, rtl::TObject* Sender) {
  if (!event) return;
  try {
    event(Sender);
  } catch (...) {
    Application->HandleException(Sender, std::current_exception());
  }
}

// ---- TApplication

TApplication::TApplication() : rtl::TComponent(nullptr) {}

TApplication::~TApplication() {
  // Forms and the toolkit are freed by Finalize (the end of Run), before the toolkit's own
  // statics go. A program that left main without either leaves them to the end of the process:
  // freeing a form now would reach the toolkit's statics, and this object, after they are gone.
  mainForm_ = nullptr;
  AbandonComponents();
  if (app_) (void)app_.release();
}

void TApplication::Initialize() {
  if (app_) return;
  static int argc = 1;
  static char name[] = "zorvane";
  static char* argv[] = {name, nullptr};
  startupProgram = ProgramName();
  const QtMessageHandler previous = qInstallMessageHandler(HoldStartupMessage);
  app_ = std::make_unique<QApplication>(argc, argv);
  ReleaseStartupMessages(previous);
  LoadTranslations(app_.get());
  // The application, not the toolkit, decides when the program ends: the main form's Close.
  app_->setQuitOnLastWindowClosed(false);
  // The program's icon, when the program carries one, is every window's icon.
  if (QFile::exists(QStringLiteral(":/ICON/MAINICON"))) app_->setWindowIcon(QIcon(QStringLiteral(":/ICON/MAINICON")));
  // The desktop entry the program carries the name of is its windows' class, so that docks and
  // task bars show them under its name and icon.
  if (QFile entry(QStringLiteral(":/DESKTOP/ENTRY")); entry.open(QIODevice::ReadOnly)) {
    const QString name = QString::fromUtf8(entry.readAll()).trimmed();
    QCoreApplication::setApplicationName(name);
    QGuiApplication::setDesktopFileName(name);
  }
  terminated_ = false;
  endingSession_ = false;
  WatchEndSignals();
}

// SIGTERM, SIGHUP and SIGINT reach the message loop through a pipe the signal handler writes to.
void TApplication::WatchEndSignals() {
  endSignals_.reset();  // one at a time: the one before lets the signals go first
  endSignals_ = std::make_unique<win::EndSignals>();
  if (endSignals_->Fd() < 0) return;
  endNotifier_ = new QSocketNotifier(static_cast<qintptr>(endSignals_->Fd()), QSocketNotifier::Read, app_.get());
  QObject::connect(endNotifier_, &QSocketNotifier::activated, [this] {
    if (endSignals_->Take()) EndSession();
  });
}

void TApplication::EndSession() {
  endingSession_ = true;
  Terminate();
  Broadcast(WM_ENDSESSION, TRUE);
  for (QWidget* window : QApplication::topLevelWidgets())
    if (window->isVisible() && window->isModal()) window->close();
}

// Drives that come and go reach every form as WM_DEVICECHANGE, as Windows broadcasts it to the
// top-level windows. Announcements come in bursts (a disk, then its partitions, its file system
// read, a link made for it), so the message goes once things have been quiet for a moment.
void TApplication::WatchDevices() {
  constexpr int kSettleMs = 250;
  if (!app_) return;
  delete deviceNotifier_;
  delete deviceSettle_;
  deviceNotifier_ = nullptr;
  deviceSettle_ = nullptr;
  deviceWatch_ = std::make_unique<win::DeviceWatch>();
  if (deviceWatch_->Fd() < 0) return;
  deviceSettle_ = new QTimer(app_.get());
  deviceSettle_->setSingleShot(true);
  deviceSettle_->setInterval(kSettleMs);
  QObject::connect(deviceSettle_, &QTimer::timeout, [this] { Broadcast(WM_DEVICECHANGE, DBT_DEVNODES_CHANGED); });
  deviceNotifier_ = new QSocketNotifier(static_cast<qintptr>(deviceWatch_->Fd()), QSocketNotifier::Read, app_.get());
  QObject::connect(deviceNotifier_, &QSocketNotifier::activated, [this] {
    if (deviceWatch_->TakeChanges()) deviceSettle_->start();
  });
}

void TApplication::Broadcast(UINT msg, uintptr_t wParam) {
  std::vector<TForm*> forms;
  for (int i = 0; i < ComponentCount(); ++i)
    if (auto* form = dynamic_cast<TForm*>(Components(i))) forms.push_back(form);
  for (TForm* form : forms) {
    TMessage message;
    message.Msg = msg;
    message.WParam = wParam;
    try {
      form->WndProc(message);
    } catch (...) {
      HandleException(form, std::current_exception());
    }
  }
}

bool TApplication::Initialized() const { return app_ != nullptr; }

String TApplication::Title() const { return titleSet_ ? title_ : ProgramName(); }

void TApplication::SetTitle(const String& value) {
  title_ = value;
  titleSet_ = true;
}

void TApplication::Run() {
  if (mainForm_ && !terminated_) {
    mainForm_->Show();
    while (!terminated_) {
      QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
      // Objects handed to deleteLater go at the top of the loop, as in the toolkit's own loop.
      QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
  }
  Finalize();
}

void TApplication::ProcessMessages() {
  if (app_) QCoreApplication::processEvents(QEventLoop::AllEvents);
}

void TApplication::Terminate() {
  terminated_ = true;
  if (app_) QCoreApplication::eventDispatcher()->wakeUp();
}

void TApplication::HandleException(rtl::TObject*, std::exception_ptr error) {
  try {
    std::rethrow_exception(error);
  } catch (const rtl::EAbort&) {
    // The silent exception: whatever raised it has said what there was to say.
  } catch (const std::exception& e) {
    ShowException(e);
  } catch (...) {
    ShowException(rtl::Exception(u"Unknown exception"));
  }
}

void TApplication::ShowException(const std::exception& error) {
  String message;
  if (const auto* e = dynamic_cast<const rtl::Exception*>(&error)) message = e->Message();
  else message = rtl::FromUtf8(error.what());
  if (endingSession_) {
    // No one is left to close a box: the message goes where the session's end can keep it.
    std::fprintf(stderr, "%s: %s\n", rtl::ToUtf8(Title()).c_str(), rtl::ToUtf8(ErrorBoxText(message)).c_str());
    return;
  }
  const size_t more = message.find(kParagraphBreak);
  QMessageBox box(QMessageBox::Critical, ToQ(Title()), QString(), QMessageBox::Ok);
  SetBoxText(box, ErrorBoxText(message.substr(0, more)) + (more == String::npos ? String() : message.substr(more)));
  box.exec();
}

int TApplication::MessageBox(const String& text, const String& caption, UINT flags) {
  const bool yesNo = (flags & 0x0F) == MB_YESNO;
  if (endingSession_) return yesNo ? IDNO : IDOK;  // as the box's close box answers
  QMessageBox::Icon icon = QMessageBox::NoIcon;
  if ((flags & 0xF0) == MB_ICONQUESTION) icon = QMessageBox::Question;
  if ((flags & 0xF0) == MB_ICONWARNING) icon = QMessageBox::Warning;
  QMessageBox box(icon, ToQ(caption.empty() ? Title() : caption), QString(),
                  yesNo ? QMessageBox::Yes | QMessageBox::No : QMessageBox::Ok);
  SetBoxText(box, text);
  if (yesNo) {
    box.setDefaultButton((flags & 0xF00) == MB_DEFBUTTON2 ? QMessageBox::No : QMessageBox::Yes);
    box.setEscapeButton(QMessageBox::No);
  }
  box.exec();
  if (!yesNo) return IDOK;
  return box.clickedButton() == box.button(QMessageBox::Yes) ? IDYES : IDNO;
}

void TApplication::FormDestroyed(TForm* form) {
  if (mainForm_ == form) mainForm_ = nullptr;
}

void TApplication::Finalize() {
  while (ComponentCount() > 0) delete Components(ComponentCount() - 1);
  mainForm_ = nullptr;
  deviceNotifier_ = nullptr;
  deviceSettle_ = nullptr;
  rtl::SetTranslator(nullptr);
  endNotifier_ = nullptr;
  app_.reset();
  deviceWatch_.reset();
  endSignals_.reset();
  terminated_ = false;
  endingSession_ = false;
}

}  // namespace vcl
