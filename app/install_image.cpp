/*
 * Opens an installation image and lists the path, size and kind of each item, rewording errors so
 * that they name the file. OpenImage creates the archive, opens it, walks its items by index and
 * has ItemBytes read the size of each file; folders keep size 0.
 */
#include "app/install_image.h"

#include <utility>

#include "platform/rtl/sysutils.h"
#include "platform/rtl/translation.h"
#include "platform/rtl/variants.h"

namespace {

// Bytes of a file item, read whole: a file of the image may pass 2 GiB.
uint64_t ItemBytes(sevenzip::I7zInArchive& archive, uint32_t index) {
  rtl::TPropVariantHolder value;
  sevenzip::CheckLibraryResult(archive.GetLibraryArchive()->GetProperty(index, kpidSize, value.Ptr()));
  // Type 19 is VT_UI4 and 21 is VT_UI8, so a size may come in 32 or 64 bits; any other type, an
  // absent size included, counts as 0.
  switch (value.Value().vt) {
    case 19: return value.Value().ulVal;
    case 21: return value.Value().uhVal;
    default: return 0;
  }
}

}  // namespace

TInstallImage OpenImage(const String& ImagePath) {
  // Created outside the try, so an error raised here reaches the caller as it is, without blaming
  // the image file.
  TInstallImage image{sevenzip::NewInArchive(sevenzip::CLSID_CFormatUdf, u"7z.dll"), {}};
  const String file = u"\"" + rtl::ExpandFileName(ImagePath) + u"\"";
  try {
    image.Archive->OpenArchiveFile(ImagePath);
    const uint32_t count = image.Archive->QueryItemCount();
    // Thrown inside the try on purpose: the EArchiveDamaged handler below wraps it with the file's
    // name and the advice to download again.
    if (count == 0)
      throw sevenzip::EArchiveDamaged(rtl::WithArgs(rtl::Translated("install_image", "%1 holds no files"), {file}));
    for (uint32_t i = 0; i < count; ++i) {
      TImageItem item{image.Archive->QueryItemPath(i), 0, image.Archive->QueryItemIsFolder(i)};
      if (!item.IsFolder) item.Size = ItemBytes(*image.Archive.Get(), i);
      image.Items.push_back(std::move(item));
    }
  } catch (const sevenzip::ENotAnArchive&) {
    throw rtl::Exception(rtl::WithArgs(
        rtl::Translated("install_image", "The image file %1 cannot be used: it has no UDF file system that can be read, "
                                         "which every Windows installation image has (a Linux image has none; in a "
                                         "badly damaged one it cannot be read). Nothing was written to the USB drive."),
        {file}));
  } catch (const sevenzip::EArchiveDamaged& e) {
    throw rtl::Exception(rtl::WithArgs(rtl::Translated("install_image", "The image file %1 cannot be used: %2. Download "
                                                                         "it again. Nothing was written to the USB drive."),
                                       {file, e.Message()}));
  } catch (const rtl::Exception& e) {
    throw rtl::Exception(rtl::WithArgs(
        rtl::Translated("install_image", "The image file %1 cannot be read: %2 Nothing was written to the USB drive."),
        {file, e.Message()}));
  }
  return image;
}
