/*
 * Checks the reader that builds a form from its text description. A test form publishes its fields
 * and methods by name, then hands the description to ReadForm, which makes the objects, sets their
 * properties, fills the matching fields and binds the events. Good descriptions are checked
 * through the finished form, bad ones by the message of the EReadError they raise. Creating the
 * form and firing its OnCreate are separate steps.
 */
#include <gtest/gtest.h>

#include <QWidget>

#include "platform/vcl/comctrls.h"
#include "platform/vcl/dialogs.h"
#include "platform/vcl/forms.h"
#include "platform/vcl/stdctrls.h"
#include "tests/vcl/testing.h"

namespace {

// A form whose description the test gives.
struct Described : vcl::TForm {
  // The names must be published before ReadForm runs, as it looks up fields and handlers among
  // them. A reading error leaves through this constructor, so no form exists afterwards. With
  // publishAll false, only the handler Created is known.
  Described(const char16_t* description, bool publishAll = true) : TForm(nullptr) {
    vcl::TPublished published;
    if (publishAll) {
      published.Field(u"Caption1", Caption1);
      published.Field(u"List1", List1);
      published.Field(u"Go", Go);
      published.Field(u"Dialog1", Dialog1);
      published.Method(u"GoClick", this, &Described::GoClick);
    }
    published.Method(u"Created", this, &Described::Created);
    ReadForm(description, published);
  }
  void GoClick(rtl::TObject*) { ++clicks; }
  void Created(rtl::TObject*) { ++created; }
  vcl::TLabel* Caption1 = nullptr;
  vcl::TComboBox* List1 = nullptr;
  vcl::TButton* Go = nullptr;
  vcl::TOpenDialog* Dialog1 = nullptr;
  int clicks = 0, created = 0;
};

class ReaderTest : public vcl_testing::WindowTest {};

TEST_F(ReaderTest, PropertiesEventsAndFieldsComeFromTheDescription) {
  Described form(uR"(
object Main: TDescribed
  Caption = 'It''s ' + 'one'#32'form'
  ClientWidth = 300
  ClientHeight = 120
  BorderStyle = bsSingle
  BorderIcons = [biSystemMenu]
  OnCreate = Created
  object Caption1: TLabel
    Left = 4
    Top = 6
    Caption = #20013#25991
  end
  object List1: TComboBox
    Left = 10
    Top = 30
    Width = 60
    Height = 21
    Style = csDropDownList
    Items.Strings = (
      'E'
      'F')
    TabOrder = 1
  end
  object Go: TButton
    Left = 80
    Top = 30
    Width = 75
    Height = 25
    Caption = 'Go'
    TabOrder = 0
    OnClick = GoClick
  end
  object Dialog1: TOpenDialog
    Filter = 'All|*.*'
  end
end
)");
  EXPECT_EQ(form.Name(), u"Main");
  // A doubled quote stands for one quote, the plus joins two pieces, and #32 is the character with
  // that decimal code, a space.
  EXPECT_EQ(form.Caption(), u"It's one form");
  EXPECT_EQ(form.ClientWidth(), 300);
  EXPECT_EQ(form.ClientHeight(), 120);
  EXPECT_EQ(form.BorderIcons(), vcl::biSystemMenu);
  ASSERT_NE(form.Caption1, nullptr);
  // The decimal codes 20013 and 25991 are 4E2D and 6587 in hexadecimal.
  EXPECT_EQ(form.Caption1->Caption(), u"\u4e2d\u6587");
  EXPECT_EQ(form.Caption1->Left(), 4);
  ASSERT_NE(form.List1, nullptr);
  EXPECT_EQ(form.List1->Items()->Count(), 2);
  // Reading the items in chooses none of them.
  EXPECT_EQ(form.List1->ItemIndex(), -1);
  EXPECT_EQ(form.List1->Left(), 10);
  EXPECT_EQ(form.List1->Width(), 60);
  EXPECT_EQ(form.List1->Parent(), &form);
  ASSERT_NE(form.Go, nullptr);
  // The click reaches the form's own method, which the description names only as text.
  form.Go->Click();
  EXPECT_EQ(form.clicks, 1);
  ASSERT_NE(form.Dialog1, nullptr);
  EXPECT_EQ(form.Dialog1->Filter(), u"All|*.*");
  EXPECT_EQ(form.ComponentCount(), 4);  // the form owns every object of its description
  EXPECT_EQ(form.created, 0);           // OnCreate waits for AfterConstruction
  // The form is built directly here, so the test makes this call itself to let OnCreate fire.
  form.AfterConstruction();
  EXPECT_EQ(form.created, 1);
  // Tab order follows TabOrder, not the order of the description.
  form.Show();
  // Two steps give three widgets, the starting one included: the button has order 0, the combo box
  // 1, and then the walk returns to the button. The label takes no part.
  EXPECT_EQ(vcl_testing::TabWalk(form.Widget(), 2),
            (std::vector<QWidget*>{form.Go->Widget(), form.List1->Widget(), form.Go->Widget()}));
}

struct BadCase {
  const char* name;
  const char16_t* description;
  const char* expected;  // a part of the error message
};
void PrintTo(const BadCase& c, std::ostream* os) { *os << c.name; }

class ReaderErrors : public ReaderTest, public ::testing::WithParamInterface<BadCase> {};

TEST_P(ReaderErrors, ADescriptionThatCannotBeReadSaysWhereAndWhy) {
  // Only EReadError is caught; an exception of another type fails the test.
  try {
    Described form(GetParam().description);
    FAIL() << "no error for " << rtl::ToUtf8(GetParam().description);
  } catch (const vcl::EReadError& e) {
    // Only a part of the message has to match, so a case can check the reason without the line
    // number.
    EXPECT_NE(std::string(e.what()).find(GetParam().expected), std::string::npos) << e.what();
  }
}

INSTANTIATE_TEST_SUITE_P(
    Descriptions, ReaderErrors,
    ::testing::Values(
        BadCase{"UnknownProperty", u"object F: T\n  Colour = clRed\nend", "line 2: Property Colour does not exist in TForm"},
        BadCase{"UnknownMethod", u"object F: T\n  OnCreate = Missing\nend", "Method Missing not found"},
        BadCase{"UnknownClass", u"object F: T\n  object X: TGrid\n  end\nend", "Class TGrid not found"},
        BadCase{"FieldOfAnotherClass", u"object F: T\n  object Go: TLabel\n  end\nend", "Invalid class type for field Go"},
        BadCase{"UnterminatedString", u"object F: T\n  Caption = 'open\nend", "unterminated string"},
        BadCase{"WrongKindOfValue", u"object F: T\n  ClientWidth = 'wide'\nend", "Invalid property value for ClientWidth"},
        BadCase{"UnknownEnumerationValue", u"object F: T\n  Position = poNowhere\nend", "Invalid property value poNowhere for Position"},
        BadCase{"TextAfterTheEnd", u"object F: T\nend\nend", "text after the form's end"},
        BadCase{"ControlWithoutParent", u"object F: T\n  object D: TOpenDialog\n    object L: TLabel\n    end\n  end\nend",
                "Control L has no parent"}),
    [](const auto& info) { return std::string(info.param.name); });

// No field is published for this label, so it can only be reached through the form's component
// list, where it must still appear under its name.
TEST_F(ReaderTest, ADescriptionNamingAnUnpublishedControlStillMakesIt) {
  Described form(u"object F: T\n  object Other: TLabel\n    Caption = 'x'\n  end\nend", false);
  ASSERT_EQ(form.ComponentCount(), 1);
  EXPECT_EQ(form.Components(0)->Name(), u"Other");
}

}  // namespace
