/*
 * Holds the state of one phase at a time and turns it into the status line. Between Begin and End,
 * NoteDone and NotePercent store into atomics without the lock, while Status holds it to sample
 * the bytes. With a known total the time left comes from the samples' speed, otherwise from the
 * noted percent and the time elapsed.
 */
#include "app/phase_meter.h"

#include <algorithm>
#include <string>

#include "platform/rtl/sysutils.h"
#include "platform/rtl/translation.h"

namespace {

constexpr uint64_t kMiB = 1ull << 20;
// The speed is what the last seconds moved: a stick's cache makes the first seconds look fast.
constexpr std::chrono::seconds kSpeedWindow{5};
// Before this much of a phase has passed, no speed or time left is guessed.
constexpr std::chrono::milliseconds kFirstEstimate{1500};

}  // namespace

void TPhaseMeter::Begin(const String& Name, uint64_t TotalBytes, Clock::time_point Now) {
  const std::lock_guard guard(lock_);
  active_ = true;
  name_ = Name;
  start_ = Now;
  samples_.clear();
  total_ = TotalBytes;
  done_ = 0;
  // -1 keeps Status at the bare name until NotePercent is called.
  percent_ = -1;
}

void TPhaseMeter::End() {
  const std::lock_guard guard(lock_);
  active_ = false;
  samples_.clear();
  // Percent never looks at active_; the zero total and the -1 below make it answer -1.
  total_ = 0;
  done_ = 0;
  percent_ = -1;
}

bool TPhaseMeter::Active() const {
  const std::lock_guard guard(lock_);
  return active_;
}

int TPhaseMeter::Percent() const {
  const uint64_t total = total_.load(std::memory_order_relaxed);
  // Without a total the noted percent counts; with one it is ignored.
  if (total == 0) return std::clamp(percent_.load(std::memory_order_relaxed), -1, 100);
  const uint64_t done = std::min(done_.load(std::memory_order_relaxed), total);
  return static_cast<int>(done * 100 / total);
}

String TPhaseMeter::Duration(std::chrono::seconds Left) {
  // At least one second, so "0 s" never shows.
  const int64_t s = std::max<int64_t>(Left.count(), 1);
  if (s < 60) return rtl::WithArgs(rtl::Translated("TPhaseMeter", "%1 s"), {rtl::IntToStr(s)});
  if (s < 3600) return rtl::WithArgs(rtl::Translated("TPhaseMeter", "%1 min %2 s"), {rtl::IntToStr(s / 60), rtl::IntToStr(s % 60)});
  return rtl::WithArgs(rtl::Translated("TPhaseMeter", "%1 h %2 min"), {rtl::IntToStr(s / 3600), rtl::IntToStr(s % 3600 / 60)});
}

String TPhaseMeter::Status(Clock::time_point Now) {
  const std::lock_guard guard(lock_);
  if (!active_) return String();
  // Percent must stay free of lock_, which is already held here and is not recursive.
  const int percent = Percent();
  const uint64_t total = total_.load(std::memory_order_relaxed);
  const bool early = Now - start_ < kFirstEstimate;
  if (total > 0) {
    const uint64_t done = std::min(done_.load(std::memory_order_relaxed), total);
    // Sampling depends on these calls, at most one sample per 200 ms. The trimming below keeps the
    // newest sample that is at least five seconds old as the base.
    if (samples_.empty() || Now - samples_.back().at >= std::chrono::milliseconds(200)) samples_.push_back({Now, done});
    while (samples_.size() > 2 && Now - samples_[1].at >= kSpeedWindow) samples_.pop_front();
    const String percentText = rtl::IntToStr(percent);
    const String doneText = rtl::IntToStr(done / kMiB), totalText = rtl::IntToStr((total + kMiB / 2) / kMiB);
    const double seconds = std::chrono::duration<double>(Now - samples_.front().at).count();
    const double speed = seconds > 0 ? static_cast<double>(done - samples_.front().done) / seconds : 0;
    // Also keeps a zero speed from the division below.
    if (early || seconds < 1 || speed <= 0)
      return rtl::WithArgs(rtl::Translated("TPhaseMeter", "%1 · %2 % · %3 of %4 MB"), {name_, percentText, doneText, totalText});
    const auto left = std::chrono::seconds(static_cast<int64_t>(static_cast<double>(total - done) / speed + 0.5));
    return rtl::WithArgs(rtl::Translated("TPhaseMeter", "%1 · %2 % · %3 of %4 MB · %5 MB/s · %6 left"),
                         {name_, percentText, doneText, totalText, rtl::OneDecimal(speed / kMiB), Duration(left)});
  }
  if (percent < 0) return name_;
  const String percentText = rtl::IntToStr(percent);
  const double elapsed = std::chrono::duration<double>(Now - start_).count();
  if (early || percent == 0 || percent >= 100) return rtl::WithArgs(rtl::Translated("TPhaseMeter", "%1 · %2 %"), {name_, percentText});
  // 30 s elapsed at 25 % gives 30 * 75 / 25 = 90 s left; zero percent has already returned.
  const auto left = std::chrono::seconds(static_cast<int64_t>(elapsed * (100 - percent) / percent + 0.5));
  return rtl::WithArgs(rtl::Translated("TPhaseMeter", "%1 · %2 % · %3 left"), {name_, percentText, Duration(left)});
}
