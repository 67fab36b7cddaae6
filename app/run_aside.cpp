/*
 * Runs Work on a worker thread while the calling thread waits on a condition variable with a
 * timeout: each timeout calls Between, and the end of Work cuts the wait short.
 */
#include "app/run_aside.h"

#include <condition_variable>
#include <mutex>
#include <thread>

std::exception_ptr RunAside(const std::function<void()>& Work, const std::function<void()>& Between,
                            const std::function<void()>& Stop, std::chrono::milliseconds Interval) {
  std::mutex lock;
  std::condition_variable ended;
  bool finished = false;
  std::exception_ptr error;
  std::thread worker([&] {
    try {
      Work();
    } catch (...) {
      // Written before finished is set and read only after join, so the caller reads it without
      // the lock.
      error = std::current_exception();
    }
    const std::lock_guard guard(lock);
    finished = true;
    ended.notify_one();
  });
  try {
    for (;;) {
      {
        std::unique_lock wait(lock);
        if (ended.wait_for(wait, Interval, [&] { return finished; })) break;
      }
      Between();
    }
  } catch (...) {
    Stop();
    worker.join();
    throw;
  }
  worker.join();
  return error;
}
