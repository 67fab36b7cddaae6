// zextract IMAGE FOLDER: copies every file of an installation image into a folder exactly as the
// create command does: the UDF handler of "7z.dll", OpenArchiveFile, ExtractToFolder.
// FOLDER may be a drive path ("E:\out"). On standard error it says how often the mount table was
// read from the kernel: "mount table reads: N".
#include <cstdio>

#include "platform/drives/mounts.h"
#include "sevenzip/sevenzip.h"

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: zextract IMAGE FOLDER\n");
    return 2;
  }
  try {
    auto archive = sevenzip::NewInArchive(sevenzip::CLSID_CFormatUdf, u"7z.dll");
    archive->OpenArchiveFile(rtl::FromUtf8(argv[1]));
    archive->ExtractToFolder(rtl::FromUtf8(argv[2]));
  } catch (const rtl::Exception& e) {
    std::fprintf(stderr, "%s\n", e.what());
    return 1;
  }
  std::fprintf(stderr, "mount table reads: %lu\n", win::mounts::ReadCount());
  return 0;
}
