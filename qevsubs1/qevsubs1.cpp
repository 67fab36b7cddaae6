#include "qevsubs1/qevsubs1.h"

#include "platform/rtl/sysutils.h"

namespace qevsubs1 {

std::string IntToStr(int32_t value) { return rtl::ToUtf8(rtl::IntToStr(value)); }

}  // namespace qevsubs1
