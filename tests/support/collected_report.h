// A reporter for a step of a command (app/step_report.h) that collects what the step says: its
// lines, its failures, its phases and the bytes done, and on which thread they were done; a stop
// is asked for once the step has done stopAfter bytes. Work aside runs through the program's own
// RunAside (app/run_aside.h), as in the window.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <exception>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "app/run_aside.h"
#include "app/step_report.h"
#include "platform/core/ustring.h"

namespace ztest {

class CollectedReport : public TStepReport {
 public:
  std::vector<std::string> lines;
  std::vector<std::string> failures;  // "drive | step | cause"
  std::vector<std::string> causes;    // the cause alone, of each failure
  struct PhaseSeen {
    std::string name;
    uint64_t total;
  };
  std::vector<PhaseSeen> phases;
  uint64_t total = 0;  // the last phase's
  std::atomic<uint64_t> done{0};
  std::thread::id doneOn;  // the thread that last said how many bytes were done
  uint64_t stopAfter = UINT64_MAX;
  bool ranAside = false;

  void Line(const String& Text) override { lines.push_back(rtl::ToUtf8(Text)); }
  void Phase(const String& Name, uint64_t TotalBytes) override {
    phases.push_back({rtl::ToUtf8(Name), TotalBytes});
    total = TotalBytes;
  }
  void Done(uint64_t Bytes) override {
    done = Bytes;
    doneOn = std::this_thread::get_id();
  }
  bool StopAsked() const override { return done >= stopAfter; }
  // The program's own way of running work aside, with nothing to do between.
  void RunAside(const std::function<void()>& Work) override {
    const std::exception_ptr error = ::RunAside(Work, [] {}, [] {}, std::chrono::milliseconds(10));
    ranAside = true;
    if (error) std::rethrow_exception(error);
  }
  void Failed(const String& DrvName, const String& Step, const String& Cause) override {
    failures.push_back(rtl::ToUtf8(DrvName) + " | " + rtl::ToUtf8(Step) + " | " + rtl::ToUtf8(Cause));
    causes.push_back(rtl::ToUtf8(Cause));
  }
};

}  // namespace ztest
