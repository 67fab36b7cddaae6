// What the program file and its installation carry: icon, version, desktop entry, polkit action,
// the launcher that gives "highest available" its meaning here.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImageReader>
#include <QProcess>
#include <QSet>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QXmlStreamReader>

#include "resources/version.h"
#include "tests/vcl/testing.h"

namespace {

// The directory with the installed texts (desktop entry, polkit policy, launcher), set by the
// build. The macro has to expand to a string literal, as QStringLiteral takes nothing else.
const QString kResources = QStringLiteral(ZORVANE_RESOURCES_BIN_DIR);
const QString kProgram = QStringLiteral(ZORVANE_PROGRAM_DIR "/zorvane");

// A file that cannot be opened gives a null string rather than a failed test, so a missing
// resource shows up in the caller's own checks. The text is decoded as UTF-8, which the Chinese
// strings below depend on.
QString ReadText(const QString& path) {
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly)) return QString();
  return QString::fromUtf8(file.readAll());
}

// The resource path has no suffix, so the "ico" format is told from the content. Each turn of the
// loop reads one image of the icon and then moves to the next.
TEST(ProgramIcon, SixSizesAt32BitsPerPixel) {
  QImageReader reader(QStringLiteral(":/ICON/MAINICON"));
  ASSERT_TRUE(reader.canRead()) << reader.errorString().toStdString();
  EXPECT_EQ(reader.format(), QByteArray("ico"));
  QSet<int> sizes;
  int images = 0;
  QImage image;
  while (reader.read(&image)) {
    ++images;
    EXPECT_EQ(image.width(), image.height());
    // A depth of 32 alone does not prove transparency, since a format with an unused fourth byte
    // has it too. Hence both checks.
    EXPECT_TRUE(image.hasAlphaChannel());
    EXPECT_EQ(image.depth(), 32);
    sizes.insert(image.width());
    // Drawn, not empty: the corners are clear and the middle is not.
    EXPECT_EQ(qAlpha(image.pixel(0, 0)), 0);
    EXPECT_EQ(qAlpha(image.pixel(image.width() / 2, image.height() / 2)), 255);
    // No further image ends the loop here, before another read is tried.
    if (!reader.jumpToNextImage()) break;
  }
  // The count and the set work together: the set drops duplicates, so a second 16-pixel image
  // would leave the set at six sizes but raise the count to 7.
  EXPECT_EQ(images, 6);
  EXPECT_EQ(sizes, (QSet<int>{16, 32, 48, 64, 128, 256}));
}

TEST(VersionResource, TheProgramFileCarriesVersionAndDescription) {
  QTemporaryDir dir;
  const QString dumped = dir.filePath(QStringLiteral("version"));
  QProcess objcopy;
  // The section is dumped to a file of its own. The last argument gives objcopy a separate output,
  // because without one it rewrites its input, here the program under test.
  objcopy.start(QStringLiteral("objcopy"), {QStringLiteral("--dump-section"),
                                            QStringLiteral(".zorvane.version=") + dumped, kProgram,
                                            dir.filePath(QStringLiteral("copy"))});
  ASSERT_TRUE(objcopy.waitForFinished());
  ASSERT_EQ(objcopy.exitCode(), 0) << objcopy.readAllStandardError().toStdString();
  const QString text = ReadText(dumped);
  EXPECT_TRUE(text.contains(QStringLiteral("FileVersion=1.0.0.0\n")));
  EXPECT_TRUE(text.contains(QStringLiteral("ProductVersion=1.0.0.0\n")));
  EXPECT_TRUE(text.contains(QStringLiteral("FileDescription=Zorvane启动\n")));
  EXPECT_TRUE(text.contains(QStringLiteral("Translation=0409 1252\n")));
  // The header's constants are held to the same values as the section, so a version change has to
  // reach both, and this test as well.
  EXPECT_STREQ(zorvane::kFileVersion, "1.0.0.0");
  EXPECT_EQ(std::u16string(zorvane::kFileDescription), u"Zorvane启动");
}

TEST(DesktopEntry, StartsTheProgramThroughTheLauncher) {
  const QStringList lines = ReadText(kResources + QStringLiteral("/zorvane.desktop")).split(u'\n');
  ASSERT_FALSE(lines.isEmpty());
  EXPECT_EQ(lines.value(0), QStringLiteral("[Desktop Entry]"));
  // Compares whole lines. A search for a part would find "Name=Zorvane Installer Maker" inside a
  // longer key such as GenericName too.
  auto has = [&](const QString& line) { return lines.contains(line); };
  EXPECT_TRUE(has(QStringLiteral("Type=Application")));
  EXPECT_TRUE(has(QStringLiteral("Name=Zorvane Installer Maker")));
  // English, each with its Chinese translation: what menus show under the name and as its tip.
  EXPECT_TRUE(has(QStringLiteral("GenericName=Windows installation media maker")));
  EXPECT_TRUE(has(QStringLiteral("GenericName[zh_CN]=Windows安装介质制作工具")));
  EXPECT_TRUE(has(QStringLiteral("Comment=Make a USB drive into bootable Windows installation media")));
  EXPECT_TRUE(has(QStringLiteral("Comment[zh_CN]=将U盘制作成可启动的Windows安装介质")));
  // The class of the program's windows (tests/app/window_class_test.sh reads it from a real one).
  EXPECT_TRUE(has(QStringLiteral("StartupWMClass=org.zorvane.installer-maker")));
  EXPECT_TRUE(has(QStringLiteral("Icon=zorvane")));
  // One main category, so that menus list it once.
  EXPECT_TRUE(has(QStringLiteral("Categories=System;")));
  EXPECT_TRUE(has(QStringLiteral("X-Zorvane-FileVersion=1.0.0.0")));
  // The anchor keeps out keys that merely end in Exec, such as TryExec. With no such line value(0)
  // is an empty string, and the next check fails instead of reading past the list.
  const QString exec = lines.filter(QRegularExpression(QStringLiteral("^Exec="))).value(0);
  // Only the end is compared, so any installation prefix will do.
  EXPECT_TRUE(exec.endsWith(QStringLiteral("/bin/zorvane"))) << exec.toStdString();
}

// Walks the policy once, keeping the action's id, the two pkexec annotations and the text of each
// allow_ element under its element name. A repeated element would replace the earlier value.
TEST(PolkitAction, AnAdministratorConsentsOnceForAWhile) {
  QXmlStreamReader xml(ReadText(kResources + QStringLiteral("/org.zorvane.installer-maker.policy")));
  QString action, path, gui;
  QMap<QString, QString> defaults;
  QString element;
  while (!xml.atEnd()) {
    xml.readNext();
    if (xml.isStartElement()) {
      element = xml.name().toString();
      if (element == QStringLiteral("action")) action = xml.attributes().value(QStringLiteral("id")).toString();
      if (element == QStringLiteral("annotate")) {
        // The key has to be taken before readElementText, which moves the reader on to the closing
        // tag, where the attributes are gone.
        const QString key = xml.attributes().value(QStringLiteral("key")).toString();
        const QString value = xml.readElementText();
        if (key == QStringLiteral("org.freedesktop.policykit.exec.path")) path = value;
        if (key == QStringLiteral("org.freedesktop.policykit.exec.allow_gui")) gui = value;
      } else if (element.startsWith(QStringLiteral("allow_"))) {
        defaults[element] = xml.readElementText();
      }
    }
  }
  // atEnd is also true after a parse error, so a malformed policy leaves the loop early. This
  // check reports that before the half-filled values are compared.
  ASSERT_FALSE(xml.hasError()) << xml.errorString().toStdString();
  EXPECT_EQ(action, QStringLiteral("org.zorvane.installer-maker"));
  // auth_admin_keep asks for an administrator's authentication and remembers it for a short time.
  // The two "no" values below refuse sessions that are not active and local, without asking.
  EXPECT_EQ(defaults.value(QStringLiteral("allow_active")), QStringLiteral("auth_admin_keep"));
  EXPECT_EQ(defaults.value(QStringLiteral("allow_any")), QStringLiteral("no"));
  EXPECT_EQ(defaults.value(QStringLiteral("allow_inactive")), QStringLiteral("no"));
  EXPECT_TRUE(path.endsWith(QStringLiteral("/zorvane/zorvane"))) << path.toStdString();
  // With this annotation pkexec leaves DISPLAY and XAUTHORITY in the program's environment,
  // without which its window could not reach the display.
  EXPECT_EQ(gui, QStringLiteral("true"));
}

// The launcher, installed beside a stand-in program (bin/zorvane and lib/zorvane/zorvane), run
// against stand-ins for id, pkexec and pkaction, which say how they ran. Only the tools the
// launcher needs are on its PATH, so that a missing pkexec can be missing.
struct LaunchCase {
  // Also becomes the last part of the test's name, so it must be unique in the table and hold only
  // letters, digits and underscores.
  const char* name;
  const char* uid;
  const char* groups;
  const char* display;      // nullptr: no display at all
  bool pkexecInstalled;
  bool actionKnown;         // polkit knows our action for this program
  int pkexecStatus;         // what pkexec ends with, as after a refused consent
  const char* argument;     // nullptr: none
  const char* started;      // stdout; %1 is the program's path
  int status;
  const char* says;         // a part of stderr; "" when it must say nothing
};
// GoogleTest finds this by its name and prints the case's name where it would otherwise dump the
// struct's bytes.
void PrintTo(const LaunchCase& c, std::ostream* os) { *os << c.name; }

class Launcher : public ::testing::TestWithParam<LaunchCase> {};

TEST_P(Launcher, StartsTheProgramWithTheHighestRightsAvailable) {
  const LaunchCase& c = GetParam();
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  // Writes an executable shell script below the temporary directory, making its folder first. The
  // interpreter is an absolute path, so the scripts run although PATH holds nothing but the tools
  // directory.
  auto script = [&](const QString& name, const QString& body) {
    QDir().mkpath(QFileInfo(dir.filePath(name)).path());
    QFile f(dir.filePath(name));
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(("#!/bin/sh\n" + body + "\n").toUtf8());
    f.close();
    f.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
  };
  const QString program = dir.filePath(QStringLiteral("lib/zorvane/zorvane"));
  // Echoes its arguments, so the launcher's stdout tells both that the program was started and
  // with what.
  script(QStringLiteral("lib/zorvane/zorvane"), QStringLiteral(R"(echo "program $*")"));
  script(QStringLiteral("tools/id"), QStringLiteral(R"(case "$1" in -u) echo "$FAKE_UID";; -Gn) echo "$FAKE_GROUPS";; esac)"));
  if (c.pkexecInstalled)
    script(QStringLiteral("tools/pkexec"), QStringLiteral(R"(echo "pkexec $*"; exit "$FAKE_PKEXEC_STATUS")"));
  // Answers in the form of pkaction's verbose listing, with this test's program as the annotated
  // path. For an unknown action it complains on stderr, and AdminWithoutTheAction expects an empty
  // stderr, so the launcher has to keep that complaint to itself.
  script(QStringLiteral("tools/pkaction"),
         c.actionKnown ? QStringLiteral("[ \"$2\" = org.zorvane.installer-maker ] || exit 1\n"
                                        "echo 'org.zorvane.installer-maker:'\n"
                                        "echo '  implicit active:   auth_admin_keep'\n"
                                        "echo '  annotation:        org.freedesktop.policykit.exec.path -> ") +
                             program + QStringLiteral("'\n"
                                        "echo '  annotation:        org.freedesktop.policykit.exec.allow_gui -> true'")
                       : QStringLiteral("echo \"No action with action id $2\" >&2; exit 1"));
  // The real tools, looked up on the test's own PATH and linked in. A launcher that comes to use
  // another tool needs it added here.
  for (const char* tool : {"readlink", "dirname", "awk", "env", "mktemp", "tee", "grep", "rm"})
    ASSERT_TRUE(QFile::link(QStandardPaths::findExecutable(QString::fromUtf8(tool)),
                            dir.filePath(QStringLiteral("tools/") + QString::fromUtf8(tool))));
  const QString launcher = ReadText(kResources + QStringLiteral("/zorvane-launch"));
  ASSERT_FALSE(launcher.isEmpty());
  script(QStringLiteral("bin/zorvane"), launcher);

  QProcess run;
  // Starts out empty, so neither the DISPLAY nor the PATH of whoever runs the tests reaches the
  // launcher.
  QProcessEnvironment env;
  env.insert(QStringLiteral("PATH"), dir.filePath(QStringLiteral("tools")));
  env.insert(QStringLiteral("HOME"), dir.path());
  env.insert(QStringLiteral("XAUTHORITY"), QStringLiteral("/run/user/1000/xauth"));
  // Without a display the variable is left unset, not set to an empty text.
  if (c.display) env.insert(QStringLiteral("DISPLAY"), QString::fromUtf8(c.display));
  env.insert(QStringLiteral("FAKE_UID"), QString::fromUtf8(c.uid));
  env.insert(QStringLiteral("FAKE_GROUPS"), QString::fromUtf8(c.groups));
  env.insert(QStringLiteral("FAKE_PKEXEC_STATUS"), QString::number(c.pkexecStatus));
  run.setProcessEnvironment(env);
  QStringList arguments{dir.filePath(QStringLiteral("bin/zorvane"))};
  if (c.argument) arguments << QString::fromUtf8(c.argument);
  run.start(QStringLiteral("/bin/sh"), arguments);
  ASSERT_TRUE(run.waitForFinished());
  const QString says = QString::fromUtf8(run.readAllStandardError());
  // A "..." at its end: the start of what was started.
  const QString started = QString::fromUtf8(run.readAllStandardOutput()).trimmed();
  // The temporary directory differs on every run, so the table writes %1 for the program's path
  // and it is filled in here.
  QString expected = QString::fromUtf8(c.started).replace(QStringLiteral("%1"), program);
  if (expected.endsWith(QStringLiteral("...")))
    EXPECT_TRUE(started.startsWith(expected.chopped(3))) << started.toStdString();
  else
    EXPECT_EQ(started, expected);
  EXPECT_EQ(run.exitCode(), c.status) << says.toStdString();
  if (*c.says == 0) {
    EXPECT_TRUE(says.isEmpty()) << says.toStdString();
  } else {
    EXPECT_TRUE(says.contains(QString::fromUtf8(c.says))) << says.toStdString();
    // Exactly one newline: the message is a single line and is properly ended.
    EXPECT_EQ(says.count(u'\n'), 1) << "one line: " << says.toStdString();
  }
}

constexpr char kNoRights[] = "running without administrator rights: it formats USB drives and writes their boot records";
INSTANTIATE_TEST_SUITE_P(
    Users, Launcher,
    ::testing::Values(
        LaunchCase{"Root", "0", "root", ":5", true, true, 0, nullptr, "program", 0, ""},
        LaunchCase{"SudoMember", "1000", "alice sudo plugdev", ":5", true, true, 0, nullptr, "pkexec %1", 0, ""},
        LaunchCase{"WheelMember", "1000", "bob wheel", ":5", true, true, 0, nullptr, "pkexec %1", 0, ""},
        // Installed where polkit does not read actions: the display is handed on explicitly.
        LaunchCase{"AdminWithoutTheAction", "1000", "alice sudo", ":5", true, false, 0, nullptr,
                   "pkexec env DISPLAY=:5 XAUTHORITY=/run/user/1000/xauth %1", 0, ""},
        LaunchCase{"AdminRefusesConsent", "1000", "alice sudo", ":5", true, true, 126, nullptr, "pkexec %1", 126,
                   "not started: administrator rights were not granted"},
        // Nothing can ask for the rights: the program only shows a box that says so.
        LaunchCase{"AdminWithoutPkexec", "1000", "alice sudo", ":5", false, false, 0, nullptr,
                   "program --notice no-pkexec",
                   1, "pkexec is not installed"},
        LaunchCase{"StandardUser", "1001", "carol plugdev users", ":5", true, true, 0, nullptr, "program", 0, kNoRights},
        // Without a display the program says so itself; no consent is asked for nothing.
        LaunchCase{"NoDisplay", "1000", "alice sudo", nullptr, true, true, 0, nullptr, "program", 0, ""},
        LaunchCase{"Version", "1000", "alice sudo", ":5", true, true, 0, "--version",
                   "Zorvane Installer Maker 1.0.0.0\nprogram: %1", 0, ""},
        LaunchCase{"UnknownOption", "1000", "alice sudo", ":5", true, true, 0, "--frobnicate", "", 2,
                   "unknown option '--frobnicate'"}),
    [](const auto& info) { return std::string(info.param.name); });

// The table's cases run as Users/Launcher, so this plain test can share the name without sharing
// the fixture. Only bin/zorvane is created; the path in the message shows that the launcher looks
// for the program relative to its own place.
TEST(Launcher, SaysSoWhenTheProgramIsMissing) {
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  QDir().mkpath(dir.filePath(QStringLiteral("bin")));
  QFile f(dir.filePath(QStringLiteral("bin/zorvane")));
  ASSERT_TRUE(f.open(QIODevice::WriteOnly));
  f.write(ReadText(kResources + QStringLiteral("/zorvane-launch")).toUtf8());
  f.close();
  QProcess run;
  // Even --version, which starts nothing, has to fail when the program is gone, and must print no
  // version on stdout.
  run.start(QStringLiteral("/bin/sh"), {f.fileName(), QStringLiteral("--version")});
  ASSERT_TRUE(run.waitForFinished());
  EXPECT_EQ(run.exitCode(), 1);
  EXPECT_TRUE(run.readAllStandardOutput().isEmpty());
  EXPECT_EQ(QString::fromUtf8(run.readAllStandardError()),
            QStringLiteral("zorvane: cannot start: the program ") + dir.filePath(QStringLiteral("lib/zorvane/zorvane")) +
                QStringLiteral(" is missing or not executable; reinstall Zorvane Installer Maker\n"));
}

}  // namespace
