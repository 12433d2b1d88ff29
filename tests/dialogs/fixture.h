// What the dialog-control tests share: the nine slider bitmaps in the test program's resource
// table (solid colours, so painted pixels tell which one was drawn), the library started as the
// host starts it, and a dialog with OK, Cancel, an edit (100), a slider item (101, 160 x 20) and
// a second edit (102) that records every notification it receives.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "dialkit/dialkit.h"
#include "leakcheck.h"
#include "platform/kernel.h"
#include "platform/testing.h"
#include "platform/testing_input.h"
#include "platform/user.h"

namespace dialkit_test {

// The bitmaps' colours, in the order of kFlipSliderBitmaps.
constexpr uint32_t kColours[9] = {0xFF0000, 0x800000, 0x400000, 0x0000FF, 0x000080,
                                  0x000040, 0x00FF00, 0x008000, 0x004000};
constexpr int16_t kArrowWidth = 16, kArrowHeight = 20, kThumbWidth = 10, kThumbHeight = 16;

std::vector<uint8_t> SolidDib(int width, int height, uint32_t rgb);
// Installs the table (all nine, or all but the one named) for the scope's life.
class SliderBitmaps {
 public:
  explicit SliderBitmaps(const char* leaveOut = nullptr);
  ~SliderBitmaps();

 private:
  std::vector<std::vector<uint8_t>> bits_;
  std::vector<platform::Resource> table_;
  const platform::Resource* previous_;
};

struct Heard {
  UINT message;
  WPARAM wParam;
  LPARAM lParam;
  bool operator==(const Heard& o) const {
    return message == o.message && wParam == o.wParam && lParam == o.lParam;
  }
};
std::string Describe(const std::vector<Heard>& heard);

class TestDialog : public CDialog {
 public:
  TestDialog();
  std::vector<Heard> heard;
  // WM_COMMAND of a refused character is answered -1 when set.
  bool refuseBeeps = false;
  void OnOK() override { EndDialog(IDOK); }

 protected:
  LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam) override;
};

// Every test: the library loaded and started, a dialog made; at the end nothing left: no
// windows, bitmaps, DCs, capture or focus.
class ControlsTest : public limner::testing::CountedTest {
 protected:
  void SetUp() override;
  void TearDown() override;
  // Everything waiting in the queue, through the dialog manager.
  void Pump();
  // The clock moved on one millisecond at a time, the queue emptied after each.
  void Wait(int milliseconds);
  // Mouse input on a window at its client point (the cursor moved there).
  void Down(HWND window, int16_t x, int16_t y) { platform::testing::MouseDown(window, x, y); }
  void Move(HWND window, int16_t x, int16_t y) { platform::testing::MouseMove(window, x, y); }
  void Up(HWND window, int16_t x, int16_t y) { platform::testing::MouseUp(window, x, y); }
  // A key through the dialog manager, as a person presses it.
  void Key(UINT key, bool shift = false);
  void Type(const char* text);
  std::vector<Heard> TakeHeard();

  SliderBitmaps bitmaps_;
  HINSTANCE library_ = 0;
  TestDialog* dialog_ = nullptr;
};

}  // namespace dialkit_test
