// The callbacks' command tables as rows: a scripted step and the events it must yield.
#pragma once

#include <string>
#include <vector>

#include "tests/diskformat/harness.h"

namespace diskformat_test {

struct CallbackRow {
  FakeStep step;
  std::vector<std::string> events;
};

// Every command code 0 to 255 at least once, ending with a done report of failure.
std::vector<CallbackRow> FormatExRows();
std::vector<CallbackRow> ChkdskRows();

std::vector<FakeStep> Steps(const std::vector<CallbackRow>& rows);
std::vector<std::string> Events(const std::vector<CallbackRow>& rows);

}  // namespace diskformat_test
