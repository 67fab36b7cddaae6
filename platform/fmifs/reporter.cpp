/*
 * Passes each report to the callback and latches the first zero answer, after which only the done
 * report gets through.
 */
#include "platform/fmifs/reporter.h"

namespace fmifs {

bool Reporter::Answer(BOOLEAN result) {
  if (result == 0) stopped_ = true;
  return !stopped_;
}

bool Reporter::Command(DWORD command) {
  if (done_ || stopped_) return false;
  return Answer(callback_(command, 0, nullptr));
}

bool Reporter::Progress(int percent) {
  if (done_ || stopped_) return false;
  // A repeated or lower percent makes no call yet returns true, so work continues; 0 passes first
  // because lastPercent_ starts at -1.
  if (percent <= lastPercent_) return !stopped_;
  lastPercent_ = percent;
  int32_t data = percent;
  return Answer(callback_(FMIFS_PROGRESS, 0, &data));
}

bool Reporter::Text(const std::string& line) {
  if (done_ || stopped_) return false;
  FMIFS_TEXTOUTPUT output{1, line.c_str()};
  return Answer(callback_(FMIFS_OUTPUT, 0, &output));
}

void Reporter::Done(bool ok) {
  if (done_) return;
  // Set before the call, so the destructor's Done(false) sends no second outcome even if the
  // callback throws.
  done_ = true;
  BOOLEAN data = (ok && !stopped_) ? 1 : 0;
  callback_(FMIFS_DONE, 0, &data);
}

}  // namespace fmifs
