// A Qt image-format plugin as someone might plant it in a folder of theirs: it claims the formats
// of the program's icon, and whenever a process loads it, it leaves a file "loaded" beside itself.
// It does nothing else.
#include <dlfcn.h>

#include <QImageIOPlugin>
#include <fstream>
#include <string>

namespace {

[[gnu::constructor]] void MarkLoaded() {
  Dl_info self{};
  if (!dladdr(reinterpret_cast<void*>(&MarkLoaded), &self) || !self.dli_fname) return;
  const std::string path = self.dli_fname;
  std::ofstream(path.substr(0, path.rfind('/') + 1) + "loaded") << "loaded\n";
}

}  // namespace

class PlantedPlugin : public QImageIOPlugin {
  Q_OBJECT
  Q_PLUGIN_METADATA(IID QImageIOHandlerFactoryInterface_iid FILE "planted_plugin.json")

 public:
  Capabilities capabilities(QIODevice*, const QByteArray&) const override { return {}; }
  QImageIOHandler* create(QIODevice*, const QByteArray&) const override { return nullptr; }
};

#include "planted_plugin.moc"
