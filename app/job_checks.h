// Create's checks that need both the image and the stick, made before the erase question: nothing
// is erased that the job cannot finish, and a refusal names both sizes or the missing piece.
#pragma once

#include <cstdint>
#include <vector>

#include "app/install_image.h"
#include "app/step_report.h"
#include "platform/core/ustring.h"

// The bytes the image's files take on a file system with clusters of ClusterBytes: each file
// rounded up to whole clusters, a record of the file system's own for each file and folder (on
// NTFS with its entry in its folder's index), and for each folder its first index block (Ntfs) or
// its first cluster. On NTFS a file of a few hundred
// bytes lives in its record; FAT and exFAT give every file with data a cluster of its own.
uint64_t ImageBytesOnVolume(const std::vector<TImageItem>& Items, uint32_t ClusterBytes, bool Ntfs);

// The bytes an NTFS of VolumeBytes keeps for itself as it is made (its log, its tables).
uint64_t NtfsOwnBytes(uint64_t VolumeBytes);

// The size Create judges the drive by, in whole mebibytes: with the format box ticked and the
// drive the only data volume of its stick, the stick (all of it is laid out anew, whatever the
// old volume measures); otherwise the drive's own size as measured when it was chosen.
int32_t DriveSizeToJudgeMB(char16_t Letter, bool FormatFirst, int32_t MeasuredMB);

// Whether the format library can make NTFS on this computer (its formatter and the driver that
// mounts what it made are here); false, with the refusal said, when it cannot.
bool CheckNtfsFormatter(TStepReport& Report);

// The image against the room the job will have: the volume the layout makes (or the drive's
// volume, formatted) when FormatFirst, else the drive's free space and its file system's limits
// (no file of 4 GiB or more on FAT). The image must not lie on the drive that is to be erased.
// False, with the refusal said (Report.Refused), when the job cannot be finished.
bool CheckImageFits(char16_t Letter, bool FormatFirst, const String& ImagePath, const TInstallImage& Image,
                    TStepReport& Report);

// Whether a stick made from the image could start at all: it holds \bootmgr (legacy BIOS PCs) or
// \efi\boot\bootx64.efi (UEFI PCs), and the latter where the drive's disk has 4096-byte sectors,
// from which only UEFI PCs start. False, with the refusal naming what is missing, when not.
bool CheckImageStarts(char16_t Letter, const String& ImagePath, const TInstallImage& Image, TStepReport& Report);
