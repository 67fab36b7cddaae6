// What the program file and its installation carry: icon, version, desktop entry, polkit action,
// the launcher that gives "highest available" its meaning here.
#include <gtest/gtest.h>

#include <QFile>
#include <QImageReader>
#include <QProcess>
#include <QSet>
#include <QTemporaryDir>
#include <QXmlStreamReader>

#include "resources/version.h"
#include "tests/vcl/testing.h"

namespace {

const QString kResources = QStringLiteral(ZORVANE_RESOURCES_BIN_DIR);
const QString kProgram = QStringLiteral(ZORVANE_PROGRAM_DIR "/zorvane");

QString ReadText(const QString& path) {
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly)) return QString();
  return QString::fromUtf8(file.readAll());
}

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
    EXPECT_TRUE(image.hasAlphaChannel());
    EXPECT_EQ(image.depth(), 32);
    sizes.insert(image.width());
    // Drawn, not empty: the corners are clear and the middle is not.
    EXPECT_EQ(qAlpha(image.pixel(0, 0)), 0);
    EXPECT_EQ(qAlpha(image.pixel(image.width() / 2, image.height() / 2)), 255);
    if (!reader.jumpToNextImage()) break;
  }
  EXPECT_EQ(images, 6);
  EXPECT_EQ(sizes, (QSet<int>{16, 32, 48, 64, 128, 256}));
}

TEST(VersionResource, TheProgramFileCarriesVersionAndDescription) {
  QTemporaryDir dir;
  const QString dumped = dir.filePath(QStringLiteral("version"));
  QProcess objcopy;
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
  EXPECT_STREQ(zorvane::kFileVersion, "1.0.0.0");
  EXPECT_EQ(std::u16string(zorvane::kFileDescription), u"Zorvane启动");
}

TEST(DesktopEntry, StartsTheProgramThroughTheLauncher) {
  const QStringList lines = ReadText(kResources + QStringLiteral("/zorvane.desktop")).split(u'\n');
  ASSERT_FALSE(lines.isEmpty());
  EXPECT_EQ(lines.value(0), QStringLiteral("[Desktop Entry]"));
  auto has = [&](const QString& line) { return lines.contains(line); };
  EXPECT_TRUE(has(QStringLiteral("Type=Application")));
  EXPECT_TRUE(has(QStringLiteral("Name=Zorvane Installer Maker")));
  EXPECT_TRUE(has(QStringLiteral("Comment=Zorvane启动")));
  EXPECT_TRUE(has(QStringLiteral("Icon=zorvane")));
  EXPECT_TRUE(has(QStringLiteral("X-Zorvane-FileVersion=1.0.0.0")));
  const QString exec = lines.filter(QRegularExpression(QStringLiteral("^Exec="))).value(0);
  EXPECT_TRUE(exec.endsWith(QStringLiteral("/bin/zorvane"))) << exec.toStdString();
}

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
        const QString key = xml.attributes().value(QStringLiteral("key")).toString();
        const QString value = xml.readElementText();
        if (key == QStringLiteral("org.freedesktop.policykit.exec.path")) path = value;
        if (key == QStringLiteral("org.freedesktop.policykit.exec.allow_gui")) gui = value;
      } else if (element.startsWith(QStringLiteral("allow_"))) {
        defaults[element] = xml.readElementText();
      }
    }
  }
  ASSERT_FALSE(xml.hasError()) << xml.errorString().toStdString();
  EXPECT_EQ(action, QStringLiteral("org.zorvane.installer-maker"));
  EXPECT_EQ(defaults.value(QStringLiteral("allow_active")), QStringLiteral("auth_admin_keep"));
  EXPECT_EQ(defaults.value(QStringLiteral("allow_any")), QStringLiteral("no"));
  EXPECT_EQ(defaults.value(QStringLiteral("allow_inactive")), QStringLiteral("no"));
  EXPECT_TRUE(path.endsWith(QStringLiteral("/zorvane/zorvane"))) << path.toStdString();
  EXPECT_EQ(gui, QStringLiteral("true"));
}

// The launcher run against stand-ins for id, pkexec and the program, which say how they ran.
struct LaunchCase {
  const char* name;
  const char* uid;
  const char* groups;
  const char* started;
};
void PrintTo(const LaunchCase& c, std::ostream* os) { *os << c.name; }

class Launcher : public ::testing::TestWithParam<LaunchCase> {};

TEST_P(Launcher, AdministratorsAreElevatedAfterConsentOthersRunAsThemselves) {
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  auto script = [&](const QString& name, const QString& body) {
    QFile f(dir.filePath(name));
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(("#!/bin/sh\n" + body + "\n").toUtf8());
    f.close();
    f.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
  };
  const QString program = dir.filePath(QStringLiteral("zorvane"));
  script(QStringLiteral("id"), QStringLiteral(R"(case "$1" in -u) echo "$FAKE_UID";; -Gn) echo "$FAKE_GROUPS";; esac)"));
  script(QStringLiteral("pkexec"), QStringLiteral(R"(echo "pkexec $*")"));
  script(QStringLiteral("zorvane"), QStringLiteral(R"(echo "program $*")"));
  // The installed launcher, pointed at the stand-in program.
  QString launcher = ReadText(kResources + QStringLiteral("/zorvane-launch"));
  ASSERT_TRUE(launcher.contains(QStringLiteral("/zorvane/zorvane'")));
  launcher.replace(QRegularExpression(QStringLiteral("program='[^']*'")), QStringLiteral("program='") + program + u'\'');
  script(QStringLiteral("launch"), launcher);

  QProcess run;
  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  env.insert(QStringLiteral("PATH"), dir.path() + QStringLiteral(":/usr/bin:/bin"));
  env.insert(QStringLiteral("FAKE_UID"), QString::fromUtf8(GetParam().uid));
  env.insert(QStringLiteral("FAKE_GROUPS"), QString::fromUtf8(GetParam().groups));
  run.setProcessEnvironment(env);
  run.start(QStringLiteral("/bin/sh"), {dir.filePath(QStringLiteral("launch"))});
  ASSERT_TRUE(run.waitForFinished());
  EXPECT_EQ(QString::fromUtf8(run.readAllStandardOutput()).trimmed(),
            QString::fromUtf8(GetParam().started).replace(QStringLiteral("%1"), program));
}

INSTANTIATE_TEST_SUITE_P(
    Users, Launcher,
    ::testing::Values(LaunchCase{"Root", "0", "root", "program"},
                      LaunchCase{"SudoMember", "1000", "alice sudo plugdev", "pkexec %1"},
                      LaunchCase{"WheelMember", "1000", "bob wheel", "pkexec %1"},
                      LaunchCase{"StandardUser", "1001", "carol plugdev users", "program"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
