// Speaks the library's callback protocol to the caller of FormatEx or Chkdsk.
#pragma once

#include <string>

#include "platform/fmifs/fmifs_abi.h"

namespace fmifs {

// Every report goes through here; once the callback has answered FALSE the work is to stop,
// and Stopped() stays true. The done report is sent at most once.
class Reporter {
 public:
  explicit Reporter(PFMIFSCALLBACK callback) : callback_(callback) {}
  ~Reporter() { Done(false); }  // a path that forgot to report still ends the protocol
  Reporter(const Reporter&) = delete;
  Reporter& operator=(const Reporter&) = delete;

  // A command with no data (1, 6, 7, 8, 16...). Returns false when the caller asked to stop;
  // after that nothing but the done report reaches the caller.
  bool Command(DWORD command);
  // Percent done; only a value above the last one reported is passed on.
  bool Progress(int percent);
  // One line of text in the OEM code page (the tools' own locale charset, passed as is).
  bool Text(const std::string& line);
  // The outcome (a failure once the caller asked to stop); later calls do nothing.
  void Done(bool ok);

  bool Stopped() const { return stopped_; }

 private:
  bool Answer(BOOLEAN result);

  PFMIFSCALLBACK callback_;
  int lastPercent_ = -1;
  bool stopped_ = false;
  bool done_ = false;
};

}  // namespace fmifs
