#include "app/install_image.h"

#include <utility>

#include "platform/rtl/sysutils.h"
#include "platform/rtl/variants.h"

namespace {

// Bytes of a file item, read whole: a file of the image may pass 2 GiB.
uint64_t ItemBytes(sevenzip::I7zInArchive& archive, uint32_t index) {
  rtl::TPropVariantHolder value;
  sevenzip::CheckLibraryResult(archive.GetLibraryArchive()->GetProperty(index, kpidSize, value.Ptr()));
  switch (value.Value().vt) {
    case 19: return value.Value().ulVal;
    case 21: return value.Value().uhVal;
    default: return 0;
  }
}

}  // namespace

TInstallImage OpenImage(const String& ImagePath) {
  TInstallImage image{sevenzip::NewInArchive(sevenzip::CLSID_CFormatUdf, u"7z.dll"), {}};
  const String file = u"\"" + rtl::ExpandFileName(ImagePath) + u"\"";
  try {
    image.Archive->OpenArchiveFile(ImagePath);
    const uint32_t count = image.Archive->QueryItemCount();
    if (count == 0) throw sevenzip::EArchiveDamaged(file + u" holds no files");
    for (uint32_t i = 0; i < count; ++i) {
      TImageItem item{image.Archive->QueryItemPath(i), 0, image.Archive->QueryItemIsFolder(i)};
      if (!item.IsFolder) item.Size = ItemBytes(*image.Archive.Get(), i);
      image.Items.push_back(std::move(item));
    }
  } catch (const sevenzip::ENotAnArchive&) {
    throw rtl::Exception(u"The image file " + file +
                         u" cannot be used: it has no UDF file system that can be read, which every Windows "
                         u"installation image has (a Linux image has none; in a badly damaged one it cannot be "
                         u"read). Nothing was written to the USB drive.");
  } catch (const sevenzip::EArchiveDamaged& e) {
    throw rtl::Exception(u"The image file " + file + u" cannot be used: " + e.Message() +
                         u". Download it again. Nothing was written to the USB drive.");
  } catch (const rtl::Exception& e) {
    throw rtl::Exception(u"The image file " + file + u" cannot be read: " + e.Message() +
                         u" Nothing was written to the USB drive.");
  }
  return image;
}
