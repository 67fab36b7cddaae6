// The main window as the program starts it: its table, its idle state, its handlers.
#include <gtest/gtest.h>
#include <unistd.h>

#include <QAccessible>
#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QGlyphRun>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRegularExpression>
#include <QScreen>
#include <QTemporaryDir>
#include <QTextLayout>
#include <QTimer>

#include "app/zorvane_Src.h"
#include "platform/vcl/qt_text.h"
#include "platform/vcl/themes.h"
#include "tests/app/program_window_test.h"
#include "tests/vcl/testing.h"

namespace {

using vcl::Application;
using vcl_testing::TMessageBoxSeen;

// One row of the window's control table.
struct Row {
  const char* name;
  int left, top, width, height;
  const char16_t* caption;  // caption or initial text as the form description has it; null for none
  const char16_t* english;  // the caption on a desktop that is not Chinese
  int tabOrder;             // -1: not a tab stop of its own (labels)
};

const Row kTable[] = {
    {"Label1", 8, 10, 88, 13, u"选择USB驱动器", u"USB drive:", -1},
    {"Label2", 8, 52, 55, 13, u"系统文件:", u"Image file:", -1},
    {"Label3", 102, 33, 3, 13, u"", u"", -1},
    {"ComboBox1", 102, 8, 337, 21, u"", u"", 0},
    {"Memo1", 8, 182, 431, 99, nullptr, nullptr, 1},
    {"Edit1", 8, 71, 350, 21, u"", u"", 2},
    {"Button1", 364, 67, 75, 25, u"选择ISO文件", u"Choose ISO", 3},
    {"CheckBox1", 180, 98, 97, 17, u"格式化驱动器", u"Format drive", 4},
    {"Button2", 283, 98, 75, 25, u"创建", u"Create", 5},
    {"Button3", 364, 98, 75, 25, u"退出", u"Exit", 6},
    {"ProgressBar1", 8, 131, 433, 17, nullptr, nullptr, 7},
    {"Label4", 8, 152, 433, 26, u"", u"", -1},
    {"Button4", 8, 98, 97, 25, u"修复USB启动", u"Repair boot", 8},
};

// These tests run on a desktop that is not Chinese: the captions show in English.
const char16_t* Shown(const Row& row) { return row.english; }

// The line of a hundred dashes that the memo holds as its third line at start.
const String kRule(100, u'-');

// The start-up sequence of the program, up to its message loop.
class WindowTest : public ztest::ProgramWindowTest {
 protected:
  // The visible text sits in Caption or in Text depending on the control's type, so the casts find
  // the type first. A memo or a progress bar falls through to an empty string, which is not
  // compared, because those rows have a null caption.
  static String CaptionOf(vcl::TControl* c) {
    if (auto* x = dynamic_cast<vcl::TLabel*>(c)) return x->Caption();
    if (auto* x = dynamic_cast<vcl::TButton*>(c)) return x->Caption();
    if (auto* x = dynamic_cast<vcl::TCheckBox*>(c)) return x->Caption();
    if (auto* x = dynamic_cast<vcl::TEdit*>(c)) return x->Text();
    if (auto* x = dynamic_cast<vcl::TComboBox*>(c)) return x->Text();
    return String();
  }
};

TEST_F(WindowTest, TheWindowHasItsTitleSizeBorderAndPlace) {
  QWidget* window = Form1->Widget();
  EXPECT_EQ(Form1->Caption(), u"Zorvane Installer Maker");
  EXPECT_EQ(window->windowTitle(), QStringLiteral("Zorvane Installer Maker"));
  EXPECT_EQ(Form1->ClientWidth(), 450);
  EXPECT_EQ(Form1->ClientHeight(), 288);
  // Not resizable: the least and the most size are the size.
  EXPECT_EQ(window->minimumSize(), QSize(450, 288));
  EXPECT_EQ(window->maximumSize(), QSize(450, 288));
  const Qt::WindowFlags flags = window->windowFlags();
  EXPECT_FALSE(flags & Qt::WindowMaximizeButtonHint);
  EXPECT_TRUE(flags & Qt::WindowMinimizeButtonHint);
  EXPECT_TRUE(flags & Qt::WindowSystemMenuHint);
  EXPECT_TRUE(flags & Qt::WindowCloseButtonHint);
  // Centred on the screen, not at the designed place 320, 198.
  const QRect screen = QGuiApplication::primaryScreen()->availableGeometry();
  const QPoint centre = window->frameGeometry().center();
  EXPECT_LE(std::abs(centre.x() - screen.center().x()), 1);
  EXPECT_LE(std::abs(centre.y() - screen.center().y()), 1);
  EXPECT_EQ(Form1->BorderStyle(), vcl::bsSingle);
  EXPECT_EQ(Form1->Position(), vcl::poScreenCenter);
  EXPECT_EQ(Form1->Font().Name, u"Tahoma");
  EXPECT_EQ(Form1->Font().Height, -11);
  EXPECT_EQ(Form1->Color(), u"clBtnFace");
}

// At 96 pixels per inch one pixel of the layout is one pixel of the screen. Under any other
// scaling the layout keeps its sizes in the toolkit's device-independent pixels (the run of these
// tests with QT_SCALE_FACTOR and QT_FONT_DPI set shows it).
TEST_F(WindowTest, LaidOutAt96PixelsPerInch) {
  // Both values come from the environment, so this test passes only in an unscaled run:
  // QT_SCALE_FACTOR=2 makes the ratio 2.0.
  EXPECT_EQ(Form1->Widget()->devicePixelRatioF(), 1.0);
  EXPECT_EQ(Form1->Widget()->logicalDpiX(), 96);
}

TEST_F(WindowTest, EveryControlSitsWhereTheTableSaysWithItsCaption) {
  for (const Row& row : kTable) {
    SCOPED_TRACE(row.name);
    vcl::TControl* c = Control(row.name);
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(c->Parent(), Form1);
    EXPECT_EQ(c->Left(), row.left);
    EXPECT_EQ(c->Top(), row.top);
    if (auto* label = dynamic_cast<vcl::TLabel*>(c); label && label->AutoSize()) {
      // A label takes the size of its caption in the window's font.
      EXPECT_EQ(c->Widget()->size(), c->Widget()->sizeHint());
    } else {
      EXPECT_EQ(c->Width(), row.width);
      EXPECT_EQ(c->Height(), row.height);
    }
    if (row.caption) {
      EXPECT_EQ(CaptionOf(c), Shown(row));
    }
    if (auto* win = dynamic_cast<vcl::TWinControl*>(c)) {
      EXPECT_EQ(win->TabOrder(), row.tabOrder);
    }
    // Every control uses the window's font.
    EXPECT_EQ(c->Widget()->font().pixelSize(), 11);
    EXPECT_EQ(c->Widget()->font().families().value(0), QStringLiteral("Tahoma"));
  }
  EXPECT_NE(Form1->OpenDialog1, nullptr);
  EXPECT_EQ(Form1->OpenDialog1->Owner(), Form1);
}

// The form description holds the values of the table, the labels' designed sizes included.
TEST_F(WindowTest, TheFormDescriptionHoldsTheTable) {
  const QString description = QString::fromUtf16(TForm1Description);
  for (const Row& row : kTable) {
    SCOPED_TRACE(row.name);
    const QRegularExpression block(QStringLiteral("object %1: T\\w+\\n(.*?)\\n  end").arg(QLatin1String(row.name)),
                                   QRegularExpression::DotMatchesEverythingOption);
    const QRegularExpressionMatch m = block.match(description);
    ASSERT_TRUE(m.hasMatch());
    const QString body = m.captured(1);
    auto value = [&](const char* property) {
      const QRegularExpression line(QStringLiteral("\\n    %1 = (.*)").arg(QLatin1String(property)));
      return line.match(QStringLiteral("\n") + body).captured(1);
    };
    EXPECT_EQ(value("Left").toInt(), row.left);
    EXPECT_EQ(value("Top").toInt(), row.top);
    EXPECT_EQ(value("Width").toInt(), row.width);
    EXPECT_EQ(value("Height").toInt(), row.height);
    if (row.caption && *row.caption) {
      EXPECT_EQ(value("Caption"), QStringLiteral("'") + vcl::ToQ(row.caption) + QStringLiteral("'"));
    }
    if (std::string(row.name) == "Label4") {
      // The status is two lines of the window's width, whatever it says.
      EXPECT_EQ(value("AutoSize"), QStringLiteral("False"));
      EXPECT_EQ(value("WordWrap"), QStringLiteral("True"));
    }
    if (row.tabOrder >= 0) {
      EXPECT_EQ(value("TabOrder").toInt(), row.tabOrder);
    }
  }
}

TEST_F(WindowTest, NoControlOverlapsAnother) {
  // Each unordered pair is tried once: 11 rows give 55 pairs. The rectangles are comparable
  // because all the controls share the form as parent, and they are the live ones, so a label that
  // outgrows its designed width is caught.
  for (size_t i = 0; i < std::size(kTable); ++i)
    for (size_t j = i + 1; j < std::size(kTable); ++j) {
      const QRect a = Control(kTable[i].name)->Widget()->geometry();
      const QRect b = Control(kTable[j].name)->Widget()->geometry();
      EXPECT_FALSE(a.intersects(b)) << kTable[i].name << " and " << kTable[j].name;
    }
}

TEST_F(WindowTest, ItStartsIdle) {
  ASSERT_EQ(Form1->Memo1->Lines()->Count(), 3);
  EXPECT_EQ(Form1->Memo1->Lines()->Get(0), u"");
  EXPECT_EQ(Form1->Memo1->Lines()->Get(1), u"");
  EXPECT_EQ(Form1->Memo1->Lines()->Get(2), kRule);
  EXPECT_EQ(Form1->Label2->Caption(), u"Image file:");
  EXPECT_EQ(Form1->Label3->Caption(), u"");
  EXPECT_EQ(Form1->Label4->Caption(), u"");
  EXPECT_EQ(Form1->ComboBox1->ItemIndex(), -1);
  EXPECT_EQ(Form1->ComboBox1->Text(), u"");
  EXPECT_EQ(Form1->ComboBox1->Style(), vcl::csDropDownList);
  EXPECT_EQ(Form1->Edit1->Text(), u"");
  EXPECT_FALSE(Form1->CheckBox1->Checked());
  EXPECT_EQ(Form1->ProgressBar1->Position(), 0);
  EXPECT_EQ(Form1->ProgressBar1->Min(), 0);
  EXPECT_EQ(Form1->ProgressBar1->Max(), 100);
  EXPECT_EQ(Form1->Memo1->ScrollBars(), vcl::ssBoth);
  EXPECT_TRUE(Form1->Memo1->WordWrap());
  EXPECT_FALSE(Form1->Memo1->ReadOnly());
  EXPECT_TRUE(Form1->Button2->ElevationRequired());
  EXPECT_TRUE(Form1->Button4->ElevationRequired());
  EXPECT_FALSE(Form1->Button1->ElevationRequired());
  EXPECT_FALSE(Form1->Button3->ElevationRequired());
  EXPECT_EQ(Form1->Button4->Hint(), u"Re applies USB boot entry ");
  EXPECT_TRUE(Form1->Button4->ShowHint());
  EXPECT_FALSE(Form1->Button4->ParentShowHint());
  EXPECT_EQ(Form1->Button4->Widget()->toolTip(), QStringLiteral("Re applies USB boot entry "));
  EXPECT_TRUE(Form1->Button2->Widget()->toolTip().isEmpty());
  // No button is the window's default or cancel button.
  for (vcl::TButton* b : {Form1->Button1, Form1->Button2, Form1->Button3, Form1->Button4}) {
    auto* push = qobject_cast<QPushButton*>(b->Widget());
    EXPECT_FALSE(push->isDefault() || push->autoDefault());
  }
}

TEST_F(WindowTest, TabGoesThroughTheControlsInTheirTabOrder) {
  // Nine entries for eight steps: the starting control, then one per Tab, the last wrapping round
  // to the start. ProgressBar1 has tab order 7 but takes no focus, so the walk goes from Button3
  // (6) straight to Button4 (8).
  const std::vector<QWidget*> expected{
      Form1->ComboBox1->Widget(), Form1->Memo1->Widget(), Form1->Edit1->Widget(),  Form1->Button1->Widget(),
      Form1->CheckBox1->Widget(), Form1->Button2->Widget(), Form1->Button3->Widget(), Form1->Button4->Widget(),
      Form1->ComboBox1->Widget()};
  EXPECT_EQ(vcl_testing::TabWalk(Form1->Widget(), 8), expected);
}

TEST_F(WindowTest, TheChineseCaptionsHaveGlyphsInTheWindowsFont) {
  for (const Row& row : kTable) {
    if (!row.caption || !*row.caption) continue;
    // Glyph runs exist only after a line has been laid out, hence the three calls below. Glyph
    // index 0 is a font's "missing character" glyph. Qt may take a run from a fallback font, so
    // the message names the font that was really used.
    QTextLayout layout(vcl::ToQ(row.caption), Control(row.name)->Widget()->font());
    layout.beginLayout();
    layout.createLine();
    layout.endLayout();
    for (const QGlyphRun& run : layout.glyphRuns())
      for (quint32 glyph : run.glyphIndexes())
        EXPECT_NE(glyph, 0u) << row.name << ": a character without a glyph in " << run.rawFont().familyName().toStdString();
  }
}

TEST_F(WindowTest, ScreenReadersGetTheCaptions) {
  for (const Row& row : kTable) {
    if (!row.caption || !*row.caption) continue;
    QAccessibleInterface* a = QAccessible::queryAccessibleInterface(Control(row.name)->Widget());
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(a->text(QAccessible::Name), vcl::ToQ(Shown(row))) << row.name;
  }
}

TEST_F(WindowTest, TheWindowCarriesTheProgramIcon) {
  const QList<QSize> sizes = QApplication::windowIcon().availableSizes();
  // Each size must be present in the icon itself; a size Qt could scale to does not count.
  for (int s : {16, 32, 48, 64, 128, 256}) EXPECT_TRUE(sizes.contains(QSize(s, s))) << s;
  EXPECT_FALSE(Form1->Widget()->windowIcon().isNull());
}

class ImageChoice : public WindowTest {
 protected:
  void SetUp() override {
    WindowTest::SetUp();
    ASSERT_TRUE(home.isValid());
    // No folder is given to the dialog: it opens in the user's Downloads folder.
    ASSERT_TRUE(QDir(home.path()).mkpath(QStringLiteral("Downloads")));
    QFile image(dir.filePath(QStringLiteral("win 8.iso")));
    ASSERT_TRUE(image.open(QIODevice::WriteOnly));
  }
  QTemporaryDir home;
  // The members are built in this order: home must exist before scopedHome and dir, whose
  // initialisers read its path. They go in reverse, so scopedHome ends before the folder is
  // removed.
  vcl_testing::TScopedHome scopedHome{home.path()};
  QDir dir{home.filePath(QStringLiteral("Downloads"))};
};

TEST_F(ImageChoice, ConfirmingPutsTheFullPathIntoEdit1) {
  vcl_testing::TFileDialogSeen seen;
  // Armed before the click, because Click() does not return until the modal dialog has closed.
  vcl_testing::ConfirmFileDialog(seen, QStringLiteral("win 8.iso"));
  Form1->Button1->Click();
  EXPECT_EQ(seen.filters, (QStringList{QStringLiteral("Image Files (*.iso)"), QStringLiteral("Any file (*)")}));
  EXPECT_EQ(seen.chosenFilter, QStringLiteral("Image Files (*.iso)"));
  EXPECT_EQ(Form1->Edit1->Text(), vcl::FromQ(dir.absoluteFilePath(QStringLiteral("win 8.iso"))));
  // The VCL filter is a list of name and pattern pairs. The dialog shows "*.*" as "*", which also
  // matches names without a dot.
  EXPECT_EQ(Form1->OpenDialog1->Filter(), u"Image Files|*.iso|Any file|*.*");
}

TEST_F(ImageChoice, CancellingKeepsATypedPath) {
  Form1->Edit1->SetText(u"/media/typed/by hand.iso");
  vcl_testing::WhenModal([](QWidget* modal) { qobject_cast<QDialog*>(modal)->reject(); });
  Form1->Button1->Click();
  EXPECT_EQ(Form1->Edit1->Text(), u"/media/typed/by hand.iso");
}

TEST_F(WindowTest, AnExceptionInAHandlerShowsTheErrorBoxAndTheWindowGoesOn) {
  // The message has no full stop at its end, while the box must show one: the application's
  // exception display adds it.
  Form1->Button2->OnClick = [](rtl::TObject*) { throw rtl::Exception(u"Error loading library 7z.dll"); };
  TMessageBoxSeen seen;
  vcl_testing::AnswerMessageBox(seen);
  Form1->Button2->Click();
  ASSERT_TRUE(seen.seen);
  EXPECT_EQ(seen.text, QStringLiteral("Error loading library 7z.dll."));
  EXPECT_EQ(seen.caption, QStringLiteral("Zorvane Installer Maker"));
  EXPECT_EQ(seen.icon, QMessageBox::Critical);
  EXPECT_EQ(seen.buttons, QStringList{QStringLiteral("OK")});
  EXPECT_TRUE(Form1->Widget()->isVisible());
  EXPECT_FALSE(Application->Terminated());
  Form1->Memo1->Lines()->Add(u"still here");
  // The memo starts with three lines, so the added one gets index 3.
  EXPECT_EQ(Form1->Memo1->Lines()->Get(3), u"still here");
}

// Started without administrator rights, the program first says in a box that it cannot change any
// drive and how to start it with rights; with them it says nothing.
class StartingRights : public ztest::ProgramRightsTest {};

TEST_F(StartingRights, WithoutThemABoxSaysWhatTheProgramCannotDoAndHowToStartItWithThem) {
  ASSERT_EQ(::geteuid(), 0u);
  for (const uid_t user : {uid_t(65534), uid_t(0)}) {
    SCOPED_TRACE(user);
    QStringList texts;
    QList<int> icons;
    QTimer answer;
    QObject::connect(&answer, &QTimer::timeout, [&] {
      if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
        // The box's first paragraph, and below it the rest.
        texts << box->text() + QStringLiteral("\n\n") + box->informativeText();
        icons << box->icon();
        EXPECT_EQ(box->windowTitle(), QStringLiteral("Zorvane Installer Maker"));
        box->button(QMessageBox::Ok)->click();
      }
    });
    answer.start(5);
    ASSERT_EQ(::seteuid(user), 0);
    ztest::StartProgramWindow();
    ASSERT_EQ(::seteuid(0), 0);
    if (user == 0) {
      EXPECT_TRUE(texts.isEmpty()) << texts.join('\n').toStdString();
    } else {
      ASSERT_EQ(texts.size(), 1);
      EXPECT_EQ(icons, QList<int>{QMessageBox::Warning});
      for (const char* part : {"without administrator rights", "cannot read or change any drive",
                               "start it with administrator rights", "sudo zorvane"})
        EXPECT_TRUE(texts[0].contains(QString::fromUtf8(part))) << part << " in: " << texts[0].toStdString();
    }
    EXPECT_TRUE(Form1->Widget()->isVisible()) << "the window did not follow";
    delete Form1;
    Form1 = nullptr;
  }
}

// Ending the program: the message loop runs, and returns once the window is closed.
class Ending : public WindowTest {
 protected:
  // Does not call the parent fixture's TearDown, which would delete Form1 a second time. The
  // application is initialized again at the end, so that later tests find it as they expect.
  void TearDown() override {
    EXPECT_FALSE(Application->Initialized());  // Run freed the forms and the toolkit
    Form1 = nullptr;
    vcl_testing::WindowTest::TearDown();
    Application->Initialize();
  }
};

TEST_F(Ending, ExitButtonEndsTheProgram) {
  // Run() blocks, so the click is queued beforehand and fires once the message loop is turning.
  QTimer::singleShot(0, [] { Form1->Button3->Click(); });
  Application->Run();
  EXPECT_EQ(Application->ComponentCount(), 0);
}

TEST_F(Ending, CloseBoxEndsTheProgram) {
  // Closes the window itself, a path that does not go through any button's handler.
  QTimer::singleShot(0, [] { Form1->Widget()->close(); });
  Application->Run();
  EXPECT_EQ(Application->ComponentCount(), 0);
}

}  // namespace
