// Forms and the application object: start-up, the message loop, the default error box.
#pragma once

#include <exception>
#include <memory>
#include <new>

#include "platform/vcl/controls.h"

class QApplication;

namespace vcl {

// The buttons and icon of a message box, and its answers, with their Windows values.
inline constexpr int MB_OK = 0x00;
inline constexpr int MB_YESNO = 0x04;
inline constexpr int MB_ICONWARNING = 0x30;
inline constexpr int IDOK = 1;
inline constexpr int IDYES = 6;
inline constexpr int IDNO = 7;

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
  // Closing the main form ends the application's message loop; another form is hidden.
  void Close();

  void ReadProperty(const String& name, const TPropValue& value) override;
  rtl::TNotifyEvent* EventByName(const String& name) override;

  rtl::TNotifyEvent OnCreate;
  rtl::TNotifyEvent OnDestroy;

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
    if (!mainForm_) mainForm_ = form;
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
  // A modal box with an OK button and no icon, centred on the screen; the title when the
  // caption is empty. With MB_YESNO it asks: Yes and No buttons, No the default and the answer
  // of Escape or the close box; MB_ICONWARNING adds the warning icon. Answers IDOK, IDYES or IDNO.
  int MessageBox(const String& text, const String& caption = String(), int flags = MB_OK);

  // Frees the forms and the toolkit; Run ends with it. Initialize starts afresh afterwards.
  void Finalize();

 private:
  friend class TForm;
  void FormDestroyed(TForm* form);

  std::unique_ptr<QApplication> app_;
  String title_;
  bool titleSet_ = false;
  bool showHint_ = true;
  bool terminated_ = false;
  TForm* mainForm_ = nullptr;
};

extern TApplication* Application;

// Runs an event handler, if bound, as the message loop does: an exception that leaves it goes
// to the application's default handling, and the loop goes on.
void DispatchEvent(const rtl::TNotifyEvent& event, rtl::TObject* Sender);

// The text the error box shows for an exception's message.
String ErrorBoxText(const String& message);

}  // namespace vcl
