// Editor windows: keys with and without modifiers (action, undo kind, notification), typed
// characters, input switched off by the create block, clicks and the highlight, the re-layout and
// drag-scroll timers on the virtual clock, scroll ranges, steps and bar messages, the scale's
// limits, the common answers of every message, and story blocks carried between editors.
#include <cstring>

#include "editor.h"

namespace {

using rtxtest::Editor;
using namespace platform::testing;

// Counts the changes since the last call. The pump comes first so that change messages still
// waiting in the queue reach the parent and are counted, and the counter is then emptied so that
// the next call starts from zero.
int Notifications() {
  Editor::Pump();
  int n = rtxtest::g_notifications;
  rtxtest::g_notifications = 0;
  return n;
}

// The kind is the first two bytes of the undo state, low byte first and signed. The buffer starts
// as zeros, so a call that writes nothing reads as kind 0, the table's value for no step recorded.
int16_t UndoKind(HWND f) {
  char b[8] = {};
  WORD size = 0;
  RTXUNDOSTATE(f, b, &size);
  return int16_t(uint8_t(b[0]) | uint8_t(b[1]) << 8);
}

// Every row gets a new editor, so no text, undo step or selection passes from one key to the next.
TEST_F(Editor, KeysActTakeTheirUndoKindAndNotify) {
  // Positions count from 1: in "one two" the letters and the space take 1 to 7, and End leaves the
  // caret at 8. In "one two three" ctrl backspace at 8 takes out 5 to 7, which leaves both spaces
  // and puts the caret at 5; ctrl delete at 5 takes the space after the word too, so one space is
  // left.
  struct Case {
    const char* why;
    UINT key, modifiers;
    WORD caretBefore;
    const char* after;  // text after the key
    WORD caretAfter;
    // Deletions and cuts record 3, insertions and pastes 2. A cut without a selection or a paste
    // from an empty clipboard still records its kind although the text stays the same.
    int16_t kind;       // undo kind recorded (0: none)
    bool notifies;
  } cases[] = {
      {"backspace", VK_BACK, 0, 4, "on two", 3, 3, true},
      {"ctrl backspace deletes the word, keeping the space before it", VK_BACK, KEY_CTRL, 8, "one  three", 5, 3, true},
      {"delete", VK_DELETE, 0, 1, "ne two", 1, 3, true},
      {"ctrl delete deletes the word", VK_DELETE, KEY_CTRL, 5, "one three", 5, 3, true},
      {"tab (its placeholder is a space)", VK_TAB, 0, 4, "one  two", 5, 2, true},
      {"enter makes a paragraph", VK_RETURN, 0, 4, "one  two", 5, 2, true},
      {"ctrl enter makes a line break", VK_RETURN, KEY_CTRL, 4, "one  two", 5, 2, true},
      {"right", VK_RIGHT, 0, 1, "one two", 2, 0, true},
      {"ctrl right goes to the next word", VK_RIGHT, KEY_CTRL, 1, "one two", 5, 0, true},
      {"left", VK_LEFT, 0, 3, "one two", 2, 0, true},
      {"home", VK_HOME, 0, 6, "one two", 1, 0, true},
      {"end", VK_END, 0, 2, "one two", 8, 0, true},
      {"page down is not handled", VK_NEXT, 0, 2, "one two", 2, 0, false},
      {"ctrl c copies only", 'C', KEY_CTRL, 2, "one two", 2, 0, false},
      {"a plain letter key types", 'Q', 0, 1, "qone two", 2, 2, true},
      {"alt with a letter types nothing", 'Q', KEY_ALT, 1, "one two", 1, 0, false},
      {"shift right extends a selection", VK_RIGHT, KEY_SHIFT, 1, "one two", 1, 0, true},
      {"shift delete cuts (nothing selected)", VK_DELETE, KEY_SHIFT, 1, "one two", 1, 3, true},
      {"ctrl x cuts (nothing selected)", 'X', KEY_CTRL, 1, "one two", 1, 3, true},
      {"shift insert pastes (an empty clipboard)", VK_INSERT, KEY_SHIFT, 1, "one two", 1, 2, true},
      {"ctrl v pastes (an empty clipboard)", 'V', KEY_CTRL, 1, "one two", 1, 2, true},
      {"ctrl insert copies only", VK_INSERT, KEY_CTRL, 1, "one two", 1, 0, false},
      {"ctrl z with nothing to undo", 'Z', KEY_CTRL, 1, "one two", 1, 0, false},
  };
  for (const Case& c : cases) {
    HWND f = Make();
    // The two word deletions need a word with neighbours on both sides, so they work on three
    // words.
    bool words = (c.key == VK_BACK || c.key == VK_DELETE) && c.modifiers == KEY_CTRL;
    RTXINSERTSTRING(f, 0, words ? "one two three" : "one two");
    RTXSETUNDOLIMIT(f, 5);
    // The inserted text is itself an undoable step. Without the purge, the rows that expect kind 0
    // would find that insertion, and ctrl z would have something to undo.
    RTXUNDOPURGE(f);
    SetFocus(f);
    RTXCURSORMOVE(f, 0, 0, c.caretBefore);
    // The result is dropped on purpose: this empties the counter of what the setup caused, so that
    // the count after the key belongs to the key alone.
    Notifications();
    PressKey(c.key, c.modifiers);
    // Text() reads through a cursor of its own, so cursor 0 is still where the key left it when
    // Caret() looks at it.
    std::string text = Text(f);
    // Paragraph and line breaks are compared as spaces, which lets the table write one expected
    // text for tab, enter and ctrl enter.
    for (char& ch : text)
      if (ch == '\r' || ch == '\n') ch = ' ';
    EXPECT_EQ(text, c.after) << c.why;
    EXPECT_EQ(Caret(f), c.caretAfter) << c.why;
    EXPECT_EQ(UndoKind(f), c.kind) << c.why;
    EXPECT_EQ(Notifications() > 0, c.notifies) << c.why;
    DestroyWindow(f);
  }
}

TEST_F(Editor, TypedCharactersAndTheirLimits) {
  HWND f = Make();
  SetFocus(f);
  TypeText("Hi");
  TypeChar(0x07);  // control characters go to the default processing
  TypeChar(0x85);
  TypeChar(0xE9);  // accepted
  // Ctrl has to be down in the key state while the space arrives; that is what tells this space
  // from an ordinary one.
  KeyDown(VK_CONTROL);
  TypeChar(' ');   // a non-breaking space
  KeyUp(VK_CONTROL);
  // Text() takes spaces off the end, so the non-breaking space does not show here. The story
  // length read below is what proves it was stored.
  EXPECT_EQ(Text(f), "Hi\xE9");
  char state[4];
  WORD size = 0;
  RTXUNDOSTATE(f, state, &size);
  EXPECT_EQ(state[0], 2) << "typing is one insertion step";
  uint8_t info[RTXSTORYINFO_BYTES];
  RTXGETSTORYATTR(f, info);
  // The length is a 16-bit number at bytes 58 and 59, low byte first. It counts the story's mark
  // and end as well as the four characters typed: 1 + 4 + 1 = 6.
  EXPECT_EQ(info[58] | info[59] << 8, 6) << "mark, H, i, e-acute, non-breaking space, end";
  DestroyWindow(f);
}

TEST_F(Editor, InputOffThroughTheCreateBlockLeavesOnlyMessages) {
  uint8_t block[RTXCREATEBLOCK_BYTES] = {};
  block[0] = 0;  // no input, nothing else given
  block[2] = 3;  // undo limit
  HWND f = Make(300, 200, block);
  ASSERT_NE(f, 0);
  SetFocus(f);
  // Characters, a key and a click are each tried, since input reaches the editor by all three
  // ways. The insert message afterwards shows that only user input is off.
  TypeText("abc");
  PressKey(VK_RETURN);
  Click(f, 20, 20);
  EXPECT_EQ(Text(f), "");
  EXPECT_EQ(RTXINSERTSTRING(f, 0, "ok"), 0);
  EXPECT_EQ(Text(f), "ok");
  // The caret goes back to position 1 before b, c and d, so these insertions do not run on from
  // one another. That gives more separate steps than the limit of 3, and the oldest must drop out.
  RTXINSERTSTRING(f, 0, "a");
  RTXCURSORMOVE(f, 0, 0, 1);
  RTXINSERTSTRING(f, 0, "b");
  RTXCURSORMOVE(f, 0, 0, 1);
  RTXINSERTSTRING(f, 0, "c");
  RTXCURSORMOVE(f, 0, 0, 1);
  RTXINSERTSTRING(f, 0, "d");
  // RTXUNDO answers something other than 0 once no step is left, which ends the loop. Make()
  // purged the undo steps of its style change, so only the insertions count.
  int undos = 0;
  while (RTXUNDO(f) == 0) ++undos;
  EXPECT_EQ(undos, 3) << "the block's undo limit";
  DestroyWindow(f);

  HWND plain = Make(300, 200, nullptr);
  SetFocus(plain);
  TypeText("x");
  EXPECT_EQ(Text(plain), "x") << "without a block input is on";
  DestroyWindow(plain);
}

TEST_F(Editor, ClicksHitTheTextAndTheHighlightInvertsAndRestores) {
  HWND f = Make(300, 200, nullptr, 0);
  RTXINSERTSTRING(f, 0, "Hello wide world");
  RTXFORMAT(f);
  UpdateWindow(Doc(f));
  Pump();
  // The reference picture is taken before any selection exists; the inverted and the restored
  // pixels are both measured against it.
  Pixels plain = WindowPixels(f);
  // A click on the left half of a character puts the caret before it, on the right half after it.
  Click(f, 11, 20);
  EXPECT_EQ(Caret(f), 1) << Text(f);
  EXPECT_EQ(GetFocus(), f) << "a click gives the frame the focus";
  EXPECT_TRUE(platform::testing::Caret().visible());
  Click(f, 295, 20);
  // The 16 characters take positions 1 to 16, so the end of the line is 17.
  EXPECT_EQ(Caret(f), 17) << "right of the line: its end";
  Click(f, 5, 190);
  WORD s = 0, e = 0, l = 0;
  RTXCURSORPOS(f, 0, &s, &e, &l);
  EXPECT_EQ(s, 1) << "below every line: the last line, at the point";
  // Shift must be down in the key state during the click. The anchor stays at 1, where the last
  // click put it, and only the other end moves to 17.
  KeyDown(VK_SHIFT);
  Click(f, 295, 20);
  KeyUp(VK_SHIFT);
  RTXCURSORPOS(f, 0, &s, &e, &l);
  EXPECT_EQ(s, 1);
  EXPECT_EQ(e, 17) << "shift extends";
  EXPECT_FALSE(platform::testing::Caret().visible()) << "hidden under a selection";
  Pixels lit = WindowPixels(f);
  EXPECT_EQ(lit.At(12, 20), plain.At(12, 20) ^ 0xFFFFFF) << "inverted";
  // A move without RTXMV_KEEPANCHOR brings the anchor along, which drops the selection and its
  // highlight.
  RTXCURSORMOVE(f, 0, 0, 3);
  Pixels back = WindowPixels(f);
  EXPECT_TRUE(back.rgb == plain.rgb) << "the highlight taken off restores every pixel";
  // A repaint of part of the window keeps a highlight whole.
  Select(f, 2, 9);
  Pixels before = WindowPixels(f);
  // Inverting twice gives back the plain pixels. If a repaint of these left 40 columns inverted
  // the whole selection again, the part outside the band would lose its highlight.
  RECT band{0, 0, 40, 200};
  InvalidateRect(Doc(f), &band, TRUE);
  Pump();
  EXPECT_TRUE(WindowPixels(f).rgb == before.rgb);
  DestroyWindow(f);
}

TEST_F(Editor, TypingIsLaidOutByTheTimerRepaintingOnlyTheChangedLine) {
  HWND f = Make(300, 200, nullptr, 0);
  for (int i = 0; i < 5; ++i) {
    RTXINSERTSTRING(f, 0, "line");
    RTXINSERTPARABREAK(f, 0);
  }
  RTXCURSORMOVE(f, 0, 0, 3);
  RTXFORMAT(f);
  Pump();
  SetFocus(f);
  // Empties the update region, so whatever is found in it later comes from the typing.
  ValidateRect(Doc(f), nullptr);
  TypeText("xy");
  EXPECT_TRUE(UpdateRegion(Doc(f)).empty()) << "nothing before the timer";
  // Three steps of 25 ms, one short of the 100 ms at which the layout runs.
  Wait(75);
  EXPECT_TRUE(UpdateRegion(Doc(f)).empty());
  // Wait() is not used for the last step because it pumps every message, and a paint would empty
  // the update region before it could be read. The loop below therefore takes timer messages only.
  AdvanceClock(25);
  MSG m;
  while (PeekMessage(&m, 0, WM_TIMER, WM_TIMER, PM_REMOVE | PM_NOYIELD)) DispatchMessage(&m);
  std::vector<RECT> region = UpdateRegion(Doc(f));  // before the paint takes it
  Pump();
  ASSERT_FALSE(region.empty()) << "laid out at 100 ms";
  for (const RECT& r : region) EXPECT_LT(r.bottom, 40) << "only the first line";
  DestroyWindow(f);
}

TEST_F(Editor, ScrollRangesStepsAndBarMessages) {
  HWND f = Make(300, 200);
  // The information record begins with the story attributes, so they can be decoded straight from
  // it. Reading them first and changing one field keeps the other settings as they were when the
  // record is set again.
  uint8_t info[RTXSTORYINFO_BYTES];
  RTXGETSTORYATTR(f, info);
  RTXSTORYATTR a;
  RtxDecodeStoryAttr(info, &a);
  a.pageMode = 1;  // as tall as the story
  uint8_t rec[RTXSTORYATTR_BYTES];
  RtxEncodeStoryAttr(&a, rec);
  RTXSETSTORYATTR(f, rec);
  EXPECT_TRUE(ScrollBar(f, SB_VERT).disabled == ESB_DISABLE_BOTH) << "a short story";
  for (int i = 0; i < 30; ++i) {
    RTXINSERTSTRING(f, 0, "row");
    RTXINSERTPARABREAK(f, 0);
  }
  RTXCURSORMOVE(f, 0, 0, 1);
  RTXFORMAT(f);
  EXPECT_EQ(ScrollBar(f, SB_VERT).disabled, 0u);
  EXPECT_EQ(ScrollBar(f, SB_VERT).maximum, 100);
  EXPECT_EQ(ScrollBar(f, SB_HORZ).disabled, ESB_DISABLE_BOTH) << "the page is narrower than the frame";
  RECT doc;
  // The rows run in order and each starts from the position the one before left. A line down at
  // 100 and a line up at 0 stay where they are, which shows the position held within 0 to 100.
  struct Case {
    WPARAM code;
    int16_t thumb;
    int16_t position;  // percent afterwards; -1: more than 0 and below 100
  } cases[] = {{SB_LINEDOWN, 0, -1}, {SB_PAGEDOWN, 0, -1}, {SB_BOTTOM, 0, 100}, {SB_LINEDOWN, 0, 100},
               {SB_TOP, 0, 0},       {SB_LINEUP, 0, 0},    {SB_THUMBTRACK, 50, 50}, {SB_THUMBPOSITION, 100, 100}};
  for (const Case& c : cases) {
    SendMessage(f, WM_VSCROLL, c.code, LPARAM(c.thumb));
    int16_t p = ScrollBar(f, SB_VERT).position;
    if (c.position < 0)
      EXPECT_TRUE(p > 0 && p < 100) << c.code << " " << p;
    else
      EXPECT_EQ(p, c.position) << c.code;
  }
  // The frame and its parent both lie at 0,0, so the top of the document window is minus the
  // distance scrolled.
  GetWindowRect(Doc(f), &doc);
  EXPECT_EQ(doc.top, 0) << "the document moves when the scroll ends, not while tracking";
  // The last row left the bar at 100, and ending the scroll now applies that position to the
  // document in one move.
  SendMessage(f, WM_VSCROLL, SB_ENDSCROLL, 0);
  GetWindowRect(Doc(f), &doc);
  EXPECT_LT(doc.top, -100);
  // Going to the top first makes the line step start from 0, so the offset measured after the end
  // of the scroll is exactly one step.
  SendMessage(f, WM_VSCROLL, SB_TOP, 0);
  SendMessage(f, WM_VSCROLL, SB_LINEDOWN, 0);
  SendMessage(f, WM_VSCROLL, SB_ENDSCROLL, 0);
  GetWindowRect(Doc(f), &doc);
  int16_t line = int16_t(-doc.top);
  EXPECT_GT(line, 10);
  EXPECT_LT(line, 30) << "a line step is style 0's font height";
  SendMessage(f, WM_VSCROLL, SB_TOP, 0);
  SendMessage(f, WM_VSCROLL, SB_PAGEDOWN, 0);
  SendMessage(f, WM_VSCROLL, SB_ENDSCROLL, 0);
  GetWindowRect(Doc(f), &doc);
  RECT client;
  GetClientRect(f, &client);
  EXPECT_EQ(-doc.top, client.bottom - GetSystemMetrics(SM_CYHSCROLL) - 10) << "a page step";

  // Scales outside 25..1000 change nothing but refresh; the limits apply.
  GetWindowRect(Doc(f), &doc);
  int16_t width = int16_t(doc.right - doc.left);
  // 24 and 1001 are the nearest values outside the limits; 25 and 1000, tried next, are the limits
  // themselves.
  RTXSETSCALE(f, 24);
  RTXSETSCALE(f, 1001);
  GetWindowRect(Doc(f), &doc);
  EXPECT_EQ(doc.right - doc.left, width);
  RTXSETSCALE(f, 25);
  GetWindowRect(Doc(f), &doc);
  // The scaled width is rounded up: a width of 321 at 25 percent is 80.25 and becomes (8025 + 99)
  // / 100 = 81.
  EXPECT_EQ(doc.right - doc.left, (25 * width + 99) / 100);
  RTXSETSCALE(f, 1000);
  GetWindowRect(Doc(f), &doc);
  EXPECT_EQ(doc.right - doc.left, 10 * width);
  DestroyWindow(f);
}

TEST_F(Editor, DraggingBelowTheFrameScrollsEveryDragTick) {
  HWND f = Make(300, 120);
  for (int i = 0; i < 30; ++i) {
    RTXINSERTSTRING(f, 0, "drag");
    RTXINSERTPARABREAK(f, 0);
  }
  uint8_t info[RTXSTORYINFO_BYTES];
  RTXGETSTORYATTR(f, info);
  RTXSTORYATTR a;
  RtxDecodeStoryAttr(info, &a);
  a.pageMode = 1;
  uint8_t rec[RTXSTORYATTR_BYTES];
  RtxEncodeStoryAttr(&a, rec);
  RTXSETSTORYATTR(f, rec);
  RTXCURSORMOVE(f, 0, 0, 1);
  RTXFORMAT(f);
  Pump();
  RECT doc;
  // The press starts the drag inside the frame, which is 120 high. The move to 300 scrolls nothing
  // by itself; the scrolling comes from the drag timer.
  MouseDown(f, 15, 15);
  MouseMove(f, 15, 300);  // below the frame
  GetWindowRect(Doc(f), &doc);
  EXPECT_EQ(doc.top, 0);
  Wait(125);
  GetWindowRect(Doc(f), &doc);
  int16_t one = int16_t(-doc.top);
  EXPECT_GT(one, 0) << "one line step after 125 ms";
  // Another 250 ms are two more periods of 125 ms, so with the first step the document has moved
  // three steps.
  Wait(250);
  GetWindowRect(Doc(f), &doc);
  EXPECT_EQ(-doc.top, 3 * one);
  MouseMove(f, 15, 50);  // back inside: the timer stops
  Wait(250);
  GetWindowRect(Doc(f), &doc);
  EXPECT_EQ(-doc.top, 3 * one);
  MouseUp(f, 15, 50);
  // The capture must end with the button, or mouse input would keep going to the editor.
  EXPECT_EQ(GetCapture(), 0);
  DestroyWindow(f);
}

TEST_F(Editor, EveryMessageAnswersMinusFiveWithoutAnEditorAndMinusTwoForAnUnknownCursor) {
  HWND f = Make();
  // Offsets from WM_USER of the messages that take a cursor id in wParam. No cursor 77 was ever
  // created, so each must answer -2.
  static const UINT withCursor[] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 22, 23, 24, 25, 32, 36, 43};
  // Every message gets a real buffer in lParam, since many of them read or write a record through
  // it.
  uint8_t scratch[512] = {};
  for (UINT m : withCursor)
    EXPECT_EQ(SendMessage(f, WM_USER + m, 77, LPARAM(scratch)), -2) << m;
  // Cursor 0 belongs to the editor and is the one its caret follows; it cannot be destroyed.
  EXPECT_EQ(RTXCURSORDESTROY(f, 0), -4);
  // The frame keeps its editor's id in window long 0. It is saved before being zeroed and put back
  // after the loop, because the calls that follow need the frame to find its editor again.
  LONG id = GetWindowLong(f, 0);
  SetWindowLong(f, 0, 0);  // the frame no longer names its editor
  for (UINT m = 0; m <= 45; ++m) EXPECT_EQ(SendMessage(f, WM_USER + m, 0, LPARAM(scratch)), -5) << m;
  SetWindowLong(f, 0, id);
  // The values start at 9, an answer none of the checks expects, so a call that wrote nothing
  // would be noticed.
  WORD s = 9, e = 9, l = 9;
  RTXINSERTSTRING(f, 0, "abcdefgh");
  RTXCURSORMOVE(f, 0, 0, 5);
  EXPECT_EQ(RTXCURSORPOS(f, 0, &s, &e, &l), 0);
  EXPECT_EQ(s, 5);
  EXPECT_EQ(e, 5);
  EXPECT_EQ(l, 1) << "a caret without a selection has length 1";
  DestroyWindow(f);
}

TEST_F(Editor, AStoryBlockReadsBackInAnotherEditor) {
  HWND one = Make(), two = Make();
  RTXINSERTSTRING(one, 0, "plain ");
  uint8_t bold[RTXTEXTATTR_BYTES];
  // The record starts as zeros and RTXP_WEIGHT is the one flag set, along with the weight. Nothing
  // is selected, so the attribute applies to the text inserted next.
  RTXTEXTATTR a{};
  a.weight = 700;
  a.style = RTXP_WEIGHT;
  RtxEncodeTextAttr(&a, bold);
  RTXSETTEXTATTR(one, 0, bold);
  RTXINSERTSTRING(one, 0, "bold");
  RTXINSERTPARABREAK(one, 0);
  uint8_t style[RTXPARASTYLE_BYTES];
  // Style 1 is made from style 0 with only the alignment changed, then given to the paragraph of
  // cursor 0. The block thus carries a second style besides two text weights.
  RTXGETPARASTYLEDEF(one, 0, style);
  RTXPARASTYLE ps;
  RtxDecodeParaStyle(style, &ps);
  ps.align = 1;
  RtxEncodeParaStyle(&ps, style);
  RTXSETPARASTYLEDEF(one, 1, style);
  RTXSETPARASTYLE(one, 0, 1);
  RTXINSERTSTRING(one, 0, "centred");
  std::vector<uint8_t> block = Block(one);
  ASSERT_FALSE(block.empty());
  EXPECT_EQ(RTXSETSTORY(two, block.data(), WORD(block.size())), 0);
  EXPECT_EQ(RTXFORMAT(two), 0);
  // Reading the block out of the second editor and comparing it byte for byte also covers
  // attributes and styles, which the text comparison would miss.
  EXPECT_EQ(Block(two), block) << "the same text, attributes and styles";
  EXPECT_EQ(Text(two), Text(one));
  // A block cut short of what its chunk table claims is refused and changes nothing.
  EXPECT_EQ(RTXSETSTORY(two, block.data(), WORD(block.size() / 2)), -7);
  // The refused block must leave the story loaded before it whole, not partly replaced.
  EXPECT_EQ(Block(two), block);
  DestroyWindow(one);
  DestroyWindow(two);
}

TEST_F(Editor, LibraryEndDestroysEditorsLeftOpen) {
  HWND f = Make();
  RTXINSERTSTRING(f, 0, "left open");
  WEP(0);  // the editor's frame is destroyed
  EXPECT_FALSE(IsWindow(f));
  EXPECT_EQ(RTXCREATE("", 0, 0, 0, 0, 10, 10, 0, nullptr), 0);
  // TearDown calls WEP again and expects the library to end there, so the start is repeated to
  // keep the two in pairs. The editor made next is a child of the parent window and goes with it.
  LibMain(GetModuleHandle("rtx"), 0, 0, "");
  EXPECT_NE(Make(), 0) << "started again";
}

}  // namespace
