// What a step of a command tells the window and asks of it. The steps, units of app/ of their
// own (drive_claim, job_checks, capacity_check, disk_layout, format_step, free_space_zeroing,
// image_copy, drive_flush, read_back), know no control: they write lines, move the bar through a
// phase, look whether a stop was asked for, run their long work aside, and say when they failed.
// The window implements it.
#pragma once

#include <cstdint>
#include <functional>

#include "platform/core/ustring.h"

class TStepReport {
 public:
  virtual ~TStepReport() = default;

  // A new last line of the log.
  virtual void Line(const String& Text) = 0;

  // A long phase begins: its name, for the status by the bar ("Copying the files to E:"), and the
  // bytes it will move (0 when not known). Done moves it on; the next Phase, or the step's end,
  // ends it. Done and StopAsked may be called from the thread RunAside runs.
  virtual void Phase(const String& Name, uint64_t TotalBytes) = 0;
  virtual void Done(uint64_t Bytes) = 0;
  virtual bool StopAsked() const = 0;

  // Runs Work on a thread of its own while the window keeps painting and answering; raises what
  // Work raised once it has ended. Work touches no control: it reports through Done.
  virtual void RunAside(const std::function<void()>& Work) = 0;

  // The job cannot be done, found before anything was written: the log's last line and a box say
  // why (Text names both sizes, or what is missing).
  virtual void Refused(const String& Text) { Line(Text); }

  // The step failed: the log's last line says the drive is not ready, and a box names the step
  // and its cause. Step reads as a phrase ("Copying the image's files to E:").
  virtual void Failed(const String& DrvName, const String& Step, const String& Cause) = 0;
};
