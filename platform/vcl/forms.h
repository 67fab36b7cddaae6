// Forms and the application object: start-up, the message loop, the default error box.
#pragma once

#include <exception>
#include <memory>
#include <new>

#include "platform/vcl/controls.h"
#include "platform/win/wintypes.h"

class QApplication;
class QObject;
class QSocketNotifier;
class QTimer;
namespace win {
class DeviceWatch;
class EndSignals;
}

namespace vcl {

enum TBorderStyle { bsNone, bsSingle, bsSizeable, bsDialog, bsToolWindow, bsSizeToolWin };
enum TBorderIcon { biSystemMenu = 1, biMinimize = 2, biMaximize = 4, biHelp = 8 };
using TBorderIcons = int;  // a set of TBorderIcon
enum TPosition { poDesigned, poDefault, poScreenCenter, poDesktopCenter, poMainFormCenter };

// The font of a form; every control of the form uses it.
struct TFont {
  String Name = u"Tahoma";
  int Height = -11;  // negative: the character height in pixels, at 96 pixels per inch
  int Charset = 1;   // DEFAULT_CHARSET
  String Color = u"clWindowText";
  std::vector<String> Style;  // fsBold, fsItalic, fsUnderline, fsStrikeOut
};

// A window message, as a form's message handlers receive it.
struct TMessage {
  UINT Msg = 0;
  uintptr_t WParam = 0;
  intptr_t LParam = 0;
  intptr_t Result = 0;
};

// OnCloseQuery: CanClose comes in true; a handler that sets it false keeps the form open.
using TCloseQueryEvent = std::function<void(rtl::TObject* Sender, bool& CanClose)>;

class TForm : public TWinControl {
 public:
  explicit TForm(rtl::TComponent* AOwner);
  ~TForm() override;
  // OnDestroy runs while the whole form still exists, as a form's BeforeDestruction does.
  void operator delete(TForm* form, std::destroying_delete_t);

  // Runs OnCreate; CreateForm calls it once the form is constructed and its reference set.
  // A form made with new gets the same call from whoever made it.
  void AfterConstruction();

  String Caption() const;
  void SetCaption(const String& value);
  int ClientWidth() const;
  int ClientHeight() const;
  void SetClientWidth(int value);
  void SetClientHeight(int value);
  TBorderStyle BorderStyle() const { return borderStyle_; }
  void SetBorderStyle(TBorderStyle value);
  TBorderIcons BorderIcons() const { return borderIcons_; }
  void SetBorderIcons(TBorderIcons value);
  TPosition Position() const { return position_; }
  void SetPosition(TPosition value);
  const TFont& Font() const { return font_; }
  void SetFont(const TFont& value);
  const String& Color() const { return color_; }

  void Show();
  void Hide();
  void SetVisible(bool value) override;
  // Asks OnCloseQuery first; then closing the main form ends the application's message loop,
  // and another form is hidden.
  void Close();

  // The messages the window gets beyond its controls' events (WM_DEVICECHANGE); by default none
  // is handled.
  virtual void WndProc(TMessage& Message);

  void ReadProperty(const String& name, const TPropValue& value) override;
  rtl::TNotifyEvent* EventByName(const String& name) override;

  rtl::TNotifyEvent OnCreate;
  rtl::TNotifyEvent OnDestroy;
  TCloseQueryEvent OnCloseQuery;

 protected:
  // Creates the controls of a form description and binds them and its events by name.
  void ReadForm(const char16_t* description, const TPublished& published);

 private:
  class TFormWidget;
  void ApplyBorder();
  void SetClientSize(int width, int height);
  void PlaceOnFirstShow();
  TFormWidget* form_;
  TBorderStyle borderStyle_ = bsSizeable;
  TBorderIcons borderIcons_ = biSystemMenu | biMinimize | biMaximize;
  TPosition position_ = poDesigned;
  TFont font_;
  String color_ = u"clBtnFace";
  bool created_ = false;
  bool placed_ = false;
};

class TApplication : public rtl::TComponent {
 public:
  TApplication();
  ~TApplication() override;

  // Starts the toolkit; a second call does nothing.
  void Initialize();
  bool Initialized() const;
  // The caption of the application's message boxes; the program's file name until set.
  String Title() const;
  void SetTitle(const String& value);
  // Whether controls show their hints at all.
  bool ShowHint() const { return showHint_; }
  void SetShowHint(bool value) { showHint_ = value; }

  // Makes a form owned by the application; the first one becomes the main form.
  template <class T>
  void CreateForm(T*& reference) {
    T* form = new T(this);
    reference = form;
    form->AfterConstruction();
    if (!mainForm_) {
      mainForm_ = form;
      WatchDevices();  // the drive tables in force now
    }
  }
  TForm* MainForm() const { return mainForm_; }

  // Shows the main form and handles messages until it closes; then frees the forms and the
  // toolkit, the end of the program.
  void Run();
  // Handles every pending message and returns.
  void ProcessMessages();
  // Asks the message loop to end; Run returns once the current message has been handled.
  void Terminate();
  bool Terminated() const { return terminated_; }

  // The default handling of an exception that leaves an event handler: the error box.
  void HandleException(rtl::TObject* Sender, std::exception_ptr error);
  // The error box: stop icon, OK button, the title as caption, the message with a full stop
  // added when its last character comes after '.'.
  void ShowException(const std::exception& error);
  // A modal box centred on the screen, the title as caption when the caption is empty: by
  // default an OK button and no icon; MB_YESNO asks with Yes and No (MB_DEFBUTTON2: No is the
  // default), MB_ICONQUESTION and MB_ICONWARNING show their icons. Answers IDOK, IDYES or IDNO
  // (IDNO also when a Yes/No box is closed or escaped).
  int MessageBox(const String& text, const String& caption = String(), UINT flags = MB_OK);

  // Frees the forms and the toolkit; Run ends with it. Initialize starts afresh afterwards.
  void Finalize();

  // The program is asked to end from outside (SIGTERM, SIGHUP, SIGINT), as Windows ends a session:
  // every form gets WM_ENDSESSION (a running command stops at its next stop point), the boxes
  // open close as their close box would, none opens any more, and the message loop ends once the
  // handler that runs has returned. Initialize sets this up; it runs from the message loop.
  void EndSession();
  bool EndingSession() const { return endingSession_; }

 private:
  friend class TForm;
  void FormDestroyed(TForm* form);
  void WatchDevices();
  void WatchEndSignals();
  // Hands the message to every form's WndProc, as Windows sends it to the top-level windows.
  void Broadcast(UINT msg, uintptr_t wParam);

  std::unique_ptr<QApplication> app_;
  std::unique_ptr<win::DeviceWatch> deviceWatch_;
  std::unique_ptr<win::EndSignals> endSignals_;
  QSocketNotifier* deviceNotifier_ = nullptr;  // owned by the toolkit's application object
  QTimer* deviceSettle_ = nullptr;             // the same
  QSocketNotifier* endNotifier_ = nullptr;     // the same
  bool endingSession_ = false;
  String title_;
  bool titleSet_ = false;
  bool showHint_ = true;
  bool terminated_ = false;
  TForm* mainForm_ = nullptr;
};

extern TApplication* Application;

// While it lives, the form takes no user input (mouse, keyboard, wheel, touch) except on the
// controls named; it still paints, runs its timers and answers the window manager, and other
// windows (message boxes) take input as usual. Closing the form goes through OnCloseQuery.
class TInputBlock {
 public:
  TInputBlock(TForm* form, std::vector<TControl*> allowed);
  ~TInputBlock();
  TInputBlock(const TInputBlock&) = delete;
  TInputBlock& operator=(const TInputBlock&) = delete;

 private:
  class TFilter;
  std::unique_ptr<TFilter> filter_;
};

// Runs an event handler, if bound, as the message loop does: an exception that leaves it goes
// to the application's default handling, and the loop goes on.
void DispatchEvent(const rtl::TNotifyEvent& event, rtl::TObject* Sender);

// The text the error box shows for an exception's message.
String ErrorBoxText(const String& message);

}  // namespace vcl
