// The tool's run from the first check to the last line, and what it says.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "platform/bootsect/tool.h"
#include "platform/core/tool_lines.h"
#include "platform/rtl/sysutils.h"

namespace bootsect {

// Output to a pipe is held back in blocks by default; without the flush, a program reading it
// would see the progress late.
void Say(const std::string& line) {
  std::fputs((line + "\n").c_str(), stdout);
  std::fflush(stdout);
}

void Tell(const std::string& words) { Say(tool_lines::kToolMark + words); }

// Counts units of 1,048,576 bytes, so 1572864 bytes come to 1.5.
std::string Mb(uint64_t bytes) { return rtl::ToUtf8(rtl::OneDecimal(double(bytes) / (1024.0 * 1024.0))) + " MB"; }

// Expects a path relative to the volume's root, as a backslash is put in front regardless:
// efi/boot/bootx64.efi becomes \efi\boot\bootx64.efi.
std::string WindowsPath(std::string path) {
  for (char& c : path)
    if (c == '/') c = '\\';
  return "\\" + path;
}

int Tool::Run() {
  Job job;
  const std::string refusal = Resolve(job);
  if (!refusal.empty()) {
    Say(drive_ + " was not made bootable: " + refusal + ". Nothing was written.");
    return 1;
  }
  // A failed write skips the read-back, and either failure skips the report, so "now starts on" is
  // said after both succeeded. The job lives until the return, which keeps its disk and its view
  // of the volume open for both steps.
  if (!Write(job) || !ReadBack(job)) return 1;
  Report(job);
  return 0;
}

void Tool::Report(const Job& job) {
  const BootPlan& plan = job.plan;
  const VolumeFiles& files = job.files;
  if (!plan.noBootPartition.empty()) Say("No boot partition: " + plan.noBootPartition + ".");
  if (plan.uefi == UefiPath::kNone) Say("No UEFI boot path: " + plan.noUefiReason + ".");
  if (!plan.biosPath) Say("No legacy BIOS boot path: " + plan.noBiosReason + ".");
  std::vector<std::string> pcs;
  if (plan.biosPath) pcs.push_back("legacy BIOS PCs");
  // The gap ESP starts GRUB's own unsigned loader, so a signature on the volume's loader does not
  // help there. This can be true without a UEFI path, hence the extra test of uefi at its uses.
  const bool secureBootOn = plan.uefi != UefiPath::kGapEsp && files.efiSigned;
  Tell(std::string(tool_lines::kStarts) + (plan.biosPath ? " bios" : "") + (plan.uefi != UefiPath::kNone ? " uefi" : "") +
       (plan.uefi != UefiPath::kNone && secureBootOn ? " secureboot" : ""));
  if (plan.uefi != UefiPath::kNone)
    pcs.push_back(secureBootOn ? "UEFI PCs with Secure Boot on or off" : "UEFI PCs with Secure Boot turned off");
  // Taking pcs[0] relies on PlanBoot refusing a plan that has neither path.
  std::string line = drive_ + " now starts on " + pcs[0] + (pcs.size() > 1 ? " and on " + pcs[1] : "");
  if (plan.uefi == UefiPath::kNone) line += ", not on UEFI PCs";
  if (!plan.biosPath) line += ", not on legacy BIOS PCs";
  line += ".";
  if (plan.uefi != UefiPath::kNone && !secureBootOn)
    line += std::string(" Secure Boot must be turned off to start it on UEFI PCs: ") +
            (plan.uefi == UefiPath::kGapEsp ? "its UEFI loader is not signed."
                                            : "its \\efi\\boot\\bootx64.efi is not signed.");
  // A stick Create lays out anew has a boot partition: it starts with Secure Boot on.
  if (plan.uefi == UefiPath::kGapEsp || (plan.uefi == UefiPath::kNone && files.efiLoader && !files.fat))
    line += " Create with the format box ticked makes a stick that starts on UEFI PCs with Secure Boot on.";
  Say(line);
}

// Without a detail the reason comes from errno, so call this right after the call that failed. It
// returns false so that a step can end with it in one statement.
bool Tool::Failed(const std::string& what, const std::string& detail) {
  Say(drive_ + " may not boot: " + what + " failed: " + (detail.empty() ? std::strerror(errno) : detail) + ".");
  return false;
}

}  // namespace bootsect
