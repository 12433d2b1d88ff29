// The EDIT class as a person types into it (characters over the selection, Backspace, the text
// limit, the modified flag, selection messages and set text), the recorded beeps, the cursor's
// place, redrawing, and bitmaps loaded by name from the program's resource table, malformed
// ones refused.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "leakcheck.h"
#include "platform/gdi.h"
#include "platform/kernel.h"
#include "platform/testing.h"
#include "platform/testing_gdi.h"
#include "platform/user.h"

namespace {

// These tests drive an EDIT window purely through messages, as the system would: Type sends one
// WM_CHAR per key and Text reads the result back with WM_GETTEXT, so both work on whatever
// selection, limit and modified flag the window holds at that moment. The later tests cover state
// that outlives a window, namely the recorded beeps, the cursor position and the program's
// resource table. Such state has to be cleared or put back, or it would carry into the next test.
// For bitmaps, Dib builds resource bytes in memory, a table offers them by name, and LoadBitmap
// must accept the one good entry and refuse the rest.
class EditTest : public limner::testing::CountedTest {
 protected:
  void SetUp() override {
    // The task has to exist before counts_.Take() sets the baseline, otherwise the first test to
    // run would be charged for it.
    GetCurrentTask();
    counts_.Take();
  }
};

// Reads at most 63 characters, because WM_GETTEXT is told the full buffer size and that includes
// the ending zero. Longer expected texts need a bigger buffer.
std::string Text(HWND edit) {
  char buffer[64] = {};
  SendMessage(edit, WM_GETTEXT, sizeof buffer, LPARAM(buffer));
  return buffer;
}

void Type(HWND edit, const char* keys) {
  // The cast to BYTE keeps a character above 127 from being sign-extended into a large WPARAM. A
  // literal '<' cannot be typed, since it stands for character 8.
  for (const char* k = keys; *k; ++k) SendMessage(edit, WM_CHAR, WPARAM(BYTE(*k == '<' ? 8 : *k)), 0);
}

TEST_F(EditTest, TypingOverTheSelectionWithinTheLimit) {
  struct Case {
    const char* why;
    const char* start;
    int16_t selStart, selEnd;  // EM_SETSEL before typing
    int16_t limit;             // 0: none
    const char* keys;          // '<' is Backspace
    const char* text;
    DWORD selection;  // MAKELONG(start, end) after typing
  };
  // In the backwards row, EM_SETSEL gets 3 and 1 on "abcd". The control treats it as 1 to 3, so
  // 'x' replaces "bc", giving "axd" with the caret at 2.
  const Case cases[] = {
      {"typed at the caret", "", 0, 0, 0, "12", "12", MAKELONG(2, 2)},
      {"over the whole selection", "abc", 0, -1, 0, "9", "9", MAKELONG(1, 1)},
      {"Backspace takes one", "abc", 3, 3, 0, "<", "ab", MAKELONG(2, 2)},
      {"Backspace takes the selection", "abcd", 1, 3, 0, "<", "ad", MAKELONG(1, 1)},
      {"Backspace at the start", "abc", 0, 0, 0, "<", "abc", MAKELONG(0, 0)},
      {"the limit stops typing", "", 0, 0, 3, "12345", "123", MAKELONG(3, 3)},
      {"replacing within the limit", "123", 0, -1, 3, "7", "7", MAKELONG(1, 1)},
      {"control characters type nothing", "a", 1, 1, 0, "\t\r\x1b", "a", MAKELONG(1, 1)},
      {"a selection given backwards", "abcd", 3, 1, 0, "x", "axd", MAKELONG(2, 2)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    // Each row gets a new window, so no limit, selection or modified flag carries over from the
    // row before.
    HWND edit = CreateWindow("EDIT", c.start, WS_VISIBLE, 0, 0, 80, 20, 0, 0, 0, nullptr);
    ASSERT_NE(edit, 0);
    if (c.limit) SendMessage(edit, EM_LIMITTEXT, WPARAM(c.limit), 0);
    // An end of -1 travels as 0xFFFF in the high word. With a start of 0 it selects everything,
    // which is why "abc" becomes "9" and not "9abc".
    SendMessage(edit, EM_SETSEL, 0, LPARAM(MAKELONG(WORD(c.selStart), WORD(c.selEnd))));
    EXPECT_EQ(SendMessage(edit, EM_GETMODIFY, 0, 0), 0);
    Type(edit, c.keys);
    EXPECT_EQ(Text(edit), c.text);
    EXPECT_EQ(DWORD(SendMessage(edit, EM_GETSEL, 0, 0)), c.selection);
    // The flag is expected exactly when the text differs from the start, so a key that is refused
    // must not set it. A new row that changes the text and ends with the same text would not fit
    // this shortcut.
    EXPECT_EQ(SendMessage(edit, EM_GETMODIFY, 0, 0) != 0, std::strcmp(c.start, c.text) != 0);
    DestroyWindow(edit);
  }
}

TEST_F(EditTest, SetTextIsNotLimitedAndClearsTheModifiedFlag) {
  HWND edit = CreateWindow("EDIT", "", 0, 0, 0, 80, 20, 0, 0, 0, nullptr);
  // The limit of 2 holds for typing only: SetWindowText below stores six characters, and the next
  // typed key is then refused.
  SendMessage(edit, EM_LIMITTEXT, 2, 0);
  Type(edit, "1");
  EXPECT_EQ(SendMessage(edit, EM_GETMODIFY, 0, 0), 1);
  SetWindowText(edit, "123456");
  EXPECT_EQ(Text(edit), "123456");
  EXPECT_EQ(SendMessage(edit, WM_GETTEXTLENGTH, 0, 0), 6);
  EXPECT_EQ(SendMessage(edit, EM_GETMODIFY, 0, 0), 0);
  Type(edit, "7");
  EXPECT_EQ(Text(edit), "123456") << "already past the limit";
  SendMessage(edit, EM_SETMODIFY, 1, 0);
  EXPECT_EQ(SendMessage(edit, EM_GETMODIFY, 0, 0), 1);
  char small[4];
  // Four bytes hold three characters and the zero, and the answer counts the characters copied,
  // not the full length of 6.
  EXPECT_EQ(SendMessage(edit, WM_GETTEXT, sizeof small, LPARAM(small)), 3);
  EXPECT_STREQ(small, "123");
  DestroyWindow(edit);
}

TEST_F(EditTest, EnablingSendsWmEnableOnlyOnAChange) {
  // Static because a lambda used as a window procedure cannot capture. It is cleared first since
  // it keeps its contents if the test runs again in the same process.
  static std::vector<WPARAM> heard;
  heard.clear();
  WNDCLASS c{};
  c.lpfnWndProc = [](HWND w, UINT m, WPARAM wp, LPARAM lp) -> LRESULT {
    if (m == WM_ENABLE) heard.push_back(wp);
    return DefWindowProc(w, m, wp, lp);
  };
  c.lpszClassName = "EnableListener";
  ASSERT_NE(RegisterClass(&c), 0);
  HWND w = CreateWindow("EnableListener", "", 0, 0, 0, 10, 10, 0, 0, 0, nullptr);
  // The result tells whether the window was disabled before the call: no, yes, yes. The second
  // call changes nothing, so three calls give only two WM_ENABLE messages.
  EXPECT_FALSE(EnableWindow(w, FALSE));
  EXPECT_TRUE(EnableWindow(w, FALSE));
  EXPECT_TRUE(EnableWindow(w, TRUE));
  EXPECT_EQ(heard, (std::vector<WPARAM>{0, 1}));
  DestroyWindow(w);
  UnregisterClass("EnableListener", 0);
}

TEST_F(EditTest, BeepsAndTheCursorAreRecorded) {
  platform::testing::ClearBeeps();
  MessageBeep(UINT(-1));
  MessageBeep(0);
  EXPECT_EQ(platform::testing::Beeps(), (std::vector<UINT>{UINT(-1), 0}));
  platform::testing::ClearBeeps();
  EXPECT_TRUE(platform::testing::Beeps().empty());
  SetCursorPos(-5, 700);
  POINT p{};
  GetCursorPos(&p);
  EXPECT_EQ(p.x, -5);
  EXPECT_EQ(p.y, 700);
}

// A packed DIB: header, colour table and rows, as a resource holds it.
std::vector<uint8_t> Dib(int32_t width, int32_t height, uint16_t bits, std::vector<uint8_t> table,
                         std::vector<uint8_t> rows, uint32_t used = 0) {
  std::vector<uint8_t> b(40, 0);
  // Writes the low byte first, as the header requires: 5000 is 0x1388 and becomes 88 13 00 00.
  auto put32 = [&](size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) b[at + i] = uint8_t(v >> (8 * i));
  };
  put32(0, 40);
  put32(4, uint32_t(width));
  put32(8, uint32_t(height));
  b[12] = 1;
  b[14] = uint8_t(bits);
  // Offset 32 is the count of colours used; 0 leaves it to the bit depth.
  put32(32, used);
  b.insert(b.end(), table.begin(), table.end());
  b.insert(b.end(), rows.begin(), rows.end());
  return b;
}

TEST_F(EditTest, BitmapsComeFromTheProgramsResourceTable) {
  // 2 x 2, 8 bits, bottom-up: the bottom row red, blue; the top row white, black.
  static const std::vector<uint8_t> good =
      Dib(2, 2, 8, {0, 0, 255, 0, 255, 0, 0, 0, 255, 255, 255, 0, 0, 0, 0, 0}, {0, 1, 0, 0, 2, 3, 0, 0}, 4);
  // Rows are padded to four bytes, so two rows need 8 bytes and only 4 are given.
  static const std::vector<uint8_t> shortRows = Dib(2, 2, 8, {0, 0, 255, 0}, {0, 0, 0, 0}, 1);
  // Four bits can index 16 colours, so a count of 17 is refused even though the table really has
  // 17 entries.
  static const std::vector<uint8_t> badIndexTable =
      Dib(2, 2, 4, std::vector<uint8_t>(4 * 17, 0), {0, 0, 0, 0, 0, 0, 0, 0}, 17);
  // The data is complete, 5000 pixels of 3 bytes making 15000, so the refusal is due to the size
  // and not to missing bytes.
  static const std::vector<uint8_t> huge = Dib(5000, 1, 24, {}, std::vector<uint8_t>(15000, 0));
  static const std::vector<uint8_t> compressed = [] {
    auto d = Dib(2, 2, 8, {0, 0, 0, 0}, {0, 0, 0, 0, 0, 0, 0, 0}, 1);
    d[16] = 1;  // BI_RLE8
    return d;
  }();
  // TINY points at good bytes but declares 12 of them, less than the 40-byte header. ICONONLY is a
  // good bitmap filed under another type. The null row ends the table.
  static const platform::Resource table[] = {
      {RT_BITMAP_NAME, "GOOD", good.data(), DWORD(good.size())},
      {RT_BITMAP_NAME, "SHORT", shortRows.data(), DWORD(shortRows.size())},
      {RT_BITMAP_NAME, "TABLE", badIndexTable.data(), DWORD(badIndexTable.size())},
      {RT_BITMAP_NAME, "HUGE", huge.data(), DWORD(huge.size())},
      {RT_BITMAP_NAME, "RLE", compressed.data(), DWORD(compressed.size())},
      {RT_BITMAP_NAME, "TINY", good.data(), 12},
      {RT_ICON_NAME, "ICONONLY", good.data(), DWORD(good.size())},
      {nullptr, nullptr, nullptr, 0}};
  const platform::Resource* previous = platform::SetProgramResources(table);
  // The lower-case name must find "GOOD": resource names match without regard to case.
  HBITMAP bitmap = LoadBitmap(0, "good");
  ASSERT_NE(bitmap, 0);
  const platform::testing::Pixels pixels = platform::testing::BitmapPixels(bitmap);
  ASSERT_EQ(pixels.width, 2);
  EXPECT_EQ(pixels.bits, 32);
  // Row 0 is the top one, although the resource stores the bottom row first, and pixels read as
  // 0xRRGGBB while the colour table is ordered blue, green, red.
  EXPECT_EQ(pixels.At(0, 0), 0xFFFFFFu);
  EXPECT_EQ(pixels.At(1, 0), 0x000000u);
  EXPECT_EQ(pixels.At(0, 1), 0xFF0000u);
  EXPECT_EQ(pixels.At(1, 1), 0x0000FFu);
  DeleteObject(bitmap);
  for (const char* bad : {"SHORT", "TABLE", "HUGE", "RLE", "TINY", "ICONONLY", "MISSING"}) {
    SCOPED_TRACE(bad);
    EXPECT_EQ(LoadBitmap(0, bad), 0);
  }
  platform::SetProgramResources(previous);
  EXPECT_EQ(LoadBitmap(0, "GOOD"), 0) << "the table is gone";
}

}  // namespace
