// Styles: named looks carried by the program as resources of kind VCLSTYLE.
#pragma once

#include <vector>

#include "platform/core/ustring.h"

namespace vcl {

class TStyleManager {
 public:
  // Applies the style of that name. On failure returns false, and with showErrorDialog the
  // application's error box says why.
  static bool TrySetStyle(const String& name, bool showErrorDialog = true);
  // The names of the styles the program carries, and the one in use ("Windows": the system's look).
  static std::vector<String> StyleNames();
  static String ActiveStyleName();
};

}  // namespace vcl
