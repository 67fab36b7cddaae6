// Besides the lines a person reads, a console tool of ours tells the program that runs it how far
// its long work is, and facts the program words in the user's language itself, in lines that
// begin with kToolMark. The program keeps those lines out of its log.
//
//   <mark>phase TOTAL NAME    a long phase begins: the bytes it will move, and its name as the
//                             translation tools know it (context "bootsect")
//   <mark>done BYTES          bytes of the phase done so far
//   <mark>starts WORDS        the PCs the stick starts on now: "bios", "uefi", "secureboot"
#pragma once

namespace tool_lines {

inline constexpr char kToolMark = '\x1e';  // ASCII's record separator: no text a person reads has it
inline constexpr const char* kPhase = "phase";
inline constexpr const char* kDone = "done";
inline constexpr const char* kStarts = "starts";

}  // namespace tool_lines
