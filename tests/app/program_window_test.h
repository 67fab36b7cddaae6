// A fixture for tests of the program's own window: the start-up sequence before each test, the
// window gone and the toolkit's style put back after it.
#pragma once

#include <unistd.h>

#include "app/zorvane_Src.h"
#include "platform/rtl/sysutils.h"
#include "platform/vcl/themes.h"
#include "tests/app/program_window.h"
#include "tests/vcl/testing.h"

namespace ztest {

class ProgramWindowTest : public vcl_testing::WindowTest {
 protected:
  void SetUp() override { StartProgramWindow(); }
  void TearDown() override {
    delete Form1;
    Form1 = nullptr;
    vcl::TStyleManager::TrySetStyle(u"Windows");
    vcl_testing::WindowTest::TearDown();
  }

  // The main window's control of that name; nullptr when it has none.
  static vcl::TControl* Control(const char* name) {
    for (int i = 0; i < Form1->ComponentCount(); ++i)
      if (Form1->Components(i)->Name() == rtl::FromUtf8(name)) return dynamic_cast<vcl::TControl*>(Form1->Components(i));
    return nullptr;
  }
};

// A test that starts the window under another effective user (seteuid): root's again, and the
// window gone, after it.
class ProgramRightsTest : public vcl_testing::WindowTest {
 protected:
  void TearDown() override {
    ::seteuid(0);
    delete Form1;
    Form1 = nullptr;
    vcl_testing::WindowTest::TearDown();
  }
};

}  // namespace ztest
