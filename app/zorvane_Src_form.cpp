// The form description of TForm1: the window and its controls as the form designer keeps them.
// An event names a handler that TForm1's constructor publishes.
#include "app/zorvane_Src.h"
#include "platform/rtl/translation.h"

// Holds the main window's layout as text, which is read at run time, so a misspelt property,
// control or handler name here gets past the compiler. Object names match the control fields of
// TForm1, and the On... entries tie events to its handlers. StatusTimer and the close query are
// absent because FormCreate sets them up. The table at the end repeats the captions and the hint
// for translation. Change a text in both places, down to the trailing space in the window caption
// and the button hint, or its lookup finds no match.
const char16_t* const TForm1Description = uR"dfm(
object Form1: TForm1
  Left = 320
  Top = 198
  BorderIcons = [biSystemMenu, biMinimize]
  BorderStyle = bsSingle
  Caption = 'Zorvane启动制作工具 '
  ClientHeight = 288
  ClientWidth = 450
  Color = clBtnFace
  Font.Charset = DEFAULT_CHARSET
  Font.Color = clWindowText
  Font.Height = -11
  Font.Name = 'Tahoma'
  Font.Style = []
  Position = poScreenCenter
  OnCreate = FormCreate
  OnDestroy = FormDestroy
  object Label1: TLabel
    Left = 8
    Top = 10
    Width = 88
    Height = 13
    Caption = '选择USB驱动器'
  end
  object Label2: TLabel
    Left = 8
    Top = 52
    Width = 55
    Height = 13
    Caption = '系统文件:'
  end
  object Label3: TLabel
    Left = 102
    Top = 33
    Width = 3
    Height = 13
  end
  object ComboBox1: TComboBox
    Left = 102
    Top = 8
    Width = 337
    Height = 21
    Style = csDropDownList
    TabOrder = 0
    OnChange = ComboBox1Change
  end
  object Memo1: TMemo
    Left = 8
    Top = 182
    Width = 431
    Height = 99
    Lines.Strings = (
      ''
      ''
      '----------------------------------------------------------------------------------------------------')
    ScrollBars = ssBoth
    TabOrder = 1
  end
  object Edit1: TEdit
    Left = 8
    Top = 71
    Width = 350
    Height = 21
    TabOrder = 2
  end
  object Button1: TButton
    Left = 364
    Top = 67
    Width = 75
    Height = 25
    Caption = '选择ISO文件'
    TabOrder = 3
    OnClick = Button1Click
  end
  object CheckBox1: TCheckBox
    Left = 180
    Top = 98
    Width = 97
    Height = 17
    Caption = '格式化驱动器'
    TabOrder = 4
  end
  object Button2: TButton
    Left = 283
    Top = 98
    Width = 75
    Height = 25
    Caption = '创建'
    ElevationRequired = True
    TabOrder = 5
    OnClick = Button2Click
  end
  object Button3: TButton
    Left = 364
    Top = 98
    Width = 75
    Height = 25
    Caption = '退出'
    TabOrder = 6
    OnClick = Button3Click
  end
  object ProgressBar1: TProgressBar
    Left = 8
    Top = 131
    Width = 433
    Height = 17
    TabOrder = 7
  end
  object Label4: TLabel
    Left = 8
    Top = 152
    Width = 433
    Height = 26
    AutoSize = False
    WordWrap = True
  end
  object Button4: TButton
    Left = 8
    Top = 98
    Width = 97
    Height = 25
    Hint = 'Re applies USB boot entry '
    Caption = '修复USB启动'
    ElevationRequired = True
    ParentShowHint = False
    ShowHint = True
    TabOrder = 8
    OnClick = Button4Click
  end
  object OpenDialog1: TOpenDialog
  end
end
)dfm";

// The form's texts for the translation tools, which cannot read a form description: the form reader
// looks each one up in the context of the form's class (English on a desktop in another language).
[[maybe_unused]] static const char* const kFormTexts[] = {
    RTL_TEXT_NOOP("TForm1", "Zorvane启动制作工具 "),
    RTL_TEXT_NOOP("TForm1", "选择USB驱动器"),
    RTL_TEXT_NOOP("TForm1", "系统文件:"),
    RTL_TEXT_NOOP("TForm1", "选择ISO文件"),
    RTL_TEXT_NOOP("TForm1", "格式化驱动器"),
    RTL_TEXT_NOOP("TForm1", "创建"),
    RTL_TEXT_NOOP("TForm1", "退出"),
    RTL_TEXT_NOOP("TForm1", "修复USB启动"),
    RTL_TEXT_NOOP("TForm1", "Re applies USB boot entry "),
};
