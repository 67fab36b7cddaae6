// A module with its own copy of the platform layer, as the format library has: tests load it to
// see which device a letter names for such a copy.
#include <cstring>

#include "platform/win/drive_table.h"

extern "C" __attribute__((visibility("default"))) int ProbeDeviceNode(char letter, char* out, int size) {
  const auto node = win::drives::DeviceNode(letter);
  if (!node || size <= 0 || node->size() + 1 > static_cast<size_t>(size)) return 0;
  std::memcpy(out, node->c_str(), node->size() + 1);
  return 1;
}
