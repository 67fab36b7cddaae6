#include "platform/drives/bounded_read.h"

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <set>
#include <system_error>
#include <thread>

namespace win {
namespace {

struct Pending {
  std::mutex lock;
  std::set<std::string> keys;  // reads a worker is still doing
};

Pending& ThePending() {
  static Pending* pending = new Pending;  // a worker may outlive every static
  return *pending;
}

struct Answer {
  std::mutex lock;
  std::condition_variable done;
  bool ready = false;
  bool value = false;
};

}  // namespace

std::optional<bool> AnswerWithin(const std::string& key, std::function<bool()> read, int waitMs) {
  auto& pending = ThePending();
  {
    std::lock_guard guard(pending.lock);
    if (!pending.keys.insert(key).second) return std::nullopt;  // still stuck on an earlier read
  }
  auto answer = std::make_shared<Answer>();
  try {
    std::thread([answer, key, read] {
      const bool value = read();
      {
        auto& p = ThePending();
        std::lock_guard guard(p.lock);
        p.keys.erase(key);
      }
      std::lock_guard guard(answer->lock);
      answer->value = value;
      answer->ready = true;
      answer->done.notify_all();
    }).detach();
  } catch (const std::system_error&) {
    // No thread to spare: the read is done here, waited for or not.
    {
      std::lock_guard guard(pending.lock);
      pending.keys.erase(key);
    }
    return read();
  }
  std::unique_lock wait(answer->lock);
  answer->done.wait_for(wait, std::chrono::milliseconds(waitMs), [&] { return answer->ready; });
  if (!answer->ready) return std::nullopt;
  return answer->value;
}

}  // namespace win
