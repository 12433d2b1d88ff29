// The parsed edits: the character classes each style lets through (a refused one tells the parent
// with code 0x8000 and beeps unless the parent answers -1), Enter and Esc pressing the dialog's
// buttons while the text is unmodified, and the number edit's range, text limit, reading of its
// text, validation when the focus leaves, Enter, Esc and Tab.
#include <memory>

#include "fixture.h"

namespace dialkit_test {
namespace {

class EditsTest : public ControlsTest {
 protected:
  void TearDown() override {
    edit_.reset();
    number_.reset();
    ControlsTest::TearDown();
  }
  HWND Edit(UINT id) const { return GetDlgItem(dialog_->m_hWnd, int16_t(id)); }
  std::string Text(UINT id) const {
    char text[128];
    GetWindowText(Edit(id), text, sizeof text);
    return text;
  }
  void Focus(UINT id) {
    dialog_->GotoDlgCtrl(Edit(id));
    Pump();
  }
  std::unique_ptr<CParsedEdit> edit_ = std::make_unique<CParsedEdit>();
  std::unique_ptr<CNumberParsedEdit> number_ = std::make_unique<CNumberParsedEdit>();
};

TEST_F(EditsTest, EachStyleLetsItsCharacterClassesThrough) {
  struct Case {
    const char* why;
    WORD style;
    const char* typed;
    const char* text;
    size_t refused;
  };
  const Case cases[] = {
      {"digits refuse '-' and letters", PES_NUMBERS, "1a-2", "12", 2},
      {"digits and minus", PES_NUMBERS | PES_MINUS, "-1a", "-1", 1},
      {"letters", PES_LETTERS, "ab1Z", "abZ", 1},
      {"the colon", PES_COLON, ":1", ":", 1},
      {"every other character from 32 up", PES_OTHERCHARS, "# 1\xe9", "# \xe9", 1},
      {"Backspace is a control character", PES_NUMBERS, "12\b3", "13", 0},
      {"Enter types nothing", PES_NUMBERS, "1\r2", "12", 0},
      {"style 0 refuses everything", 0, "1a\b", "", 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    CParsedEdit edit;
    SetWindowText(Edit(102), "");
    ASSERT_TRUE(edit.SubclassEdit(102, dialog_, c.style));
    Focus(102);
    platform::testing::ClearBeeps();
    Type(c.typed);
    EXPECT_EQ(Text(102), c.text);
    const std::vector<Heard> refused(c.refused, Heard{WM_COMMAND, 102, LPARAM(PE_BADINPUT)});
    EXPECT_EQ(TakeHeard(), refused) << Describe(dialog_->heard);
    EXPECT_EQ(platform::testing::Beeps(), std::vector<UINT>(c.refused, UINT(-1)));
    edit.UnsubclassWindow();
    SetFocus(0);
  }
  // A parent answering -1 keeps the beep from sounding.
  dialog_->refuseBeeps = true;
  ASSERT_TRUE(edit_->SubclassEdit(0, dialog_, PES_NUMBERS, Edit(102)));
  Focus(102);
  platform::testing::ClearBeeps();
  Type("x");
  EXPECT_EQ(TakeHeard().size(), 1u);
  EXPECT_TRUE(platform::testing::Beeps().empty());
  EXPECT_FALSE(CParsedEdit().SubclassEdit(555, dialog_, PES_ALL)) << "no such item";
}

TEST_F(EditsTest, EnterAndEscPressTheDialogsButtonsWhileTheTextIsUnmodified) {
  ASSERT_TRUE(edit_->SubclassEdit(102, dialog_, PES_ALL));
  Focus(102);
  Key(VK_RETURN);
  EXPECT_EQ(TakeHeard(), (std::vector<Heard>{{WM_COMMAND, IDOK, 0}})) << "the default button";
  Key(VK_ESCAPE);
  EXPECT_EQ(TakeHeard(), (std::vector<Heard>{{WM_COMMAND, IDCANCEL, 0}}));
  // A modified number edit commits on Enter instead.
  ASSERT_TRUE(number_->SubclassEdit(100, dialog_, 0, 100));
  number_->SetValue(5);
  Focus(100);
  Type("7");
  Key(VK_RETURN);
  EXPECT_EQ(TakeHeard(), (std::vector<Heard>{{WM_NUMBERENTER, 100, 0}}));
  EXPECT_EQ(number_->SavedValue(), 7);
  EXPECT_FALSE(number_->GetModify());
}

TEST_F(EditsTest, NumberEditsKeepTheirValueInTheRange) {
  struct Case {
    const char* why;
    int32_t minimum, maximum, start;
    const char* typed;  // over the whole text, after the edit took the focus
    UINT key;           // then: VK_TAB (leave), VK_RETURN, VK_ESCAPE
    const char* text;
    int32_t saved;
  };
  const Case cases[] = {
      {"150 in 0-100 shows 100", 0, 100, 40, "150", VK_TAB, "100", 40},
      {"an empty field shows the saved value", 0, 100, 40, "\b", VK_TAB, "40", 40},
      {"Enter commits", 0, 100, 40, "77", VK_RETURN, "77", 77},
      {"Enter clamps first", 0, 100, 40, "999", VK_RETURN, "100", 100},
      {"Esc puts the saved value back", 0, 100, 40, "12", VK_ESCAPE, "40", 40},
      {"a '-' allowed below zero, the limit 3", -50, 50, 0, "-123", VK_TAB, "-12", 0},
      {"a '-' refused from zero up", 0, 50, 9, "-5", VK_TAB, "5", 9},
      {"40000 in 0-100000", 0, 100000, 1, "40000", VK_RETURN, "40000", 40000},
      {"a lone '-' is no number", -9, 9, 3, "-", VK_TAB, "3", 3},
      {"below the minimum", 10, 20, 15, "3", VK_TAB, "10", 15},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    CNumberParsedEdit edit;
    ASSERT_TRUE(edit.SubclassEdit(100, dialog_, c.minimum, c.maximum));
    edit.SetValue(c.start);
    Focus(100);
    EXPECT_EQ(edit.SavedValue(), c.start) << "the focus commits the text";
    Type(c.typed);
    Key(c.key);
    if (c.key == VK_TAB) {
      EXPECT_EQ(GetFocus(), Edit(102)) << "Tab moved the focus";
    }
    EXPECT_EQ(Text(100), c.text);
    EXPECT_EQ(edit.SavedValue(), c.saved);
    TakeHeard();
    SetFocus(0);
    Pump();
    edit.UnsubclassWindow();
  }
}

TEST_F(EditsTest, TextsAreReadSafely) {
  ASSERT_TRUE(number_->SubclassEdit(100, dialog_, -50, 50));
  struct Case {
    const char* text;
    int32_t value;          // GetValue: saturated at 32 bits, not clamped
    const char* after;      // the text once read
    const char* validated;  // after Validate: clamped, or the saved value for no number
  };
  number_->SetValue(4);
  Focus(102);
  Focus(100);  // the saved value is 4
  const Case cases[] = {
      {"12-3", 4, "", "4"},
      {"-7", -7, "-7", "-7"},
      {"9999999999", INT32_MAX, "9999999999", "50"},
      {"-99999999999999999999999999999999999999", INT32_MIN, "-99999999999999999999999999999999999999",
       "-50"},
      {"   ", 4, "   ", "4"},
      {"3 9", 3, "3 9", "3 9"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    SetWindowText(Edit(100), c.text);
    EXPECT_EQ(number_->GetValue(), c.value);
    EXPECT_EQ(Text(100), c.after);
    number_->Validate();
    EXPECT_EQ(Text(100), c.validated);
  }
  int32_t lo = 0, hi = 0;
  number_->SetRange(9, 1);
  number_->GetRange(&lo, &hi);
  EXPECT_EQ(lo, -50) << "a maximum below the minimum changes nothing";
  EXPECT_EQ(hi, 50);
  number_->SetRange(INT32_MIN, 0);
  SetWindowText(Edit(100), "");
  Type("-2147483648999");
  EXPECT_EQ(Text(100), "-2147483648") << "the limit is the minimum's width, 11";
}

TEST_F(EditsTest, TabAndShiftTabMoveTheFocusThroughTheDialog) {
  ASSERT_TRUE(number_->SubclassEdit(100, dialog_, 0, 9));
  Focus(100);
  Key(VK_TAB);
  EXPECT_EQ(GetFocus(), Edit(102));
  Key(VK_TAB);  // a plain edit: the dialog manager moves it
  EXPECT_EQ(GetFocus(), Edit(IDOK));
  Focus(100);
  Key(VK_TAB, true);
  EXPECT_EQ(GetFocus(), Edit(IDCANCEL)) << "backwards, round to the last";
  EXPECT_TRUE(TakeHeard().empty());
}

}  // namespace
}  // namespace dialkit_test
