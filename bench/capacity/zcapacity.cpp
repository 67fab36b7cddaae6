// zcapacity: Create's capacity check of drive E: (from the drive table), as Create runs it after
// the erase question. Its lines go to standard error; standard output gets "seconds bytes_moved"
// once it has ended. Exit status 0 when the stick keeps what it claims, 1 otherwise.
#include <chrono>
#include <cstdio>
#include <exception>
#include <thread>

#include "app/capacity_check.h"

namespace {

class ConsoleReport : public TStepReport {
 public:
  uint64_t moved = 0;
  void Line(const String& Text) override { std::fprintf(stderr, "%s\n", rtl::ToUtf8(Text).c_str()); }
  void Phase(const String&, uint64_t) override {}
  void Done(uint64_t Bytes) override { moved = Bytes; }
  bool StopAsked() const override { return false; }
  void RunAside(const std::function<void()>& Work) override {
    std::exception_ptr error;
    std::thread aside([&] {
      try {
        Work();
      } catch (...) {
        error = std::current_exception();
      }
    });
    aside.join();
    if (error) std::rethrow_exception(error);
  }
  void Failed(const String& DrvName, const String& Step, const String& Cause) override {
    std::fprintf(stderr, "failed: %s %s: %s\n", rtl::ToUtf8(DrvName).c_str(), rtl::ToUtf8(Step).c_str(),
                 rtl::ToUtf8(Cause).c_str());
  }
};

}  // namespace

int main() {
  ConsoleReport report;
  const auto start = std::chrono::steady_clock::now();
  const bool kept = CheckCapacity(u"E", report);
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  std::printf("%.3f %llu\n", seconds, static_cast<unsigned long long>(report.moved));
  return kept ? 0 : 1;
}
