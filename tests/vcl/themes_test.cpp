/*
 * Switches the application's style by name through TStyleManager and checks the result, the active
 * name and the style sheet. The style is shared by the whole process, so the fixture goes back to
 * Windows after each test.
 */
#include <gtest/gtest.h>

#include <QApplication>
#include <QMessageBox>

#include "platform/vcl/themes.h"
#include "tests/vcl/testing.h"

namespace {

using vcl::TStyleManager;
using vcl_testing::TMessageBoxSeen;

class StyleTest : public vcl_testing::WindowTest {
 protected:
  void TearDown() override {
    TStyleManager::TrySetStyle(u"Windows");
    WindowTest::TearDown();
  }
};

TEST_F(StyleTest, MetroBlueIsFoundByItsNameAmongTheProgramsStyles) {
  const auto names = TStyleManager::StyleNames();
  EXPECT_NE(std::find(names.begin(), names.end(), u"Metro Blue"), names.end());
  EXPECT_TRUE(TStyleManager::TrySetStyle(u"Metro Blue"));
  EXPECT_EQ(TStyleManager::ActiveStyleName(), u"Metro Blue");
  EXPECT_TRUE(qApp->styleSheet().startsWith(QStringLiteral("/* VCLSTYLE Name=\"Metro Blue\"")));
  EXPECT_TRUE(TStyleManager::TrySetStyle(u"Windows"));
  EXPECT_TRUE(qApp->styleSheet().isEmpty());
}

TEST_F(StyleTest, AnUnknownStyleIsReportedInTheErrorBox) {
  TMessageBoxSeen seen;
  // Registered first: TrySetStyle shows the error box before it returns, and this wait is what
  // closes it.
  vcl_testing::AnswerMessageBox(seen);
  EXPECT_FALSE(TStyleManager::TrySetStyle(u"Metro Green"));
  ASSERT_TRUE(seen.seen);
  EXPECT_EQ(seen.text, QStringLiteral("Style 'Metro Green' not found."));
  EXPECT_EQ(seen.icon, QMessageBox::Critical);
  // A failed change keeps the style that was active before, here the Windows style the fixture
  // restores.
  EXPECT_EQ(TStyleManager::ActiveStyleName(), u"Windows");
}

TEST_F(StyleTest, WithoutTheErrorReportAFailureIsOnlyTheResult) {
  EXPECT_FALSE(TStyleManager::TrySetStyle(u"Metro Green", false));
  EXPECT_FALSE(vcl_testing::ModalPending());
}

}  // namespace
