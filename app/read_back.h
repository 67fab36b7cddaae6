// Create's read-back: every file of the image read back from the stick, past every cache the
// system holds for it, and compared byte for byte with the image's own bytes. A stick that keeps
// the right bytes in the system's cache but returns others from the device (a failing or
// counterfeit one) is caught here, not at the other PC.
#pragma once

#include "app/install_image.h"
#include "app/step_report.h"
#include "platform/core/ustring.h"

// How the stick is read back.
enum class TReadBackPath {
  // What Create does: the volume locked and dismounted (its file system and the device's block
  // cache dropped), then every file's bytes read unbuffered where the volume holds them (the file
  // system's retrieval pointers), or through a fresh mount where it does not tell, so each byte
  // compared comes from the device.
  Device,
  // Unbuffered reads of every file through the file system as it stands, whose driver reads what
  // the system has cached of the volume: what a read-back that passes no cache would see.
  SystemCache,
};

// Runs after the copy, the boot files and the flush. The image's bytes come from the library
// (Image's archive; its progress receiver is taken for the read-back and cleared after it) while
// the stick's files are read ahead of the comparison in large unbuffered reads, on a thread of
// their own. A line announces it and the bar moves through it; on a match one line says so. A file
// that differs, is missing or cannot be read, or a volume that cannot be taken from the system,
// ends in Report.Failed naming the first such file and advising another stick; a stop ends it
// without a word of its own. Answers false when Create must end. DrvName is "E:".
bool ReadBackDrive(const String& DrvName, const TInstallImage& Image, TStepReport& Report,
                   TReadBackPath Path = TReadBackPath::Device);
