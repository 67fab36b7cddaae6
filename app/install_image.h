// The installation image Create writes: opened, checked and listed before anything is written,
// so that an image that cannot be used erases nothing.
#pragma once

#include <vector>

#include "app/stick_layout.h"
#include "platform/core/ustring.h"
#include "platform/rtl/interfaced.h"
#include "sevenzip/sevenzip.h"

struct TInstallImage {
  rtl::ComPtr<sevenzip::I7zInArchive> Archive;  // released, the library with it, on every way out
  std::vector<TImageItem> Items;
};

// The 7-Zip library loaded and the image opened through its UDF handler, its items listed. Raises,
// in words that name the file and what is wrong with it, when it cannot be used.
TInstallImage OpenImage(const String& ImagePath);
