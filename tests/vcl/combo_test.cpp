/*
 * Checks how a combo box keeps its item list, chosen index and text in step, and when it reports a
 * change. Each test starts with a new box in the drop-down-list style, whose change handler
 * records the index it reads at that moment. An empty record therefore proves that what the
 * program set fired nothing.
 */
#include <gtest/gtest.h>

#include <QComboBox>
#include <QtTest/QTest>

#include "platform/vcl/stdctrls.h"
#include "tests/vcl/testing.h"

namespace {

class ComboTest : public vcl_testing::WindowTest {
 protected:
  void SetUp() override {
    combo->SetStyle(vcl::csDropDownList);
    combo->OnChange = [this](rtl::TObject* sender) {
      EXPECT_EQ(sender, combo.get());
      changes.push_back(combo->ItemIndex());
    };
  }
  std::unique_ptr<vcl::TComboBox> combo = std::make_unique<vcl::TComboBox>(nullptr);
  std::vector<int> changes;
};

TEST_F(ComboTest, AddingItemsChoosesNone) {
  combo->Items()->Add(u"E");
  combo->Items()->Add(u"F");
  EXPECT_EQ(combo->Items()->Count(), 2);
  EXPECT_EQ(combo->Items()->Get(1), u"F");
  EXPECT_EQ(combo->ItemIndex(), -1);
  EXPECT_EQ(combo->Text(), u"");
  EXPECT_TRUE(changes.empty());
  EXPECT_THROW(combo->Items()->Get(2), rtl::Exception);
}

TEST_F(ComboTest, TheProgramChoosingIsNoChange) {
  combo->Items()->Add(u"E");
  combo->Items()->Add(u"F");
  combo->SetItemIndex(1);
  EXPECT_EQ(combo->ItemIndex(), 1);
  EXPECT_EQ(combo->Text(), u"F");
  // With two items, 7 is out of range; the box drops its choice of 1 and goes to -1 without an
  // error.
  combo->SetItemIndex(7);
  EXPECT_EQ(combo->ItemIndex(), -1);
  combo->SetText(u"E");
  EXPECT_EQ(combo->ItemIndex(), 0);
  EXPECT_TRUE(changes.empty());
}

TEST_F(ComboTest, TheUserChoosingIsAChange) {
  combo->Items()->Add(u"E");
  combo->Items()->Add(u"F");
  // The first Down moves from -1 to 0, the second from 0 to 1; the handler already sees the new
  // index each time.
  QTest::keyClick(combo->Widget(), Qt::Key_Down);
  QTest::keyClick(combo->Widget(), Qt::Key_Down);
  EXPECT_EQ(changes, (std::vector<int>{0, 1}));
  EXPECT_EQ(combo->Text(), u"F");
}

TEST_F(ComboTest, DropDownListTakesNoTyping) {
  auto* box = qobject_cast<QComboBox*>(combo->Widget());
  EXPECT_FALSE(box->isEditable());
  combo->SetStyle(vcl::csDropDown);
  EXPECT_TRUE(box->isEditable());
}

TEST_F(ComboTest, UpdatesAreHeldUntilTheLastEndUpdate) {
  combo->Items()->BeginUpdate();
  EXPECT_FALSE(combo->Widget()->updatesEnabled());
  combo->Items()->BeginUpdate();
  combo->Items()->Add(u"E");
  // This ends only the inner of two holds, so the widget must stay frozen.
  combo->Items()->EndUpdate();
  EXPECT_FALSE(combo->Widget()->updatesEnabled());
  combo->Items()->EndUpdate();
  EXPECT_TRUE(combo->Widget()->updatesEnabled());
  EXPECT_EQ(combo->Items()->UpdateCount(), 0);
}

}  // namespace
