// Text at the toolkit's edge: String is UTF-16 and so is QString, so both ways are plain copies.
#pragma once

#include <QString>

#include "platform/core/ustring.h"

namespace vcl {

inline QString ToQ(const String& text) {
  return QString::fromUtf16(text.data(), static_cast<qsizetype>(text.size()));
}

inline String FromQ(const QString& text) { return text.toStdU16String(); }

}  // namespace vcl
