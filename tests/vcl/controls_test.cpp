/*
 * Checks what the common controls share, through the Qt widgets beneath them: ownership, bounds,
 * hints and the texts handed to screen readers. It also covers rules of single controls, such as
 * the shield icon, the progress range and the click of a check box. Most tests set a property on
 * the control and then read the result from its widget. A control has an owner, which frees it,
 * and separately a parent, in which it is shown.
 */
#include <gtest/gtest.h>

#include <QAccessible>
#include <QLabel>
#include <QPushButton>

#include "platform/vcl/comctrls.h"
#include "platform/vcl/forms.h"
#include "platform/vcl/stdctrls.h"
#include "tests/vcl/testing.h"

namespace {

class ControlsTest : public vcl_testing::WindowTest {};

TEST_F(ControlsTest, AFormFreesItsControlsAndAControlFreedFirstLeavesIt) {
  auto* form = new vcl::TForm(nullptr);
  auto* label = new vcl::TLabel(form);
  label->SetParent(form);
  auto* button = new vcl::TButton(form);
  button->SetParent(form);
  EXPECT_EQ(form->ComponentCount(), 2);
  EXPECT_EQ(form->ControlCount(), 2);
  // The label has to leave both the owner's component list and the parent's control list here, or
  // the form would later free it a second time.
  delete label;
  EXPECT_EQ(form->ComponentCount(), 1);
  EXPECT_EQ(form->ControlCount(), 1);
  EXPECT_EQ(button->Widget()->parentWidget(), form->Widget());
  delete form;  // frees the button; the sanitizer build sees a double free or a leak
}

TEST_F(ControlsTest, BoundsAreThoseSet) {
  vcl::TForm form(nullptr);
  vcl::TEdit edit(nullptr);
  edit.SetParent(&form);
  edit.SetBounds(8, 53, 350, 21);
  EXPECT_EQ(edit.Widget()->geometry(), QRect(8, 53, 350, 21));
  // Each setter changes one value and keeps the other three: left goes from 8 to 9, width from 350
  // to 100, while 53 and 21 stay.
  edit.SetLeft(9);
  edit.SetWidth(100);
  EXPECT_EQ(edit.Widget()->geometry(), QRect(9, 53, 100, 21));
  edit.SetParent(nullptr);
}

TEST_F(ControlsTest, AHintShowsOnlyWhereShowHintHolds) {
  vcl::TForm form(nullptr);
  // Locals are destroyed in reverse order, so both buttons go before the form that owns them and
  // have left its list when the form frees the rest.
  vcl::TButton own(&form), inherits(&form);
  own.SetParent(&form);
  inherits.SetParent(&form);
  own.SetHint(u"Re applies USB boot entry ");
  inherits.SetHint(u"inherited");
  EXPECT_TRUE(own.Widget()->toolTip().isEmpty());  // the form shows no hints by default
  // From here this button follows its own setting. The other one still follows the form, where
  // hints are off, so its tip stays empty.
  own.SetParentShowHint(false);
  own.SetShowHint(true);
  EXPECT_EQ(own.Widget()->toolTip(), QStringLiteral("Re applies USB boot entry "));
  EXPECT_TRUE(inherits.Widget()->toolTip().isEmpty());
  // The form's new setting must reach a control that follows it at once, without its hint being
  // set again.
  form.SetShowHint(true);
  EXPECT_EQ(inherits.Widget()->toolTip(), QStringLiteral("inherited"));
  own.SetShowHint(false);
  EXPECT_TRUE(own.Widget()->toolTip().isEmpty());
}

TEST_F(ControlsTest, ElevationRequiredShowsTheShield) {
  vcl::TButton button(nullptr);
  auto* push = qobject_cast<QPushButton*>(button.Widget());
  EXPECT_TRUE(push->icon().isNull());
  button.SetElevationRequired(true);
  ASSERT_FALSE(push->icon().isNull());
  const QImage shield = push->icon().pixmap(16, 16).toImage();
  bool blue = false, yellow = false;
  for (int y = 0; y < shield.height(); ++y)
    for (int x = 0; x < shield.width(); ++x) {
      // Only fully opaque pixels count, so the soft edges of the drawing can't pass for either
      // colour.
      const QColor c = shield.pixelColor(x, y);
      blue |= c.alpha() == 255 && c.blue() > 150 && c.red() < 80;
      yellow |= c.alpha() == 255 && c.red() > 200 && c.green() > 150 && c.blue() < 100;
    }
  EXPECT_TRUE(blue && yellow);
  EXPECT_FALSE(push->autoDefault());
  button.SetElevationRequired(false);
  EXPECT_TRUE(push->icon().isNull());
}

TEST_F(ControlsTest, ProgressBarRunsFromZeroToAHundredAndStaysInRange) {
  vcl::TProgressBar bar(nullptr);
  EXPECT_EQ(bar.Min(), 0);
  EXPECT_EQ(bar.Max(), 100);
  EXPECT_EQ(bar.Position(), 0);
  // Each pair is the value set and the value read back: 150 is cut to 100 and -5 is raised to 0.
  // The first entry spells out std::pair because the bare braces after it take their type from it.
  for (auto [set, seen] : {std::pair{37, 37}, {100, 100}, {150, 100}, {-5, 0}, {0, 0}}) {
    bar.SetPosition(set);
    EXPECT_EQ(bar.Position(), seen) << set;
  }
  EXPECT_FALSE(bar.TabStop());
}

TEST_F(ControlsTest, CheckBoxClicksWhenItsStateChanges) {
  vcl::TCheckBox box(nullptr);
  int clicks = 0;
  box.OnClick = [&](rtl::TObject*) { ++clicks; };
  EXPECT_FALSE(box.Checked());
  box.SetChecked(true);
  // Setting the same state again is no change, so two calls give one click. Setting the state from
  // the program does count as a click.
  box.SetChecked(true);
  EXPECT_TRUE(box.Checked());
  EXPECT_EQ(clicks, 1);
}

TEST_F(ControlsTest, ScreenReadersGetEachControlsCaptionOrText) {
  vcl::TForm form(nullptr);
  vcl::TLabel label(&form);
  vcl::TButton button(&form);
  vcl::TCheckBox check(&form);
  vcl::TEdit edit(&form);
  vcl::TMemo memo(&form);
  for (vcl::TControl* c : std::initializer_list<vcl::TControl*>{&label, &button, &check, &edit, &memo})
    c->SetParent(&form);
  label.SetCaption(u"\u7cfb\u7edf\u6587\u4ef6:");
  button.SetCaption(u"\u9000\u51fa");
  check.SetCaption(u"\u683c\u5f0f\u5316\u9a71\u52a8\u5668");
  edit.SetText(u"/tmp/win8.iso");
  memo.SetText(u"log");
  // A caption is read as the accessible name, while what an edit or memo contains is read as its
  // value.
  auto name = [](vcl::TControl& c) { return QAccessible::queryAccessibleInterface(c.Widget())->text(QAccessible::Name); };
  auto value = [](vcl::TControl& c) { return QAccessible::queryAccessibleInterface(c.Widget())->text(QAccessible::Value); };
  EXPECT_EQ(name(label), QStringLiteral("\u7cfb\u7edf\u6587\u4ef6:"));
  EXPECT_EQ(name(button), QStringLiteral("\u9000\u51fa"));
  EXPECT_EQ(name(check), QStringLiteral("\u683c\u5f0f\u5316\u9a71\u52a8\u5668"));
  EXPECT_EQ(value(edit), QStringLiteral("/tmp/win8.iso"));
  EXPECT_EQ(value(memo), QStringLiteral("log"));
  for (vcl::TControl* c : std::initializer_list<vcl::TControl*>{&label, &button, &check, &edit, &memo})
    c->SetParent(nullptr);
}

}  // namespace
