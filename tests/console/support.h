// What the console tests share: tool paths, copies of tools.
#pragma once

#include <functional>
#include <string>

#include "platform/core/ustring.h"
#include "tests/support/scoped.h"

namespace console_test {

// The full path of a helper tool (zcon_*), built beside the test programs.
std::string ToolPath(const std::string& name);

// Runs until `done` is true or the limit passes; for things another process does on its own time.
bool WaitUntil(const std::function<bool()>& done, int limitMs);

// Copies a helper tool into a scratch folder (under another name if asked, in sub-folders made
// as needed); answers the copy's path.
std::string CopyTool(const ztest::TempDir& folder, const std::string& tool, const std::string& as = "");

// A short name for a test case made of letters, digits and '_' only.
std::string Slug(const std::string& text);

}  // namespace console_test
