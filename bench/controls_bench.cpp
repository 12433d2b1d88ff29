// Speed of the dialog controls: 10,000 key and mouse events (typed digits, Enter, Tab, Esc,
// Backspace, arrow presses held across the repeat timers, track presses and drags) driven into a
// number combo in a dialog, each followed by an empty queue. The bound is under a second of real
// time for the 10,000; counter: events a second.
#include <benchmark/benchmark.h>

#include <random>
#include <vector>

#include "dialkit/dialkit.h"
#include "platform/kernel.h"
#include "platform/testing.h"
#include "platform/testing_input.h"
#include "platform/user.h"

namespace {

// Each row is padded to a multiple of 4 bytes: at width 10, 30 bytes become 32, so a 10 x 16
// bitmap takes 40 + 512 = 552 bytes. Only the low byte of each side is stored, so both must stay
// below 256.
std::vector<uint8_t> Solid(int width, int height) {
  const size_t stride = (size_t(width) * 3 + 3) / 4 * 4;
  std::vector<uint8_t> b(40 + stride * size_t(height), 0x80);
  for (size_t i = 0; i < 40; ++i) b[i] = 0;
  b[0] = 40;
  b[4] = uint8_t(width);
  b[8] = uint8_t(height);
  b[12] = 1;
  b[14] = 24;
  return b;
}

const DialogItem kItems[] = {
    {100, "EDIT", WS_TABSTOP, "", 10, 10, 60, 20},
    {101, "STATIC", 0, "", 76, 10, 160, 20},
    {102, "EDIT", WS_TABSTOP, "", 10, 40, 60, 20},
    {IDOK, "BUTTON", BS_DEFPUSHBUTTON | WS_TABSTOP, "OK", 106, 70, 60, 24},
    {IDCANCEL, "BUTTON", BS_PUSHBUTTON, "Cancel", 176, 70, 60, 24},
};
// The closing 5 is the length of kItems and must change with it.
const DialogTemplate kTemplate = {1,   "Controls", "MS Sans Serif", 8,      0, 0,
                                  246, 104,        DS_MODALFRAME,   kItems, 5};

// A message the dialog has handled must not be dispatched a second time.
void Pump(HWND dialog) {
  MSG message;
  while (PeekMessage(&message, 0, 0, 0, PM_REMOVE | PM_NOYIELD))
    if (!IsDialogMessage(dialog, &message)) DispatchMessage(&message);
}

void BM_TenThousandEvents(benchmark::State& state) {
  std::vector<std::vector<uint8_t>> bits;
  std::vector<platform::Resource> table;
  for (int i = 0; i < 9; ++i) bits.push_back(i < 6 ? Solid(16, 20) : Solid(10, 16));
  // The entries point into the vectors of bits, which must therefore live until the table is
  // withdrawn at the end.
  for (int i = 0; i < 9; ++i)
    table.push_back(
        {RT_BITMAP_NAME, kFlipSliderBitmaps[i], bits[size_t(i)].data(), DWORD(bits[size_t(i)].size())});
  table.push_back({nullptr, nullptr, nullptr, 0});
  platform::SetProgramResources(table.data());
  const HINSTANCE library = LoadLibrary("dialkit.dll");
  InitControlsDLL();
  CDialog dialog(kTemplate);
  dialog.CreateIndirect();
  ShowWindow(dialog.m_hWnd, SW_SHOW);
  CNumberCombo combo;
  if (!combo.SubclassEdit(100, 101, &dialog, 0, 1000, TRUE))
    state.SkipWithError("the combo cannot be attached");
  const HWND slider = combo.Slider().m_hWnd;
  dialog.GotoDlgCtrl(combo.m_hWnd);
  // The fixed seed repeats the same events in every run; later iterations continue the sequence.
  std::mt19937 random(1);
  for (auto _ : state) {
    for (int event = 0; event < 10000; ++event) {
      // A wParam still 0 after the switch marks a mouse event, which has already been sent and
      // needs no key message.
      MSG message{GetFocus(), WM_CHAR, 0, 1, 0, {0, 0}};
      switch (random() % 8) {
        case 0:
        case 1:
          message.wParam = WPARAM('0' + random() % 10);
          break;
        case 2:
          message.message = WM_KEYDOWN;
          message.wParam = WPARAM(random() % 2 ? VK_RETURN : VK_BACK);
          break;
        case 3:
          message.message = WM_KEYDOWN;
          message.wParam = WPARAM(random() % 2 ? VK_TAB : VK_ESCAPE);
          break;
        case 4:
          // The button stays down until a later default case releases it, so moves drawn in
          // between act as drags.
          platform::testing::MouseDown(slider, int16_t(random() % 2 ? 8 : 151), 10);
          platform::testing::AdvanceClock(260);
          break;
        case 5:
          platform::testing::MouseDown(slider, int16_t(random() % 160), 10);
          break;
        case 6:
          // Positions run from -20 to 179, so drags also overshoot both ends of the 0 to 159 used
          // for presses.
          platform::testing::MouseMove(slider, int16_t(int(random() % 200) - 20), 10);
          break;
        default:
          platform::testing::MouseUp(slider, 80, 10);
          // Tab may have moved the focus, and later digits would then miss the combo.
          if (GetFocus() != combo.m_hWnd) dialog.GotoDlgCtrl(combo.m_hWnd);
          break;
      }
      if (message.hwnd && (message.message == WM_KEYDOWN || message.wParam))
        IsDialogMessage(dialog.m_hWnd, &message);
      Pump(dialog.m_hWnd);
    }
  }
  state.counters["events_per_s"] =
      benchmark::Counter(double(state.iterations()) * 10000.0, benchmark::Counter::kIsRate);
  // The last event may have left the button down.
  platform::testing::MouseUp(slider, 80, 10);
  dialog.DestroyWindow();
  FreeLibrary(library);
  platform::SetProgramResources(nullptr);
}
// An iteration is all 10,000 events, so the bound reads as 1000 ms.
BENCHMARK(BM_TenThousandEvents)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
