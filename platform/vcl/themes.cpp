/*
 * Finds the style sheets among the program's resources and puts one of them on the whole
 * application. TrySetStyle changes the sheet and the remembered name together, and ActiveStyleName
 * trusts that name only while the application has a sheet. The resources are scanned again on each
 * request, so no list has to be kept up to date.
 */
#include "platform/vcl/themes.h"

#include <QApplication>
#include <QDirIterator>
#include <QFile>
#include <QRegularExpression>
#include <QStyle>
#include <QStyleFactory>

#include "platform/rtl/sysutils.h"
#include "platform/vcl/forms.h"
#include "platform/vcl/qt_text.h"

namespace vcl {

namespace {

constexpr char16_t kSystemStyle[] = u"Windows";

// A style resource is a style sheet under :/VCLSTYLE/ whose first comment names it:
//   /* VCLSTYLE Name="Metro Blue" Version="1.0" */
struct TStyleResource {
  String name;
  QString path;
};

std::vector<TStyleResource> StyleResources() {
  std::vector<TStyleResource> found;
  static const QRegularExpression header(QStringLiteral(R"re(^\s*/\*\s*VCLSTYLE\s+Name="([^"]+)")re"));
  QDirIterator it(QStringLiteral(":/VCLSTYLE"), QDir::Files);
  while (it.hasNext()) {
    const QString path = it.next();
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) continue;
    // The header must lie within the first 512 bytes; a file without one is left out of the list.
    const QRegularExpressionMatch m = header.match(QString::fromUtf8(file.read(512)));
    if (m.hasMatch()) found.push_back({FromQ(m.captured(1)), path});
  }
  return found;
}

// A local static is built on first use, so the name is ready whenever it is first asked for.
String& ActiveName() {
  static String name = kSystemStyle;
  return name;
}

}  // namespace

std::vector<String> TStyleManager::StyleNames() {
  std::vector<String> names{kSystemStyle};
  for (const auto& style : StyleResources()) names.push_back(style.name);
  return names;
}

String TStyleManager::ActiveStyleName() {
  // A style lives with the toolkit that applied it.
  auto* app = qobject_cast<QApplication*>(QCoreApplication::instance());
  return app && !app->styleSheet().isEmpty() ? ActiveName() : String(kSystemStyle);
}

bool TStyleManager::TrySetStyle(const String& name, bool showErrorDialog) {
  try {
    auto* app = qobject_cast<QApplication*>(QCoreApplication::instance());
    if (!app) throw rtl::Exception(u"The application is not initialized");
    // The system's look has no resource, so it is handled before the search. The empty sheet is
    // also what makes ActiveStyleName report it.
    if (name == kSystemStyle) {
      app->setStyleSheet(QString());
      ActiveName() = name;
      return true;
    }
    for (const auto& style : StyleResources()) {
      if (style.name != name) continue;
      QFile file(style.path);
      // Nothing has been applied yet at this point, so a sheet that cannot be opened leaves the
      // current look alone and ends in the error below.
      if (!file.open(QIODevice::ReadOnly)) break;
      // One base look under the sheet, so that it draws the same on every desktop.
      if (QStyle* base = QStyleFactory::create(QStringLiteral("Fusion"))) app->setStyle(base);
      app->setStyleSheet(QString::fromUtf8(file.readAll()));
      ActiveName() = name;
      return true;
    }
    throw rtl::Exception(u"Style '" + name + u"' not found");
  } catch (const rtl::Exception& e) {
    if (showErrorDialog) Application->ShowException(e);
    return false;
  }
}

}  // namespace vcl
