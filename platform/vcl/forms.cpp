#include "platform/vcl/forms.h"

#include <QAbstractEventDispatcher>
#include <QApplication>
#include <QCloseEvent>
#include <QFile>
#include <QIcon>
#include <QLibraryInfo>
#include <QLocale>
#include <QMessageBox>
#include <QPushButton>
#include <QScreen>
#include <QSocketNotifier>
#include <QTimer>
#include <QTranslator>
#include <QWidget>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <unistd.h>
#include <vector>

#include "platform/drives/device_watch.h"
#include "platform/rtl/sysutils.h"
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

// Qt's own texts (dialog buttons, the file dialog) in the language of the system, as the
// platform's own dialogs are.
void LoadToolkitTranslations(QApplication* app) {
  auto* translator = new QTranslator(app);
  if (translator->load(QLocale(), QStringLiteral("qtbase"), QStringLiteral("_"),
                       QLibraryInfo::path(QLibraryInfo::TranslationsPath)))
    app->installTranslator(translator);
  else
    delete translator;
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

// ---- TForm

// The window of a form: closing it is the form's Close, and Tab follows the form's tab list.
class TForm::TFormWidget : public QWidget {
 public:
  explicit TFormWidget(TForm* form) : form_(form) {}

 protected:
  void closeEvent(QCloseEvent* event) override {
    if (form_ && form_->OnCloseQuery) {
      bool canClose = true;
      try {
        form_->OnCloseQuery(form_, canClose);
      } catch (...) {
        Application->HandleException(form_, std::current_exception());
        canClose = false;
      }
      if (!canClose) {
        event->ignore();
        return;
      }
    }
    if (form_ && Application->MainForm() == form_) {
      // The main form stays until the message loop has ended and the forms are freed.
      Application->Terminate();
      event->ignore();
      return;
    }
    QWidget::closeEvent(event);
  }

  // Tab and Shift+Tab go through the form's tab list, in TabOrder.
  bool focusNextPrevChild(bool next) override {
    if (!form_) return QWidget::focusNextPrevChild(next);
    const std::vector<TWinControl*> stops = form_->TabList();
    if (stops.empty()) return false;
    const int count = static_cast<int>(stops.size());
    int at = -1;
    for (QWidget* w = QApplication::focusWidget(); w && at < 0 && w != this; w = w->parentWidget())
      for (int i = 0; i < count; ++i)
        if (stops[static_cast<size_t>(i)]->Widget() == w) at = i;
    const int to = at < 0 ? (next ? 0 : count - 1) : (at + (next ? 1 : count - 1)) % count;
    stops[static_cast<size_t>(to)]->Widget()->setFocus(next ? Qt::TabFocusReason : Qt::BacktabFocusReason);
    return true;
  }

 private:
  friend class TForm;
  TForm* form_;
};

TForm::TForm(rtl::TComponent* AOwner) : TWinControl(AOwner, new TFormWidget(this), u"TForm") {
  form_ = static_cast<TFormWidget*>(Widget());
  SetVisible(false);
  ApplyBorder();
  SetFont(font_);
}

TForm::~TForm() {
  // The controls go before the window that holds their widgets.
  while (ComponentCount() > 0) delete Components(ComponentCount() - 1);
  form_->form_ = nullptr;
  Application->FormDestroyed(this);
}

void TForm::operator delete(TForm* form, std::destroying_delete_t) {
  if (form->created_) DispatchEvent(form->OnDestroy, form);
  form->~TForm();
  ::operator delete(form);
}

void TForm::AfterConstruction() {
  if (created_) return;
  created_ = true;
  DispatchEvent(OnCreate, this);
}

String TForm::Caption() const { return FromQ(form_->windowTitle()); }
void TForm::SetCaption(const String& value) { form_->setWindowTitle(ToQ(value)); }
int TForm::ClientWidth() const { return form_->width(); }
int TForm::ClientHeight() const { return form_->height(); }

void TForm::SetClientWidth(int value) { SetClientSize(value, form_->height()); }
void TForm::SetClientHeight(int value) { SetClientSize(form_->width(), value); }

void TForm::SetClientSize(int width, int height) {
  // A fixed size holds the window: loosen it, resize, and fix it again.
  form_->setMinimumSize(0, 0);
  form_->setMaximumSize(QWIDGETSIZE_MAX, QWIDGETSIZE_MAX);
  form_->resize(width, height);
  ApplyBorder();
}

void TForm::SetBorderStyle(TBorderStyle value) {
  borderStyle_ = value;
  ApplyBorder();
}

void TForm::SetBorderIcons(TBorderIcons value) {
  borderIcons_ = value;
  ApplyBorder();
}

void TForm::SetPosition(TPosition value) { position_ = value; }

void TForm::ApplyBorder() {
  Qt::WindowFlags flags = Qt::Window | Qt::CustomizeWindowHint;
  if (borderStyle_ == bsNone) {
    flags |= Qt::FramelessWindowHint;
  } else {
    flags |= Qt::WindowTitleHint;
    if (borderStyle_ == bsToolWindow || borderStyle_ == bsSizeToolWin) flags |= Qt::Tool;
    if (borderIcons_ & biSystemMenu) flags |= Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint;
    if ((borderIcons_ & biMinimize) && borderStyle_ != bsDialog) flags |= Qt::WindowMinimizeButtonHint;
    if ((borderIcons_ & biMaximize) && borderStyle_ != bsDialog) flags |= Qt::WindowMaximizeButtonHint;
  }
  const QRect geometry = form_->geometry();
  if (form_->windowFlags() != flags) {
    const bool shown = form_->isVisible();
    form_->setWindowFlags(flags);
    form_->setGeometry(geometry);
    if (shown) form_->show();
  }
  const bool sizeable = borderStyle_ == bsSizeable || borderStyle_ == bsSizeToolWin;
  if (sizeable) {
    form_->setMinimumSize(0, 0);
    form_->setMaximumSize(QWIDGETSIZE_MAX, QWIDGETSIZE_MAX);
  } else {
    form_->setFixedSize(geometry.size());
  }
}

void TForm::SetFont(const TFont& value) {
  font_ = value;
  QFont font;
  // Where the named font is missing, a free one of like metrics stands in; CJK characters come
  // from a font that has them, as Windows links its fonts to one.
  font.setFamilies({ToQ(value.Name), QStringLiteral("DejaVu Sans"), QStringLiteral("Noto Sans CJK SC")});
  // Heights are pixels at 96 pixels per inch, as the layout is.
  font.setPixelSize(value.Height < 0 ? -value.Height : (value.Height > 0 ? value.Height : 11));
  for (const String& style : value.Style) {
    if (style == u"fsBold") font.setBold(true);
    else if (style == u"fsItalic") font.setItalic(true);
    else if (style == u"fsUnderline") font.setUnderline(true);
    else if (style == u"fsStrikeOut") font.setStrikeOut(true);
  }
  form_->setFont(font);
  UpdateFont();
}

void TForm::PlaceOnFirstShow() {
  if (placed_) return;
  if (position_ != poScreenCenter && position_ != poDesktopCenter && position_ != poMainFormCenter) return;
  QRect area;
  TForm* main = Application->MainForm();
  if (position_ == poMainFormCenter && main && main != this && main->form_->isVisible()) {
    area = main->form_->frameGeometry();
  } else if (QScreen* screen = QGuiApplication::primaryScreen()) {
    area = screen->availableGeometry();
  } else {
    return;
  }
  const QSize outer = form_->frameGeometry().size();
  form_->move(area.x() + (area.width() - outer.width()) / 2, area.y() + (area.height() - outer.height()) / 2);
}

void TForm::Show() { SetVisible(true); }
void TForm::Hide() { SetVisible(false); }

void TForm::SetVisible(bool value) {
  TControl::SetVisible(value);
  if (value) {
    PlaceOnFirstShow();
    // A form opens with the focus on its first tab stop.
    if (!form_->focusWidget()) {
      const std::vector<TWinControl*> stops = TabList();
      if (!stops.empty()) stops.front()->Widget()->setFocus(Qt::OtherFocusReason);
    }
    form_->show();
    // Once shown, the frame's size is known: place the whole window again, once.
    PlaceOnFirstShow();
    placed_ = true;
  } else {
    form_->hide();
  }
}

void TForm::Close() { form_->close(); }

void TForm::WndProc(TMessage&) {}

void TForm::ReadProperty(const String& name, const TPropValue& value) {
  if (name == u"Caption") {
    SetCaption(value.AsString(name));
  } else if (name == u"ClientWidth") {
    SetClientWidth(value.AsInteger(name));
  } else if (name == u"ClientHeight") {
    SetClientHeight(value.AsInteger(name));
  } else if (name == u"Left" || name == u"Top") {
    // The designed place; used only by poDesigned.
    QPoint at = form_->pos();
    (name == u"Left" ? at.rx() : at.ry()) = value.AsInteger(name);
    form_->move(at);
  } else if (name == u"BorderStyle") {
    static const std::pair<const char16_t*, TBorderStyle> styles[] = {
        {u"bsNone", bsNone}, {u"bsSingle", bsSingle}, {u"bsSizeable", bsSizeable},
        {u"bsDialog", bsDialog}, {u"bsToolWindow", bsToolWindow}, {u"bsSizeToolWin", bsSizeToolWin}};
    const String& v = value.AsIdent(name);
    for (const auto& [text, style] : styles)
      if (v == text) return SetBorderStyle(style);
    BadPropertyValue(name, v);
  } else if (name == u"BorderIcons") {
    TBorderIcons icons = 0;
    for (const String& v : value.AsSet(name)) {
      if (v == u"biSystemMenu") icons |= biSystemMenu;
      else if (v == u"biMinimize") icons |= biMinimize;
      else if (v == u"biMaximize") icons |= biMaximize;
      else if (v == u"biHelp") icons |= biHelp;
      else BadPropertyValue(name, v);
    }
    SetBorderIcons(icons);
  } else if (name == u"Position") {
    static const std::pair<const char16_t*, TPosition> positions[] = {
        {u"poDesigned", poDesigned}, {u"poDefault", poDefault}, {u"poScreenCenter", poScreenCenter},
        {u"poDesktopCenter", poDesktopCenter}, {u"poMainFormCenter", poMainFormCenter}};
    const String& v = value.AsIdent(name);
    for (const auto& [text, position] : positions)
      if (v == text) return SetPosition(position);
    BadPropertyValue(name, v);
  } else if (name == u"Color") {
    color_ = value.AsIdent(name);
  } else if (name.rfind(u"Font.", 0) == 0) {
    TFont font = font_;
    if (name == u"Font.Name") font.Name = value.AsString(name);
    else if (name == u"Font.Height") font.Height = value.AsInteger(name);
    else if (name == u"Font.Color") font.Color = value.AsIdent(name);
    else if (name == u"Font.Style") font.Style = value.AsSet(name);
    else if (name == u"Font.Charset") {
      if (value.AsIdent(name) != u"DEFAULT_CHARSET") BadPropertyValue(name, value.AsIdent(name));
      font.Charset = 1;
    } else {
      UnknownProperty(ClassName(), name);
    }
    SetFont(font);
  } else {
    TWinControl::ReadProperty(name, value);
  }
}

rtl::TNotifyEvent* TForm::EventByName(const String& name) {
  if (name == u"OnCreate") return &OnCreate;
  if (name == u"OnDestroy") return &OnDestroy;
  return TWinControl::EventByName(name);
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
  LoadToolkitTranslations(app_.get());
  // The application, not the toolkit, decides when the program ends: the main form's Close.
  app_->setQuitOnLastWindowClosed(false);
  // The program's icon, when the program carries one, is every window's icon.
  if (QFile::exists(QStringLiteral(":/ICON/MAINICON"))) app_->setWindowIcon(QIcon(QStringLiteral(":/ICON/MAINICON")));
  terminated_ = false;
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
  QObject::connect(deviceSettle_, &QTimer::timeout, [this] { BroadcastDeviceChange(); });
  deviceNotifier_ = new QSocketNotifier(static_cast<qintptr>(deviceWatch_->Fd()), QSocketNotifier::Read, app_.get());
  QObject::connect(deviceNotifier_, &QSocketNotifier::activated, [this] {
    if (deviceWatch_->TakeChanges()) deviceSettle_->start();
  });
}

void TApplication::BroadcastDeviceChange() {
  std::vector<TForm*> forms;
  for (int i = 0; i < ComponentCount(); ++i)
    if (auto* form = dynamic_cast<TForm*>(Components(i))) forms.push_back(form);
  for (TForm* form : forms) {
    TMessage message;
    message.Msg = WM_DEVICECHANGE;
    message.WParam = DBT_DEVNODES_CHANGED;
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
  QMessageBox box(QMessageBox::Critical, ToQ(Title()), ToQ(ErrorBoxText(message)), QMessageBox::Ok);
  box.setTextFormat(Qt::PlainText);
  box.exec();
}

int TApplication::MessageBox(const String& text, const String& caption, UINT flags) {
  const bool yesNo = (flags & 0x0F) == MB_YESNO;
  QMessageBox::Icon icon = QMessageBox::NoIcon;
  if ((flags & 0xF0) == MB_ICONQUESTION) icon = QMessageBox::Question;
  if ((flags & 0xF0) == MB_ICONWARNING) icon = QMessageBox::Warning;
  QMessageBox box(icon, ToQ(caption.empty() ? Title() : caption), ToQ(text),
                  yesNo ? QMessageBox::Yes | QMessageBox::No : QMessageBox::Ok);
  box.setTextFormat(Qt::PlainText);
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
  app_.reset();
  deviceWatch_.reset();
  terminated_ = false;
}

// ---- TInputBlock

class TInputBlock::TFilter : public QObject {
 public:
  TFilter(QWidget* window, std::vector<QWidget*> allowed) : window_(window), allowed_(std::move(allowed)) {}

  bool eventFilter(QObject* target, QEvent* event) override {
    if (!IsInput(event->type()) || !target->isWidgetType()) return false;
    auto* widget = static_cast<QWidget*>(target);
    if (widget->window() != window_) return false;
    for (QWidget* allowed : allowed_)
      if (allowed == widget || allowed->isAncestorOf(widget)) return false;
    return true;
  }

 private:
  static bool IsInput(QEvent::Type type) {
    switch (type) {
      case QEvent::MouseButtonPress:
      case QEvent::MouseButtonRelease:
      case QEvent::MouseButtonDblClick:
      case QEvent::MouseMove:
      case QEvent::KeyPress:
      case QEvent::KeyRelease:
      case QEvent::ShortcutOverride:
      case QEvent::Shortcut:
      case QEvent::Wheel:
      case QEvent::ContextMenu:
      case QEvent::TouchBegin:
      case QEvent::TouchUpdate:
      case QEvent::TouchEnd:
      case QEvent::TabletPress:
      case QEvent::TabletRelease:
      case QEvent::InputMethod:
        return true;
      default:
        return false;
    }
  }

  QWidget* window_;
  std::vector<QWidget*> allowed_;
};

TInputBlock::TInputBlock(TForm* form, std::vector<TControl*> allowed) {
  std::vector<QWidget*> widgets;
  for (TControl* control : allowed)
    if (control) widgets.push_back(control->Widget());
  filter_ = std::make_unique<TFilter>(form->Widget(), std::move(widgets));
  if (QCoreApplication* app = QCoreApplication::instance()) app->installEventFilter(filter_.get());
}

TInputBlock::~TInputBlock() {
  if (QCoreApplication* app = QCoreApplication::instance()) app->removeEventFilter(filter_.get());
}

}  // namespace vcl
