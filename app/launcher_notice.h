// The boxes through which the launcher says, in a window, why it did not start the program
// ("zorvane --notice KEY"). The launcher names the case; the words are the program's, so they
// come in the desktop's language with the rest of its texts.
#pragma once

#include <optional>

#include "platform/core/ustring.h"

// The box's text for the launcher's case: "no-pkexec", "no-polkit" or "no-agent"; nothing for a
// key the program does not know.
std::optional<String> LauncherNotice(const String& Key);

// Shows the box for the argument of --notice and returns once it is closed: the case's text for
// a key the program knows, any other argument as it stands.
void ShowLauncherNotice(const String& Argument);
