// Small utility routines shared by the units.
#pragma once

#include <cstdint>
#include <string>

namespace qevsubs1 {

// Decimal text of a signed 32-bit value: a minus sign, then the digits; no padding, no grouping.
// The run-time library's rtl::IntToStr, as narrow text.
std::string IntToStr(int32_t value);

}  // namespace qevsubs1
