// A step's long work on a thread of its own: a write or read that waits for a slow stick must not
// hold the thread that asked for it.
#pragma once

#include <chrono>
#include <exception>
#include <functional>

// Runs Work on a thread of its own and calls Between every Interval until Work has ended; answers
// what Work raised (empty when it returned). Should Between raise, Stop asks Work to end, Work is
// waited for, and Between's error goes on: no thread outlives the call.
std::exception_ptr RunAside(const std::function<void()>& Work, const std::function<void()>& Between,
                            const std::function<void()>& Stop, std::chrono::milliseconds Interval);
