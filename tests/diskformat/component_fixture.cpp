/*
 * Turns a raised FmtChkException into its UTF-8 message and joins lists of expected lines.
 */
#include "tests/diskformat/component_fixture.h"

namespace diskformat_test {

std::string FmtChkMessage(const std::function<void()>& call) {
  try {
    // Exceptions of other types pass through to the caller.
    call();
  } catch (const qevfmtdisk::FmtChkException& e) {
    return Utf8(e.Message());
  }
  return "<no FmtChkException>";
}

std::vector<std::string> Concat(std::vector<std::string> a, const std::vector<std::string>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

}  // namespace diskformat_test
