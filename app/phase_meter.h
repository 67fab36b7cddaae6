// What the status by the progress bar says about the long phase a command runs now: its name,
// percent, MB done of MB, speed and time left. The phase's bytes may be noted from a step's
// worker thread; the window reads the status on its own thread.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <deque>
#include <mutex>

#include "platform/core/ustring.h"

class TPhaseMeter {
 public:
  using Clock = std::chrono::steady_clock;

  // A phase begins: its bytes (0 when unknown: the phase then goes by NotePercent, or shows its
  // name alone).
  void Begin(const String& Name, uint64_t TotalBytes, Clock::time_point Now = Clock::now());
  void NoteDone(uint64_t Bytes) { done_.store(Bytes, std::memory_order_relaxed); }
  void NotePercent(int Percent) { percent_.store(Percent, std::memory_order_relaxed); }
  void End();

  bool Active() const;
  // 0..100; -1 while no phase runs or its share done is not known.
  int Percent() const;
  // The status line; empty while no phase runs. The speed is taken over the last few seconds of
  // calls, so it is called regularly (the window does, every quarter second).
  String Status(Clock::time_point Now = Clock::now());

  // "45 s", "3 min 20 s", "1 h 5 min".
  static String Duration(std::chrono::seconds Left);

 private:
  struct Sample {
    Clock::time_point at;
    uint64_t done;
  };
  mutable std::mutex lock_;  // the name and the samples
  bool active_ = false;
  String name_;
  Clock::time_point start_{};
  std::deque<Sample> samples_;
  std::atomic<uint64_t> total_ = 0, done_ = 0;
  std::atomic<int> percent_ = -1;
};
