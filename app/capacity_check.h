// Whether a stick keeps what it claims. A counterfeit stick reports more than its flash holds
// and wraps writes past that onto its start; a failing one returns bytes other than it was given.
// Both are found before anything of the image is written to them.
#pragma once

#include <cstdint>
#include <vector>

#include "app/step_report.h"
#include "platform/core/ustring.h"

// Create's check of the drive it will erase, after the erase question and before the layout:
// marked blocks written across the drive's disk (only across the drive's own volume when the disk
// keeps other volumes), flushed, and read back past every cache of the system.
// False when Create must end: the stick does not keep what it claims, or cannot be written or read
// (a line and the reporter's Failed were given), or a stop was asked for during the check (no
// line: the command's stop point says the stick is incomplete). True when the stick passed, and
// when its disk cannot be opened for the check (a line says so; the layout and the format then
// find the drive as it is).
bool CheckCapacity(const String& Letter, TStepReport& Report);

// A stretch of the range that the check writes whole, in bytes from the range's start.
struct TCheckRun {
  uint64_t Start = 0, Length = 0;
};

// Where the check writes on a range of Bytes with sectors of SectorBytes, in the order it writes
// and reads: the last Stride whole (the range's last sector included), one block (4 KiB, or a
// sector if larger) every Stride between, then the first stretch (the range's first sector on),
// the longer of Stride and 48 MiB. Stride is the power of two nearest below the square root of
// Bytes * block, 1 to 64 MiB, so the check writes little (56 MiB on a 4 GiB stick) and yet no
// stick can wrap without two of its sectors landing on one place: for a stick that keeps
// K < Bytes, the block at the first Stride multiple P at or past K lands on P - K, inside the
// first stretch. That stretch, written last, overwrites where the blocks landed, and is long
// enough that a stick's own cache of its latest writes no longer holds the blocks when they are
// read back: a block then returns the first stretch's marker.
std::vector<TCheckRun> CheckRuns(uint64_t Bytes, uint32_t SectorBytes);
