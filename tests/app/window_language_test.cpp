// The window in the desktop's language, started as the program starts it under the LANG the test
// runs with (zh_CN.UTF-8 or en_US.UTF-8): every caption, a log line, a box and a question's
// buttons are Chinese on a Chinese desktop and English on any other.
#include <gtest/gtest.h>

#include <QAccessible>
#include <QMessageBox>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "app/launcher_notice.h"
#include "app/zorvane_Src.h"
#include "platform/rtl/translation.h"
#include "platform/vcl/qt_text.h"
#include "platform/vcl/themes.h"
#include "tests/app/program_window.h"
#include "tests/app/program_window_test.h"
#include "tests/vcl/testing.h"

namespace {

using vcl_testing::ChineseLocale;
using vcl_testing::HasHan;

// One control and the two texts it may carry; a run compares against just one of them, picked by
// Expected from the locale.
struct Caption {
  const char* control;
  QString chinese, english;
};

// The texts are compared character by character, so the space that ends the Chinese title of Form1
// counts.
const Caption kCaptions[] = {
    {"Form1", QStringLiteral("Zorvane启动制作工具 "), QStringLiteral("Zorvane Installer Maker")},
    {"Label1", QStringLiteral("选择USB驱动器"), QStringLiteral("USB drive:")},
    {"Label2", QStringLiteral("系统文件:"), QStringLiteral("Image file:")},
    {"Button1", QStringLiteral("选择ISO文件"), QStringLiteral("Choose ISO")},
    {"CheckBox1", QStringLiteral("格式化驱动器"), QStringLiteral("Format drive")},
    {"Button2", QStringLiteral("创建"), QStringLiteral("Create")},
    {"Button3", QStringLiteral("退出"), QStringLiteral("Exit")},
    {"Button4", QStringLiteral("修复USB启动"), QStringLiteral("Repair boot")},
};

class WindowLanguage : public ztest::ProgramWindowTest {
 protected:
  // The window itself is answered from Form1, and other names go through Control. A name that
  // Control does not find gives null, which the caption test asserts against before it uses the
  // widget.
  static QWidget* Widget(const std::string& name) {
    if (name == "Form1") return Form1->Widget();
    vcl::TControl* control = Control(name.c_str());
    return control ? control->Widget() : nullptr;
  }
  static QString Expected(const QString& chinese, const QString& english) { return ChineseLocale() ? chinese : english; }
};

TEST_F(WindowLanguage, EveryCaptionAndTheHintAsAScreenReaderReadsThem) {
  for (const Caption& c : kCaptions) {
    QWidget* widget = Widget(c.control);
    ASSERT_NE(widget, nullptr) << c.control;
    // The interface belongs to Qt's accessibility cache, so the test does not delete it.
    QAccessibleInterface* a = QAccessible::queryAccessibleInterface(widget);
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(a->text(QAccessible::Name), Expected(c.chinese, c.english)) << c.control;
  }
  EXPECT_EQ(Form1->Button4->Widget()->toolTip(),
            Expected(QStringLiteral("重新写入USB启动项"), QStringLiteral("Re applies USB boot entry ")));
}

TEST_F(WindowLanguage, AMistakesLineAndStatusAndTheBox) {
  // Create without a drive: the line in the log and in the status by the bar.
  Form1->Button2->Click();
  const QString line = Expected(QStringLiteral("请选择USB驱动器！"), QStringLiteral("Choose your USB drive!"));
  // The log already holds lines from start-up, so the test reads the last one, at index n - 1,
  // instead of relying on a fixed position.
  const int n = Form1->Memo1->Lines()->Count();
  EXPECT_EQ(vcl::ToQ(Form1->Memo1->Lines()->Get(n - 1)), line);
  QAccessibleInterface* status = QAccessible::queryAccessibleInterface(Form1->Label4->Widget());
  EXPECT_EQ(status->text(QAccessible::Name), line);
  EXPECT_TRUE(Form1->Button2->Widget()->isEnabled()) << "the buttons stay pressable";
  EXPECT_TRUE(Form1->ComboBox1->Widget()->hasFocus()) << "the mistake is mended in the drive box";

  // Repair without a drive says it in a box, its button in the same language.
  vcl_testing::TMessageBoxSeen seen;
  // The answer has to be arranged before the click: the box is modal, so Click returns only once
  // something has closed it. By then seen holds what the box showed.
  vcl_testing::AnswerMessageBox(seen);
  Form1->Button4->Click();
  ASSERT_TRUE(seen.seen);
  EXPECT_EQ(seen.text, line);
  ASSERT_EQ(seen.buttons.size(), 1);
  // In Chinese the button only has to contain a Han character, which leaves its exact wording
  // open; in English it must read exactly OK.
  if (ChineseLocale()) EXPECT_TRUE(HasHan(seen.buttons[0])) << seen.buttons[0].toStdString();
  else EXPECT_EQ(seen.buttons[0], QStringLiteral("OK"));
}

TEST_F(WindowLanguage, AQuestionsTextAndItsYesAndNo) {
  vcl_testing::TMessageBoxSeen seen;
  vcl_testing::AnswerMessageBox(seen);
  // The English sentence is also the key of the translation, looked up under TForm1. If its
  // wording changes here without the same change in the translations, the Chinese run no longer
  // gets its text.
  vcl::Application->MessageBox(
      rtl::Translated("TForm1", "The USB drive is not finished yet. Stop now? It will be incomplete and must be made again."),
      String(), MB_YESNO | MB_ICONQUESTION | MB_DEFBUTTON2);
  ASSERT_TRUE(seen.seen);
  EXPECT_EQ(seen.text, Expected(QStringLiteral("USB驱动器尚未完成。现在停止吗？它将不完整，必须重新制作。"),
                                QStringLiteral("The USB drive is not finished yet. Stop now? It will be incomplete "
                                               "and must be made again.")));
  ASSERT_EQ(seen.buttons.size(), 2);
  // Joining the labels lets both be searched for without depending on the order in which the box
  // lists its buttons.
  const QString buttons = seen.buttons.join(u'|');
  if (ChineseLocale()) {
    EXPECT_TRUE(buttons.contains(QStringLiteral("是")) && buttons.contains(QStringLiteral("否"))) << buttons.toStdString();
  } else {
    EXPECT_FALSE(HasHan(buttons)) << buttons.toStdString();
    EXPECT_TRUE(buttons.contains(QStringLiteral("Yes")) && buttons.contains(QStringLiteral("No"))) << buttons.toStdString();
  }
}

// The boxes a start without rights shows: the program's own at FormCreate, and the launcher's
// (zorvane --notice KEY) when polkit cannot ask. Each box's first paragraph and what stands below it.
class StartingBoxes : public ztest::ProgramRightsTest {
 protected:
  // Puts both parts of a box into one string, so that a single comparison also checks where the
  // text is split. A box with text "a" and no details gives "a|", with the bar still there.
  static QString Shown(const vcl_testing::TMessageBoxSeen& seen) { return seen.text + u'|' + seen.details; }
};

TEST_F(StartingBoxes, TheBoxOfAStartWithoutRights) {
  // Changing the effective user needs root, so the test stops here when it is run as anyone else.
  ASSERT_EQ(::geteuid(), 0u);
  vcl_testing::TMessageBoxSeen seen;
  vcl_testing::AnswerMessageBox(seen);
  // Only the effective user changes. The real user stays root, which is what allows the switch
  // back after the window has started.
  ASSERT_EQ(::seteuid(65534), 0);
  ztest::StartProgramWindow();
  // Rights come back before the box is examined, because a failing ASSERT leaves the test at once
  // and would otherwise let the teardown and later tests run without them.
  ASSERT_EQ(::seteuid(0), 0);
  ASSERT_TRUE(seen.seen);
  EXPECT_EQ(seen.icon, QMessageBox::Warning);
  EXPECT_EQ(Shown(seen),
            ChineseLocale()
                ? QStringLiteral("Zorvane启动制作工具正在没有管理员权限的情况下运行，因此无法读取或更改任何驱动器，"
                                 "也无法制作USB驱动器。|要制作USB驱动器，请以管理员权限启动它：以可以管理这台计算机的"
                                 "用户身份从菜单启动，或在终端中运行：sudo zorvane")
                : QStringLiteral("Zorvane Installer Maker is running without administrator rights, so it cannot read "
                                 "or change any drive and cannot make a USB drive.|To make one, start it with "
                                 "administrator rights: from the menu as a user who may administer this computer, or "
                                 "in a terminal with: sudo zorvane"));
  ASSERT_EQ(seen.buttons.size(), 1);
  if (ChineseLocale()) EXPECT_TRUE(HasHan(seen.buttons[0])) << seen.buttons[0].toStdString();
  else EXPECT_EQ(seen.buttons[0], QStringLiteral("OK"));
}

// The key handed to ShowLauncherNotice, with the text expected in either language as Shown joins
// it: first paragraph, bar, details.
struct NoticeCase {
  const char* key;
  QString chinese, english;
};

TEST_F(StartingBoxes, TheLaunchersBoxForEachCase) {
  // No program window is started in this test, so the toolkit and the title that the boxes carry
  // are set up here.
  vcl::Application->Initialize();
  vcl::Application->SetTitle(u"Zorvane Installer Maker");
  const QString chineseHead = QStringLiteral("Zorvane启动制作工具需要管理员权限才能制作USB驱动器，但无法请求该权限：");
  const QString englishHead =
      QStringLiteral("Zorvane Installer Maker needs administrator rights to make a USB drive, and cannot ask for them: ");
  const QString chineseSudo = QStringLiteral("请在终端中这样启动它：sudo zorvane");
  const QString englishSudo = QStringLiteral("Start it in a terminal with: sudo zorvane");
  // The cases share their opening sentence and, mostly, the closing sudo line. The Chinese
  // no-agent text spells out its ending because it is worded differently there, as an alternative
  // to logging in to another desktop.
  const NoticeCase cases[] = {
      {"no-pkexec",
       chineseHead + QStringLiteral("负责请求权限的pkexec（polkit的组件）未安装在这台计算机上（其软件包为pkexec）。|") + chineseSudo,
       englishHead + QStringLiteral("polkit's pkexec, which asks, is not installed on this computer (its package is "
                                    "pkexec).|") + englishSudo},
      {"no-polkit",
       chineseHead + QStringLiteral("负责请求权限的系统服务polkit未在这台计算机上运行（其软件包为polkitd）。|") + chineseSudo,
       englishHead + QStringLiteral("polkit, the system service that asks, is not running on this computer (its "
                                    "package is polkitd).|") + englishSudo},
      {"no-agent",
       chineseHead + QStringLiteral("此桌面会话中没有运行polkit身份验证代理，而询问密码的正是该代理。|请登录运行身份验证"
                                    "代理的桌面（GNOME、KDE Plasma、Xfce等大多数桌面都会运行）。也可以在终端中这样启动它：sudo zorvane"),
       englishHead + QStringLiteral("no polkit authentication agent is running in this desktop session, and the agent "
                                    "is what asks for the password.|Log in to a desktop that runs one (GNOME, KDE "
                                    "Plasma, Xfce and most others do). ") + englishSudo},
  };
  for (const NoticeCase& c : cases) {
    SCOPED_TRACE(c.key);
    // A fresh record for every key, so that a box seen in an earlier round cannot satisfy the
    // checks of this one.
    vcl_testing::TMessageBoxSeen seen;
    vcl_testing::AnswerMessageBox(seen);
    ShowLauncherNotice(rtl::FromUtf8(c.key));
    ASSERT_TRUE(seen.seen);
    EXPECT_EQ(seen.icon, QMessageBox::Warning);
    // The title is expected in English under both locales, exactly as SetTitle received it.
    EXPECT_EQ(seen.caption, QStringLiteral("Zorvane Installer Maker"));
    EXPECT_EQ(Shown(seen), ChineseLocale() ? c.chinese : c.english);
  }
  // Any other argument is shown as it stands, in either language.
  vcl_testing::TMessageBoxSeen seen;
  vcl_testing::AnswerMessageBox(seen);
  ShowLauncherNotice(u"no-such-case");
  // The bar at the end means that the details are empty: an unknown key gets neither the opening
  // sentence nor the sudo advice.
  EXPECT_EQ(Shown(seen), QStringLiteral("no-such-case|"));
}

}  // namespace
