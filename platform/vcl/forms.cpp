/*
 * Implements top-level windows and a scoped block on user input. A form and its private widget
 * point at each other: the form sets flags, size, font and visibility on the widget, and the
 * widget sends close requests and Tab presses back to the form. Form properties read from a
 * description go through the ordinary setters, so border, size and font take effect as they are
 * read. OnCreate and OnDestroy are paired through created_, and the input block works by an
 * application-wide event filter that lasts as long as its object.
 */
#include "platform/vcl/forms.h"

#include <QApplication>
#include <QCloseEvent>
#include <QScreen>
#include <QWidget>
#include <utility>
#include <vector>

#include "platform/vcl/qt_text.h"

namespace vcl {

// ---- TForm

// The window of a form: closing it is the form's Close, and Tab follows the form's tab list.
class TForm::TFormWidget : public QWidget {
 public:
  explicit TFormWidget(TForm* form) : form_(form) {}

 protected:
  // Runs for the window's close button as well as for TForm::Close. OnCloseQuery may refuse by
  // clearing canClose; without a handler the close goes ahead.
  void closeEvent(QCloseEvent* event) override {
    if (form_ && form_->OnCloseQuery) {
      bool canClose = true;
      // An exception must not travel through the toolkit's event code. It is reported here, and a
      // handler that failed counts as a refusal, so the window stays open.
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
    // form_ is null once the form's destructor has let go of the window.
    if (!form_) return QWidget::focusNextPrevChild(next);
    const std::vector<TWinControl*> stops = form_->TabList();
    if (stops.empty()) return false;
    const int count = static_cast<int>(stops.size());
    int at = -1;
    // The focus may sit on a widget inside a control, so the search climbs from it until a tab
    // stop matches or this window is reached.
    for (QWidget* w = QApplication::focusWidget(); w && at < 0 && w != this; w = w->parentWidget())
      for (int i = 0; i < count; ++i)
        if (stops[static_cast<size_t>(i)]->Widget() == w) at = i;
    // Adding count - 1 steps back without going negative: with 3 stops, Shift+Tab at 0 gives (0 +
    // 2) % 3 = 2, and Tab at 2 gives 0. When no stop has the focus, Tab starts at the first and
    // Shift+Tab at the last.
    const int to = at < 0 ? (next ? 0 : count - 1) : (at + (next ? 1 : count - 1)) % count;
    stops[static_cast<size_t>(to)]->Widget()->setFocus(next ? Qt::TabFocusReason : Qt::BacktabFocusReason);
    return true;
  }

 private:
  friend class TForm;
  TForm* form_;
};

TForm::TForm(rtl::TComponent* AOwner) : TWinControl(AOwner, new TFormWidget(this), u"TForm") {
  // Must come before the calls below, which all work through form_.
  form_ = static_cast<TFormWidget*>(Widget());
  // Controls start out visible, but a form stays hidden until it is shown.
  SetVisible(false);
  ApplyBorder();
  SetFont(font_);
}

TForm::~TForm() {
  // The controls go before the window that holds their widgets.
  while (ComponentCount() > 0) delete Components(ComponentCount() - 1);
  // The widget is deleted only later, in TControl's destructor; until then its event handlers must
  // not call into this form.
  form_->form_ = nullptr;
  Application->FormDestroyed(this);
}

// A destroying delete runs before any destructor, so OnDestroy still finds the derived form and
// its controls whole. The destructor and the release of the memory then have to be done by hand. A
// form destroyed without a delete expression gets no OnDestroy.
void TForm::operator delete(TForm* form, std::destroying_delete_t) {
  // A form that never got as far as OnCreate gets no OnDestroy either.
  if (form->created_) DispatchEvent(form->OnDestroy, form);
  form->~TForm();
  ::operator delete(form);
}

void TForm::AfterConstruction() {
  if (created_) return;
  // Set before the event is sent, so a repeated call, even from within OnCreate, does nothing.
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
  // Fixes the size at the current geometry unless the border is sizeable, so it has to follow the
  // resize.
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
  // CustomizeWindowHint turns off the default decorations, leaving just those added below.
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
  // Changing the flags hides the window and can recreate it, so this is done only for a real
  // change, and the geometry and shown state are restored afterwards.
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
    // For a border that cannot be resized, minimum and maximum both become the present size.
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
  // The form's widget has the font now; this hands it down to the controls.
  UpdateFont();
}

// Called twice by the first SetVisible(true), before and after the window appears; placed_ then
// stops further moves, so a window the user has moved stays put when shown again.
void TForm::PlaceOnFirstShow() {
  if (placed_) return;
  // Other positions leave the window where it is.
  if (position_ != poScreenCenter && position_ != poDesktopCenter && position_ != poMainFormCenter) return;
  QRect area;
  TForm* main = Application->MainForm();
  // Centring on the main form needs it visible and different from this one; otherwise the primary
  // screen's free area is used.
  if (position_ == poMainFormCenter && main && main != this && main->form_->isVisible()) {
    area = main->form_->frameGeometry();
  } else if (QScreen* screen = QGuiApplication::primaryScreen()) {
    area = screen->availableGeometry();
  } else {
    return;
  }
  const QSize outer = form_->frameGeometry().size();
  // Half the spare room goes on each side: a window 800 wide in an area 1920 wide starting at 0
  // lands at x = 560. A window larger than the area starts outside it by the same rule.
  form_->move(area.x() + (area.width() - outer.width()) / 2, area.y() + (area.height() - outer.height()) / 2);
}

void TForm::Show() { SetVisible(true); }
void TForm::Hide() { SetVisible(false); }

void TForm::SetVisible(bool value) {
  // A form without a parent only has its flag recorded here; the window itself is shown or hidden
  // below.
  TControl::SetVisible(value);
  if (value) {
    PlaceOnFirstShow();
    // A form opens with the focus on its first tab stop.
    if (!form_->focusWidget()) {
      // Given before the window is shown, the focus is remembered and takes effect on activation.
      // A form that already has a focus widget keeps it.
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

// Goes through closeEvent, so OnCloseQuery is asked here too.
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
    // For a window, pos and move count the frame, while the inherited setters use setGeometry,
    // which places the area inside it.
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
    // The set replaces the previous icons as a whole, so an empty one removes them all.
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
    // Starts from the current font, so each Font property changes one attribute and keeps those
    // read before it.
    TFont font = font_;
    if (name == u"Font.Name") font.Name = value.AsString(name);
    else if (name == u"Font.Height") font.Height = value.AsInteger(name);
    else if (name == u"Font.Color") font.Color = value.AsIdent(name);
    else if (name == u"Font.Style") font.Style = value.AsSet(name);
    else if (name == u"Font.Charset") {
      // DEFAULT_CHARSET is the one name accepted, stored as 1; any other is reported as a bad
      // value.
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

// Returns the address of the event member, so the caller can assign a handler to it by name.
rtl::TNotifyEvent* TForm::EventByName(const String& name) {
  if (name == u"OnCreate") return &OnCreate;
  if (name == u"OnDestroy") return &OnDestroy;
  return TWinControl::EventByName(name);
}

// ---- TInputBlock

class TInputBlock::TFilter : public QObject {
 public:
  TFilter(QWidget* window, std::vector<QWidget*> allowed) : window_(window), allowed_(std::move(allowed)) {}

  bool eventFilter(QObject* target, QEvent* event) override {
    // Objects that are not widgets are let through; the input is judged when it reaches a widget.
    if (!IsInput(event->type()) || !target->isWidgetType()) return false;
    auto* widget = static_cast<QWidget*>(target);
    // Other windows, such as a message box opened meanwhile, keep working.
    if (widget->window() != window_) return false;
    for (QWidget* allowed : allowed_)
      if (allowed == widget || allowed->isAncestorOf(widget)) return false;
    // Returning true swallows the event before the widget sees it.
    return true;
  }

 private:
  // Painting, timer and close events are not listed, so a blocked window still redraws and can
  // still be asked to close.
  static bool IsInput(QEvent::Type type) {
    switch (type) {
      case QEvent::MouseButtonPress:
      case QEvent::MouseButtonRelease:
      case QEvent::MouseButtonDblClick:
      case QEvent::MouseMove:
      case QEvent::KeyPress:
      case QEvent::KeyRelease:
      // Shortcuts arrive as events of their own and would get past a block on key presses alone.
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
  // Held as plain pointers and used for each input event in the window, so the allowed controls
  // must outlive the block.
  std::vector<QWidget*> allowed_;
};

TInputBlock::TInputBlock(TForm* form, std::vector<TControl*> allowed) {
  std::vector<QWidget*> widgets;
  // Null entries are skipped; an empty list blocks the whole form.
  for (TControl* control : allowed)
    if (control) widgets.push_back(control->Widget());
  filter_ = std::make_unique<TFilter>(form->Widget(), std::move(widgets));
  // Installed on the application because a filter on the window would miss events sent directly to
  // its child widgets. Blocks may overlap: input passes only if every installed filter lets it
  // through.
  if (QCoreApplication* app = QCoreApplication::instance()) app->installEventFilter(filter_.get());
}

TInputBlock::~TInputBlock() {
  if (QCoreApplication* app = QCoreApplication::instance()) app->removeEventFilter(filter_.get());
}

}  // namespace vcl
