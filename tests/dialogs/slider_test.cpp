// The flip slider: its range and rounding, presses on the track, the thumb and the arrows (steps
// at once, after 200 ms and every 50 ms, nothing at the limits), drags past the drag bounds and
// back, a double click, no arrows, a control too narrow for its track, the bitmaps it must have,
// and its painted pixels against a hand-drawn track.
#include <cmath>
#include <cstdlib>
#include <memory>

#include "fixture.h"
#include "platform/testing_gdi.h"

namespace dialkit_test {
namespace {

class SliderTest : public ControlsTest {
 protected:
  // A slider over the dialog's item 101, reporting to the dialog.
  bool Attach(int32_t minimum = 0, int32_t maximum = 100, BOOL arrows = TRUE) {
    return slider_.SubclassCreate(101, dialog_, nullptr, minimum, maximum, arrows) != 0;
  }

  HWND Window() const { return slider_.m_hWnd; }
  int16_t Middle() const { return int16_t(slider_.ClientRect().bottom / 2); }
  std::vector<Heard> Slider(std::vector<std::pair<WPARAM, LPARAM>> codes) {
    std::vector<Heard> heard;
    for (auto [code, value] : codes) heard.push_back({WM_FLIPSLIDER, code, value});
    return heard;
  }
  void TearDown() override {
    made_.reset();  // its window and its bitmaps
    ControlsTest::TearDown();
  }
  std::unique_ptr<CFlipSlider> made_ = std::make_unique<CFlipSlider>();
  CFlipSlider& slider_ = *made_;
};

TEST_F(SliderTest, RangesAndPositions) {
  ASSERT_TRUE(Attach());
  struct Case {
    int32_t lo, hi, pos, wantLo, wantHi, wantPos;
  };
  const Case cases[] = {
      {10, 5, 7, 5, 10, 7},
      {7, 7, 20, 7, 8, 8},
      {5, 10, 20, 5, 10, 10},
      {0, 100, -4, 0, 100, 0},
      {INT32_MAX, INT32_MAX, 0, INT32_MAX - 1, INT32_MAX, INT32_MAX - 1},
  };
  for (const Case& c : cases) {
    slider_.SetRange(c.lo, c.hi, TRUE);
    slider_.SetPos(c.pos, FALSE);
    int32_t lo = 0, hi = 0;
    slider_.GetRange(&lo, &hi);
    EXPECT_EQ(lo, c.wantLo);
    EXPECT_EQ(hi, c.wantHi);
    EXPECT_EQ(slider_.GetPos(), c.wantPos);
  }
  // SetRange clamps the value it holds.
  slider_.SetRange(0, 100, FALSE);
  slider_.SetPos(20, FALSE);
  slider_.SetRange(5, 10, FALSE);
  EXPECT_EQ(slider_.Value(), 10.0);
  // 160 wide: the track is what the thumb and both arrows leave.
  EXPECT_EQ(slider_.TrackLength(), 160 - kThumbWidth - 2 * kArrowWidth);
  EXPECT_TRUE(TakeHeard().empty());
}

TEST_F(SliderTest, APressOnTheTrackStartsADragThatEndsWithCodeFour) {
  ASSERT_TRUE(Attach());
  const int16_t x = 100;
  Down(Window(), x, Middle());
  EXPECT_EQ(slider_.PressedPart(), FS_THUMB);
  EXPECT_EQ(GetCapture(), Window());
  Pump();  // painted where it jumped
  // The thumb's centre is under the cursor.
  const RECT thumb = slider_.ThumbRect();
  EXPECT_LE(std::abs((thumb.left + thumb.right) / 2 - x), 1);
  const double value = (x - kThumbWidth / 2 - kArrowWidth) * 100.0 / slider_.TrackLength();
  EXPECT_DOUBLE_EQ(slider_.Value(), value);
  EXPECT_TRUE(TakeHeard().empty());
  Up(Window(), x, Middle());
  EXPECT_EQ(GetCapture(), 0);
  EXPECT_EQ(TakeHeard(), Slider({{FS_TRACKEND, LPARAM(std::lround(value))}}));
}

TEST_F(SliderTest, DraggingPastTheBoundsShowsTheSavedValueUntilTheCursorComesBack) {
  ASSERT_TRUE(Attach());
  slider_.SetPos(50, TRUE);
  const RECT thumb = slider_.ThumbRect();
  const int16_t grip = int16_t(thumb.left + 3);
  Down(Window(), grip, Middle());
  ASSERT_EQ(slider_.PressedPart(), FS_THUMB);
  Move(Window(), int16_t(grip + 20), Middle());
  const int32_t moved = slider_.GetPos();
  EXPECT_GT(moved, 50);
  // The drag bounds are the client area grown by its height (20) on every side.
  Move(Window(), int16_t(grip + 20), int16_t(Middle() + 35));
  EXPECT_EQ(slider_.Value(), 50.0) << "far below: the saved value";
  Move(Window(), int16_t(grip + 20), int16_t(Middle() + 25));
  EXPECT_EQ(slider_.GetPos(), moved) << "back inside: the drag goes on";
  Move(Window(), -200, Middle());
  EXPECT_EQ(slider_.GetPos(), 50);
  Up(Window(), -200, Middle());
  EXPECT_EQ(TakeHeard(), Slider({{FS_TRACKING, moved},
                                 {FS_TRACKING, 50},
                                 {FS_TRACKING, moved},
                                 {FS_TRACKING, 50},
                                 {FS_TRACKEND, 50}}));
}

TEST_F(SliderTest, HeldArrowsStepAtOnceAfter200MsThenEvery50Ms) {
  ASSERT_TRUE(Attach());
  slider_.SetPos(40, FALSE);
  Down(Window(), int16_t(160 - kArrowWidth / 2), Middle());
  EXPECT_EQ(TakeHeard().size(), 1u) << "at once";
  Wait(199);
  EXPECT_TRUE(TakeHeard().empty());
  Wait(1);
  EXPECT_EQ(TakeHeard(), Slider({{FS_RIGHTSTEP, 40}}));
  Wait(100);
  EXPECT_EQ(TakeHeard(), Slider({{FS_RIGHTSTEP, 40}, {FS_RIGHTSTEP, 40}})) << "the owner never moved it";
  // Off the arrow the steps stop; back on it they go on.
  Move(Window(), 80, Middle());
  Wait(100);
  EXPECT_TRUE(TakeHeard().empty());
  Move(Window(), int16_t(160 - kArrowWidth / 2), Middle());
  Wait(50);
  EXPECT_EQ(TakeHeard().size(), 1u);
  Up(Window(), int16_t(160 - kArrowWidth / 2), Middle());
  Wait(300);
  EXPECT_TRUE(TakeHeard().empty()) << "the release kills the timers";
}

TEST_F(SliderTest, ArrowsAtTheirLimitsSendNothing) {
  ASSERT_TRUE(Attach(-5, 5));
  for (auto [position, x] : {std::pair<int32_t, int16_t>{-5, 3}, std::pair<int32_t, int16_t>{5, 157}}) {
    slider_.SetPos(position, FALSE);
    Down(Window(), x, Middle());
    Wait(400);
    Up(Window(), x, Middle());
    EXPECT_TRUE(TakeHeard().empty()) << position;
  }
}

TEST_F(SliderTest, ADoubleClickIsNotASecondPress) {
  ASSERT_TRUE(Attach());
  const RECT thumb = slider_.ThumbRect();
  const int16_t x = int16_t(thumb.left + 2);
  Down(Window(), x, Middle());
  Up(Window(), x, Middle());
  SendMessage(Window(), WM_LBUTTONDBLCLK, MK_LBUTTON, LPARAM(MAKELONG(WORD(x), WORD(Middle()))));
  Up(Window(), x, Middle());
  EXPECT_EQ(TakeHeard(), Slider({{FS_TRACKEND, 0}}));
  EXPECT_EQ(GetCapture(), 0);
}

TEST_F(SliderTest, WithoutArrowsTheTrackStartsAtTheLeftEdge) {
  ASSERT_TRUE(Attach(0, 100, FALSE));
  EXPECT_EQ(slider_.TrackLength(), 160 - kThumbWidth);
  EXPECT_EQ(slider_.ThumbRect().left, 0);
  slider_.SetPos(100, TRUE);
  EXPECT_EQ(slider_.ThumbRect().right, 160);
  const auto pixels = platform::testing::WindowPixels(Window());
  ASSERT_EQ(pixels.width, 160);
  EXPECT_NE(pixels.At(2, 10), kColours[0]) << "no left arrow";
  EXPECT_EQ(pixels.At(155, 10), kColours[6]) << "the thumb at the right end";
  // A press at the left edge is on the track, not an arrow.
  Down(Window(), 1, Middle());
  EXPECT_EQ(slider_.GetPos(), 0);
  Up(Window(), 1, Middle());
}

TEST_F(SliderTest, ATrackOfNoLengthKeepsEveryValueAtTheMinimum) {
  HWND narrow = CreateWindow("STATIC", "", WS_CHILD | WS_VISIBLE, 0, 60, 30, 20, dialog_->m_hWnd, HMENU(120),
                             0, nullptr);
  ASSERT_TRUE(slider_.SubclassCreate(120, dialog_, nullptr, 0, 1000, TRUE));
  EXPECT_LT(slider_.TrackLength(), 0);
  Down(narrow, 15, 10);
  Move(narrow, 25, 10);
  EXPECT_EQ(slider_.Value(), 0.0);
  Up(narrow, 25, 10);
  slider_.SetPos(1000, TRUE);
  EXPECT_EQ(slider_.ThumbRect().left, kArrowWidth);
}

TEST_F(SliderTest, EveryBitmapMustLoad) {
  for (const char* missing : {"LEFT_UP", "RIGHT_GR", "THUMB_ON", "THUMB_GR"}) {
    SCOPED_TRACE(missing);
    SliderBitmaps lacking(missing);
    CFlipSlider slider;
    EXPECT_FALSE(slider.SubclassCreate(101, dialog_, nullptr, 0, 10, TRUE));
    slider.UnsubclassWindow();
  }
  CFlipSlider made;
  EXPECT_TRUE(made.Create(dialog_, RECT{0, 0, 100, 20}, 0, nullptr, 0, 10, TRUE));
  EXPECT_EQ(made.GetDlgCtrlID(), 0xE801u);
  EXPECT_FALSE(slider_.SubclassCreate(999, dialog_, nullptr, 0, 10, TRUE)) << "no such item";
}

TEST_F(SliderTest, PaintsArrowsTrackAndThumb) {
  ASSERT_TRUE(Attach());
  slider_.SetPos(100, TRUE);
  auto pixels = platform::testing::WindowPixels(Window());
  ASSERT_EQ(pixels.width, 160);
  ASSERT_EQ(pixels.height, 20);
  // The arrows stretched to the full height, the thumb 2 pixels in from top and bottom.
  EXPECT_EQ(pixels.At(0, 0), kColours[0]);
  EXPECT_EQ(pixels.At(15, 19), kColours[0]);
  EXPECT_EQ(pixels.At(144, 0), kColours[3]);
  EXPECT_EQ(pixels.At(134, 2), kColours[6]);
  EXPECT_EQ(pixels.At(143, 17), kColours[6]);
  EXPECT_NE(pixels.At(134, 1), kColours[6]);
  // The track: r = the client between the arrows, in by half a thumb, one up from the bottom.
  const int left = 16 + 5, right = 144 - 5, top = 0, bottom = 19;
  const uint32_t face = GetSysColor(COLOR_BTNFACE);
  const uint32_t faceRgb = (face & 0xFF) << 16 | (face & 0xFF00) | (face >> 16 & 0xFF);
  const int groove = top + (bottom - top) / 2 - 1, x1 = left + 5, x2 = right - 5;
  for (int x = 30; x < 125; ++x) {
    SCOPED_TRACE(x);
    EXPECT_EQ(pixels.At(x, top), 0x000000u) << "the rectangle's top";
    EXPECT_EQ(pixels.At(x, bottom - 1), 0x000000u) << "its bottom";
    EXPECT_EQ(pixels.At(x, bottom), 0xFFFFFFu) << "the white line below it";
    EXPECT_EQ(pixels.At(x, groove), 0x000000u);
    EXPECT_EQ(pixels.At(x, groove + 1), 0x808080u);
    EXPECT_EQ(pixels.At(x, groove + 2), 0xFFFFFFu);
    EXPECT_EQ(pixels.At(x, groove - 1), faceRgb);
  }
  EXPECT_EQ(pixels.At(x1, groove + 1), 0x000000u) << "the groove's one-pixel step";
  EXPECT_EQ(pixels.At(x1 - 1, groove), faceRgb) << "the groove starts at x1";
  EXPECT_EQ(pixels.At(left, 10), 0x000000u) << "the rectangle's left edge";
  EXPECT_EQ(pixels.At(left - 1, 10), faceRgb);
  (void)x2;

  // Pressed: the pressed bitmaps; disabled: the grey ones.
  Down(Window(), 3, Middle());
  RedrawWindow(Window(), nullptr, 0, RDW_INVALIDATE | RDW_UPDATENOW);
  EXPECT_EQ(platform::testing::WindowPixels(Window()).At(3, 3), kColours[1]);
  Up(Window(), 3, Middle());
  TakeHeard();
  slider_.EnableWindow(false);
  Down(Window(), 3, Middle());
  Up(Window(), 3, Middle());
  EXPECT_TRUE(TakeHeard().empty()) << "a disabled slider takes no presses";
  RedrawWindow(Window(), nullptr, 0, RDW_INVALIDATE | RDW_UPDATENOW);
  pixels = platform::testing::WindowPixels(Window());
  EXPECT_EQ(pixels.At(3, 3), kColours[2]);
  EXPECT_EQ(pixels.At(150, 3), kColours[5]);
  EXPECT_EQ(pixels.At(140, 10), kColours[8]);
  TakeHeard();
}

}  // namespace
}  // namespace dialkit_test
