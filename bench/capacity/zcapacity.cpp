// zcapacity: Create's capacity check of drive E: (from the drive table), as Create runs it after
// the erase question. Its lines go to standard error; standard output gets "seconds bytes_moved"
// once it has ended. Exit status 0 when the stick keeps what it claims, 1 otherwise.
#include <chrono>
#include <cstdio>

#include "app/capacity_check.h"
#include "tests/support/collected_report.h"

int main() {
  ztest::CollectedReport report;
  const auto start = std::chrono::steady_clock::now();
  const bool kept = CheckCapacity(u"E", report);
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  for (const auto& line : report.lines) std::fprintf(stderr, "%s\n", line.c_str());
  for (const auto& failure : report.failures) std::fprintf(stderr, "failed: %s\n", failure.c_str());
  std::printf("%.3f %llu\n", seconds, static_cast<unsigned long long>(report.done.load()));
  return kept ? 0 : 1;
}
