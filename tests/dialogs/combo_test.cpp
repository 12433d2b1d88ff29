// The number combo: its five codes (Enter with a changed value, tracking, leaving the edit, a
// slider change, Enter on the saved value), the slider's steps clamped at the limits and giving
// the edit the focus with its text selected, enabling both parts, and a randomized run of key
// and mouse events against a model of what must always hold.
#include <memory>
#include <random>

#include "controlmath.h"
#include "fixture.h"

namespace dialkit_test {
namespace {

class ComboTest : public ControlsTest {
 protected:
  void TearDown() override {
    combo_.reset();
    ControlsTest::TearDown();
  }
  bool Attach(int32_t minimum, int32_t maximum, int32_t value, bool track = false) {
    if (!combo_->SubclassEdit(100, 101, dialog_, minimum, maximum, track)) return false;
    combo_->SetValue(value);
    dialog_->GotoDlgCtrl(Edit());
    Pump();
    TakeHeard();
    return true;
  }
  HWND Edit() const { return combo_->m_hWnd; }
  HWND Slider() const { return combo_->Slider().m_hWnd; }
  std::string Text() const { return combo_->GetWindowText(); }
  static std::vector<Heard> Codes(std::vector<LPARAM> codes) {
    std::vector<Heard> heard;
    for (LPARAM code : codes) heard.push_back({WM_NUMBERCOMBO, 100, code});
    return heard;
  }
  // A press on the slider's right arrow (x 151) or left arrow (x 8), released at once.
  void Step(int16_t x) {
    Down(Slider(), x, 10);
    Up(Slider(), x, 10);
    Pump();
  }
  std::unique_ptr<CNumberCombo> combo_ = std::make_unique<CNumberCombo>();
};

TEST_F(ComboTest, EnterLeavingAndTheSliderSendTheirCodes) {
  ASSERT_TRUE(Attach(0, 100, 40));
  Type("55");
  Key(VK_RETURN);
  EXPECT_EQ(TakeHeard(), (std::vector<Heard>{{WM_NUMBERENTER, 100, 0}, {WM_NUMBERCOMBO, 100, NC_ENTER}}));
  EXPECT_EQ(combo_->Slider().GetPos(), 55);
  // The same number typed again: code 5 only.
  SendMessage(Edit(), EM_SETSEL, 0, LPARAM(MAKELONG(0, 0xFFFF)));
  Type("55");
  Key(VK_RETURN);
  EXPECT_EQ(TakeHeard(), Codes({NC_SAME}));
  // Leaving the edit validates it, moves the slider and says so.
  SendMessage(Edit(), EM_SETSEL, 0, LPARAM(MAKELONG(0, 0xFFFF)));
  Type("150");
  Key(VK_TAB);
  EXPECT_EQ(TakeHeard(), Codes({NC_KILLFOCUS}));
  EXPECT_EQ(Text(), "100");
  EXPECT_EQ(combo_->Slider().GetPos(), 100);
  // A step at the maximum is not asked for; one down is, and focuses and selects the edit.
  Step(151);
  EXPECT_TRUE(TakeHeard().empty());
  EXPECT_EQ(GetFocus(), GetDlgItem(dialog_->m_hWnd, 102));
  Step(8);
  EXPECT_EQ(TakeHeard(), Codes({NC_SLIDER}));
  EXPECT_EQ(Text(), "99");
  EXPECT_EQ(combo_->SavedValue(), 99);
  EXPECT_EQ(GetFocus(), Edit());
  EXPECT_EQ(DWORD(SendMessage(Edit(), EM_GETSEL, 0, 0)), MAKELONG(0, 2));
  EXPECT_FALSE(combo_->GetModify());
}

TEST_F(ComboTest, DraggingReportsWhileTrackingOnlyWhenAsked) {
  for (bool track : {false, true}) {
    SCOPED_TRACE(track);
    auto combo = std::make_unique<CNumberCombo>();
    combo_.swap(combo);
    combo.reset();
    ASSERT_TRUE(Attach(0, 1000, 0, track));
    Down(Slider(), 60, 10);  // on the track: the thumb jumps there
    Move(Slider(), 80, 10);
    Move(Slider(), 100, 10);
    const std::string during = Text();
    Up(Slider(), 100, 10);
    Pump();
    std::vector<LPARAM> codes;
    if (track) codes = {NC_TRACKING, NC_TRACKING};
    codes.push_back(NC_SLIDER);
    EXPECT_EQ(TakeHeard(), Codes(codes));
    EXPECT_EQ(Text(), std::to_string(combo_->Slider().GetPos()));
    EXPECT_EQ(during, Text()) << "the edit follows the thumb";
    EXPECT_EQ(combo_->SavedValue(), combo_->Slider().GetPos());
    combo_->UnsubclassWindow();
    combo_->Slider().UnsubclassWindow();
  }
}

TEST_F(ComboTest, StepsAtTheEndsOfThe32BitRangeDoNotWrap) {
  ASSERT_TRUE(Attach(INT32_MIN, INT32_MIN + 5, INT32_MIN + 1));
  Step(8);
  EXPECT_EQ(Text(), std::to_string(INT32_MIN));
  Step(8);
  EXPECT_TRUE(TakeHeard().size() == 1) << "only the first step";
  // A value the edit shows past the range reads clamped when stepped.
  SetWindowText(Edit(), "-99999999999");
  SendMessage(Edit(), WM_FLIPSLIDER, FS_LEFTSTEP, 0);  // as the slider asks its owner
  EXPECT_EQ(Text(), std::to_string(INT32_MIN));
}

TEST_F(ComboTest, EnablingTakesBothParts) {
  ASSERT_TRUE(Attach(0, 10, 3));
  combo_->EnableWindow(FALSE);
  EXPECT_FALSE(IsWindowEnabled(Edit()));
  EXPECT_FALSE(IsWindowEnabled(Slider()));
  combo_->EnableWindow(TRUE);
  EXPECT_TRUE(IsWindowEnabled(Slider()));
  combo_->SetRange(-5, 5);
  EXPECT_EQ(combo_->Style(), PES_NUMBERS | PES_MINUS);
  int32_t lo = 0, hi = 0;
  combo_->Slider().GetRange(&lo, &hi);
  EXPECT_EQ(lo, -5);
  EXPECT_EQ(hi, 5);
}

// Random key and mouse events into a combo. After each: the slider's value, the saved value and
// (away from the edit) the text stay within the range; every notification is one the event may
// cause by the tables; a slider change leaves the edit focused and showing the slider's value.
TEST_F(ComboTest, RandomEventsKeepTheTables) {
  std::mt19937 random(7);
  struct Range {
    int32_t lo, hi;
  };
  for (const Range range : {Range{0, 100}, Range{-50, 50}, Range{10, 20}, Range{INT32_MAX - 8, INT32_MAX}}) {
    SCOPED_TRACE(range.lo);
    auto fresh = std::make_unique<CNumberCombo>();
    combo_.swap(fresh);
    fresh.reset();
    const bool track = random() % 2 == 0;
    ASSERT_TRUE(Attach(range.lo, range.hi, range.lo, track));
    enum Kind { kType, kEnter, kEsc, kTab, kBackTab, kBackspace, kFocusEdit, kFocusOther, kSlider, kWait };
    for (int step = 0; step < 400; ++step) {
      const Kind kind = Kind(random() % 10);
      switch (kind) {
        case kType: {
          static const char keys[] = "0123456789-x:";
          const char text[2] = {keys[random() % (sizeof keys - 1)], 0};
          Type(text);
          break;
        }
        case kEnter:
          Key(VK_RETURN);
          break;
        case kEsc:
          Key(VK_ESCAPE);
          break;
        case kTab:
          Key(VK_TAB);
          break;
        case kBackTab:
          Key(VK_TAB, true);
          break;
        case kBackspace:
          Key(VK_BACK);
          break;
        case kFocusEdit:
          dialog_->GotoDlgCtrl(Edit());
          break;
        case kFocusOther:
          dialog_->GotoDlgCtrl(GetDlgItem(dialog_->m_hWnd, 102));
          break;
        case kSlider: {
          const int16_t x = int16_t(random() % 160);
          Down(Slider(), x, 10);
          for (int moves = int(random() % 3); moves > 0; --moves)
            Move(Slider(), int16_t(int(random() % 260) - 50), 10);
          if (random() % 2) Wait(int(random() % 400));
          Up(Slider(), x, 10);
          break;
        }
        case kWait:
          Wait(int(random() % 100));
          break;
      }
      Pump();
      // The values stay within the range.
      const double value = combo_->Slider().Value();
      ASSERT_GE(value, double(range.lo));
      ASSERT_LE(value, double(range.hi));
      ASSERT_GE(combo_->SavedValue(), range.lo);
      ASSERT_LE(combo_->SavedValue(), range.hi);
      if (GetFocus() != Edit()) {
        bool found = false;
        const int32_t shown = dialkit::detail::ReadNumber(Text(), &found);
        ASSERT_TRUE(found) << "\"" << Text() << "\"";
        ASSERT_GE(shown, range.lo);
        ASSERT_LE(shown, range.hi);
      }
      // Each notification is one this kind of event may cause.
      const std::vector<Heard> heard = TakeHeard();
      bool sliderChange = false;
      for (const Heard& h : heard) {
        SCOPED_TRACE(Describe(heard) + " after event " + std::to_string(kind));
        if (h.message == WM_COMMAND) {
          const bool refused = h.wParam == 100 && h.lParam == LPARAM(PE_BADINPUT) && kind == kType;
          const bool button = (h.wParam == IDOK && kind == kEnter) || (h.wParam == IDCANCEL && kind == kEsc);
          ASSERT_TRUE(refused || button);
        } else if (h.message == WM_NUMBERENTER) {
          ASSERT_EQ(kind, kEnter);
        } else {
          ASSERT_EQ(h.message, WM_NUMBERCOMBO);
          ASSERT_EQ(h.wParam, 100u);
          switch (h.lParam) {
            case NC_ENTER:
            case NC_SAME:
              ASSERT_EQ(kind, kEnter);
              break;
            case NC_TRACKING:
              ASSERT_TRUE(track && kind == kSlider);
              break;
            case NC_KILLFOCUS:
              ASSERT_TRUE(kind == kTab || kind == kBackTab || kind == kFocusOther || kind == kSlider ||
                          kind == kEnter || kind == kEsc);
              break;
            case NC_SLIDER:
              ASSERT_TRUE(kind == kSlider || kind == kWait);
              sliderChange = true;
              break;
            default:
              FAIL() << "code " << h.lParam;
          }
        }
      }
      if (sliderChange) {
        ASSERT_EQ(GetFocus(), Edit());
        ASSERT_EQ(Text(), std::to_string(combo_->SavedValue()));
      }
    }
    combo_->UnsubclassWindow();
    combo_->Slider().UnsubclassWindow();
    SetFocus(0);
  }
}

}  // namespace
}  // namespace dialkit_test
