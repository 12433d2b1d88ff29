// The dialog-control tests' shared fixture (see fixture.h).
#include "fixture.h"

#include <cstdio>

namespace dialkit_test {

// Supplies the test program's bitmap resources, a dialog that logs notifications, and helpers that
// drive its controls by simulated input. SolidDib builds each image in memory, and SliderBitmaps
// publishes them as a resource table for as long as it lives. ControlsTest holds that table as a
// member, so it is installed before SetUp loads the library and creates the dialog. Input goes
// through the dialog manager to the controls, their messages reach TestDialog::WindowProc, and
// TakeHeard hands the log over and empties it.
std::vector<uint8_t> SolidDib(int width, int height, uint32_t rgb) {
  const size_t stride = (size_t(width) * 3 + 3) / 4 * 4;
  std::vector<uint8_t> b(40 + stride * size_t(height), 0);
  auto put = [&](size_t at, uint32_t v, int bytes) {
    for (int i = 0; i < bytes; ++i) b[at + size_t(i)] = uint8_t(v >> (8 * i));
  };
  put(0, 40, 4);
  put(4, uint32_t(width), 4);
  put(8, uint32_t(height), 4);
  put(12, 1, 2);
  put(14, 24, 2);
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x) {
      uint8_t* q = &b[40 + size_t(y) * stride + size_t(x) * 3];
      q[0] = uint8_t(rgb);
      q[1] = uint8_t(rgb >> 8);
      q[2] = uint8_t(rgb >> 16);
    }
  return b;
}

SliderBitmaps::SliderBitmaps(const char* leaveOut) {
  for (int i = 0; i < 9; ++i) {
    const bool arrow = i < 6;
    bits_.push_back(
        SolidDib(arrow ? kArrowWidth : kThumbWidth, arrow ? kArrowHeight : kThumbHeight, kColours[i]));
  }
  for (int i = 0; i < 9; ++i)
    if (!leaveOut || std::string(leaveOut) != kFlipSliderBitmaps[i])
      table_.push_back(
          {RT_BITMAP_NAME, kFlipSliderBitmaps[i], bits_[size_t(i)].data(), DWORD(bits_[size_t(i)].size())});
  // The null row ends the table. The rows point into bits_, which therefore has to live as long as
  // the table is installed.
  table_.push_back({nullptr, nullptr, nullptr, 0});
  previous_ = platform::SetProgramResources(table_.data());
}

// Restoring the earlier table lets scopes nest, as when a test installs a table lacking one bitmap
// over the fixture's full one. They must end in reverse order.
SliderBitmaps::~SliderBitmaps() { platform::SetProgramResources(previous_); }

std::string Describe(const std::vector<Heard>& heard) {
  std::string text;
  char line[64];
  for (const Heard& h : heard) {
    std::snprintf(line, sizeof line, "[0x%04X %u %ld] ", unsigned(h.message), unsigned(h.wParam),
                  long(h.lParam));
    text += line;
  }
  return text;
}

namespace {
const DialogItem kItems[] = {
    {100, "EDIT", WS_TABSTOP | WS_GROUP, "", 10, 10, 60, 20},
    {101, "STATIC", 0, "", 76, 10, 160, 20},
    {102, "EDIT", WS_TABSTOP, "", 10, 40, 60, 20},
    {IDOK, "BUTTON", BS_DEFPUSHBUTTON | WS_TABSTOP, "OK", 106, 70, 60, 24},
    {IDCANCEL, "BUTTON", BS_PUSHBUTTON | WS_TABSTOP, "Cancel", 176, 70, 60, 24},
};
const DialogTemplate kTemplate = {1,   "Controls", "MS Sans Serif", 8,      0, 0,
                                  246, 104,        DS_MODALFRAME,   kItems, 5};
}  // namespace

TestDialog::TestDialog() : CDialog(kTemplate) {}

LRESULT TestDialog::WindowProc(UINT message, WPARAM wParam, LPARAM lParam) {
  if (message == WM_COMMAND || message == WM_FLIPSLIDER || message == WM_NUMBERENTER ||
      message == WM_NUMBERCOMBO) {
    // The log entry is made before the base class sees the message. For WM_COMMAND only the result
    // of CommandCode is kept of lParam.
    heard.push_back({message, wParam, message == WM_COMMAND ? LPARAM(CommandCode(lParam)) : lParam});
    if (message == WM_COMMAND && CommandCode(lParam) == PE_BADINPUT && refuseBeeps) return -1;
  }
  return CDialog::WindowProc(message, wParam, lParam);
}

void ControlsTest::SetUp() {
  GetCurrentTask();
  // The baseline is taken before the library loads, so whatever the library and the dialog create
  // from here on counts against it.
  counts_.Take();
  platform::testing::ResetInput();
  platform::testing::ClearBeeps();
  library_ = LoadLibrary("dialkit.dll");
  ASSERT_GE(library_, HINSTANCE_ERROR);
  ASSERT_NE(InitControlsDLL(), nullptr);
  dialog_ = new TestDialog;
  ASSERT_TRUE(dialog_->CreateIndirect());
  ShowWindow(dialog_->m_hWnd, SW_SHOW);
  Pump();
}

void ControlsTest::TearDown() {
  // A failed assertion in SetUp still leads here, hence the tests for a null dialog and a failed
  // load. The window goes first, then its queued messages, then the object, and the library last.
  if (dialog_) dialog_->DestroyWindow();
  Pump();
  delete dialog_;
  if (library_ >= HINSTANCE_ERROR) FreeLibrary(library_);
  EXPECT_EQ(GetCapture(), 0);
  EXPECT_EQ(GetFocus(), 0);
  EXPECT_TRUE(AfxDynLinkLibraries().empty());
  CWnd::DeleteTempMap();
  platform::testing::ResetInput();
  CountedTest::TearDown();
}

void ControlsTest::Pump() {
  MSG message;
  while (PeekMessage(&message, 0, 0, 0, PM_REMOVE | PM_NOYIELD)) {
    // A message that IsDialogMessage handled must not be dispatched a second time. Once the window
    // is destroyed m_hWnd is null and messages go straight to dispatch.
    if (dialog_ && dialog_->m_hWnd && IsDialogMessage(dialog_->m_hWnd, &message)) continue;
    TranslateMessage(&message);
    DispatchMessage(&message);
  }
}

void ControlsTest::Wait(int milliseconds) {
  for (int i = 0; i < milliseconds; ++i) {
    // Single steps let a timer fire at its own millisecond, so Wait(199) followed by Wait(1) can
    // tell a 200 ms timer from an earlier one.
    platform::testing::AdvanceClock(1);
    Pump();
  }
}

void ControlsTest::Key(UINT key, bool shift) {
  if (shift) platform::testing::KeyDown(VK_SHIFT);
  MSG message{GetFocus(), WM_KEYDOWN, WPARAM(key), 1, GetTickCount(), {0, 0}};
  // IsDialogMessage translates and dispatches by itself what it does not use for navigation, so
  // its result is not needed. With no focus window nothing is sent.
  if (message.hwnd) IsDialogMessage(dialog_->m_hWnd, &message);
  Pump();
  if (shift) platform::testing::KeyUp(VK_SHIFT);
}

void ControlsTest::Type(const char* text) {
  for (const char* c = text; *c; ++c) {
    // The BYTE cast stops sign extension: character 0xE9 arrives as 233, not as a huge WPARAM.
    MSG message{GetFocus(), WM_CHAR, WPARAM(BYTE(*c)), 1, GetTickCount(), {0, 0}};
    if (message.hwnd) IsDialogMessage(dialog_->m_hWnd, &message);
    Pump();
  }
}

std::vector<Heard> ControlsTest::TakeHeard() {
  std::vector<Heard> heard = std::move(dialog_->heard);
  // A moved-from vector has no specified contents, so it is cleared explicitly.
  dialog_->heard.clear();
  return heard;
}

}  // namespace dialkit_test
