// limner controls: a dialog with OK (default), Cancel, a number combo (edit 100 and flip slider
// 101) and a second edit (102), driven by a script of typed text, keys, presses and moves on the
// slider, waits on the clock, focus and enabling. After each line it prints what the dialog
// received (the combo's and the edit's notifications, commands, beeps); at the end the value and
// text, and with --png a picture of the dialog.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "cli.h"
#include "dialkit/dialkit.h"
#include "platform/kernel.h"
#include "platform/testing.h"
#include "platform/testing_input.h"
#include "platform/user.h"

namespace {

// These ids tie the item table, SubclassEdit, the `focus` script line and the final redraw
// together.
constexpr UINT kEditId = 100, kSliderId = 101, kSecondId = 102;

// Items 100 and 101 have to be in this table, because OnInitDialog attaches the combo to them by
// id. The casts narrow the ids to the 16-bit field of an item.
const DialogItem kItems[] = {
    {int16_t(kEditId), "EDIT", WS_TABSTOP | WS_GROUP, "", 10, 10, 60, 20},
    {int16_t(kSliderId), "STATIC", 0, "", 76, 10, 160, 20},
    {int16_t(kSecondId), "EDIT", WS_TABSTOP, "", 10, 40, 60, 20},
    {IDOK, "BUTTON", BS_DEFPUSHBUTTON | WS_TABSTOP, "OK", 106, 70, 60, 24},
    {IDCANCEL, "BUTTON", BS_PUSHBUTTON | WS_TABSTOP, "Cancel", 176, 70, 60, 24},
};
// The size leaves a margin of 10 around the items: the slider and Cancel end at 236 of 246, the
// buttons at 94 of 104. An item placed further out needs a larger size here, while the item count
// follows the table by itself.
const DialogTemplate kTemplate = {1,
                                  "Controls",
                                  "MS Sans Serif",
                                  8,
                                  0,
                                  0,
                                  246,
                                  104,
                                  DS_MODALFRAME,
                                  kItems,
                                  int16_t(sizeof kItems / sizeof kItems[0])};

// The dialog: attaches the combo to its items and records what it receives.
class ControlsDialog : public CDialog {
 public:
  ControlsDialog(int32_t minimum, int32_t maximum, int32_t value, bool track)
      : CDialog(kTemplate), minimum_(minimum), maximum_(maximum), value_(value), track_(track) {}
  bool OnInitDialog() override {
    CDialog::OnInitDialog();
    // The outcome is kept in attached_, which Run tests after creating the dialog. The value is
    // set afterwards, once the combo has its edit, slider and range.
    attached_ = combo.SubclassEdit(kEditId, kSliderId, this, minimum_, maximum_, track_ ? TRUE : FALSE) != 0;
    combo.SetValue(value_);
    GotoDlgCtrl(combo.m_hWnd);
    return true;
  }
  void OnOK() override { EndDialog(IDOK); }
  bool attached_ = false;
  CNumberCombo combo;
  // The report of the current script line. Run prints and empties it after each line it carries
  // out.
  std::vector<std::string> heard;

 protected:
  LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam) override {
    char line[96];
    // An empty line means there is nothing to report; the branches below fill it for the messages
    // that are recorded.
    line[0] = 0;
    if (message == WM_NUMBERCOMBO) {
      // The 3050 here and the 2001 below are fixed words of the report, not read from the message.
      // The code is printed signed.
      std::snprintf(line, sizeof line, "notify 3050 id=%u code=%d", unsigned(wParam), int(lParam));
    } else if (message == WM_NUMBERENTER) {
      std::snprintf(line, sizeof line, "notify 2001 id=%u", unsigned(wParam));
    } else if (message == WM_COMMAND) {
      const UINT code = CommandCode(lParam);
      if (code) {
        std::snprintf(line, sizeof line, "command id=%u code=0x%04X", unsigned(wParam), unsigned(code));
      } else {
        std::snprintf(line, sizeof line, "command id=%u", unsigned(wParam));
      }
    }
    // Recorded before the base class handles the message, so whatever that handling sets off is
    // listed after it.
    if (line[0]) Hear(line);
    if (message == WM_PAINT) {
      // The dialog's face.
      PAINTSTRUCT paint;
      // BeginPaint also marks the window as painted. Without it WM_PAINT would keep coming back,
      // and the loop in Pump would not end.
      if (HDC dc = BeginPaint(m_hWnd, &paint)) {
        HBRUSH face = CreateSolidBrush(GetSysColor(COLOR_BTNFACE));
        HGDIOBJ old = SelectObject(dc, face);
        RECT client;
        ::GetClientRect(m_hWnd, &client);
        PatBlt(dc, 0, 0, client.right, client.bottom, PATCOPY);
        // The old brush goes back first, because a brush must not be deleted while it is selected
        // into a device context.
        SelectObject(dc, old);
        DeleteObject(face);
      }
      EndPaint(m_hWnd, &paint);
      return 0;
    }
    return CDialog::WindowProc(message, wParam, lParam);
  }

 public:
  // A line heard, after any beeps since the last one.
  void Hear(const std::string& line) {
    TakeBeeps();
    heard.push_back(line);
  }
  // Turns the beeps recorded so far into lines and clears them, so none is counted twice. Run
  // calls it as well, for beeps that come after the last notification.
  void TakeBeeps() {
    for (size_t i = 0; i < platform::testing::Beeps().size(); ++i) heard.push_back("beep");
    platform::testing::ClearBeeps();
  }

 private:
  int32_t minimum_, maximum_, value_;
  bool track_;
};

// Every message waiting, through the dialog manager.
void Pump(HWND dialog) {
  MSG message;
  while (PeekMessage(&message, 0, 0, 0, PM_REMOVE | PM_NOYIELD)) {
    // IsDialogMessage has already dispatched what it accepts, such as Tab or Enter, so such a
    // message must not be dispatched a second time.
    if (IsDialogMessage(dialog, &message)) continue;
    TranslateMessage(&message);
    DispatchMessage(&message);
  }
}

// A key as the dialog manager takes it: WM_KEYDOWN to the focus, then the character it types.
void Key(HWND dialog, UINT key, bool shift) {
  // Shift has to be down before the key is handled, as the dialog manager reads the key state to
  // tell Shift+Tab from Tab. It is released only after the queue has been emptied.
  if (shift) platform::testing::KeyDown(VK_SHIFT);
  MSG message{GetFocus(), WM_KEYDOWN, WPARAM(key), 1, GetTickCount(), {0, 0}};
  // The message is handed over directly and not posted, so it goes ahead of what is waiting. With
  // no focus window the key is dropped. TranslateMessage posts the character, which the Pump below
  // delivers.
  if (message.hwnd && !IsDialogMessage(dialog, &message)) {
    TranslateMessage(&message);
    DispatchMessage(&message);
  }
  Pump(dialog);
  if (shift) platform::testing::KeyUp(VK_SHIFT);
}

// Sends the character alone, with no key press before it, so TranslateMessage is not needed.
void Character(HWND dialog, BYTE character) {
  MSG message{GetFocus(), WM_CHAR, WPARAM(character), 1, GetTickCount(), {0, 0}};
  if (message.hwnd && !IsDialogMessage(dialog, &message)) DispatchMessage(&message);
  Pump(dialog);
}

// The mouse over the slider at a client point: the cursor goes there first, as the slider's
// hit test reads it.
void Mouse(HWND slider, UINT message, int16_t x, int16_t y) {
  // The cursor is set in screen coordinates, while the button and move calls below take the client
  // point as it came.
  POINT screen{x, y};
  ClientToScreen(slider, &screen);
  SetCursorPos(screen.x, screen.y);
  if (message == WM_LBUTTONDOWN) platform::testing::MouseDown(slider, x, y);
  if (message == WM_MOUSEMOVE) platform::testing::MouseMove(slider, x, y);
  if (message == WM_LBUTTONUP) platform::testing::MouseUp(slider, x, y);
}

// Where a press on a part of the slider lands, in its client coordinates; false for another word.
bool PartPoint(CFlipSlider& slider, const std::string& part, POINT& point) {
  // The rectangles are read at each call, so a press follows the thumb to where it now stands. Say
  // the client spans 0 to 160, the arrows are 16 wide and the thumb spans 60 to 70: left gives 8,
  // right 151, thumb 65, track-left 38 and track-right 107.
  const RECT client = slider.ClientRect(), thumb = slider.ThumbRect();
  const int32_t arrowWidth = slider.ArrowWidth();
  const int16_t y = int16_t((client.top + client.bottom) / 2);
  int32_t x;
  if (part == "left") {
    x = client.left + arrowWidth / 2;
  } else if (part == "right") {
    x = client.right - 1 - arrowWidth / 2;
  } else if (part == "thumb") {
    x = (thumb.left + thumb.right) / 2;
  } else if (part == "track-left") {
    // The middle of the stretch between the left arrow and the thumb. If the thumb touches the
    // arrow there is no such stretch, and the point falls on the thumb's left edge.
    x = (client.left + arrowWidth + thumb.left) / 2;
  } else if (part == "track-right") {
    x = (thumb.right + client.right - arrowWidth) / 2;
  } else {
    return false;
  }
  point = POINT{int16_t(x), y};
  return true;
}

bool ParseInt(const std::string& text, int64_t low, int64_t high, int64_t& value) {
  // Needed because strtoll turns an empty string into 0 and leaves end at the terminator, which
  // would pass as a number.
  if (text.empty()) return false;
  char* end = nullptr;
  // strtoll sets errno on overflow but does not clear it on success, so an older error would
  // otherwise be taken for one of its own.
  errno = 0;
  const long long v = std::strtoll(text.c_str(), &end, 10);
  if (errno || *end || v < low || v > high) return false;
  value = v;
  return true;
}

// Reads the whole script, creates the dialog, then carries out the lines one by one, printing
// after each what the dialog heard. The first bad line ends the run with status 1.
int Run(const limner::cli::Args& args) {
  args.Positionals(1, 1);
  const char* scriptPath = args.Positional(0);
  const char* png = args.OptionalText("--png");
  const std::vector<int64_t> range = args.OptionalIntegers("--range", 2, INT32_MIN, INT32_MAX);
  // The list is empty or holds exactly two numbers, so range[1] exists whenever range[0] does.
  const int32_t minimum = range.empty() ? 0 : int32_t(range[0]);
  const int32_t maximum = range.empty() ? 100 : int32_t(range[1]);
  // Thrown before anything is opened or loaded; Dispatch prints it with the command's usage. Equal
  // ends are accepted.
  if (maximum < minimum) throw limner::cli::UsageError("--range takes MIN,MAX with MIN no larger than MAX");
  const int32_t value = int32_t(args.OptionalInteger("--value", INT32_MIN, INT32_MAX).value_or(minimum));
  const bool track = args.Switch("--track");

  std::ifstream script(scriptPath);
  if (!script) return limner::cli::Fail("cannot open \"%s\": %s", scriptPath, std::strerror(errno));
  std::vector<std::string> lines;
  for (std::string line; std::getline(script, line);) lines.push_back(line);

  // The host loads the control library (its start records its classes) and makes it known.
  HINSTANCE library = LoadLibrary("dialkit.dll");
  // LoadLibrary reports failure as a value below HINSTANCE_ERROR. That is an error code and not a
  // handle, so there is nothing to free on this path.
  if (library < HINSTANCE_ERROR) return limner::cli::Fail("cannot load the dialog-control library");
  if (!InitControlsDLL()) {
    FreeLibrary(library);
    return limner::cli::Fail("the dialog-control library did not start");
  }
  int status = 0;
  {
    // The inner block ends the life of the dialog and its combo before FreeLibrary, so their
    // destructors run while the control library is still loaded.
    ControlsDialog dialog(minimum, maximum, value, track);
    if (!dialog.CreateIndirect() || !dialog.attached_) {
      status = limner::cli::Fail("the number combo cannot be attached to the dialog");
    } else {
      const HWND window = dialog.m_hWnd, slider = dialog.combo.Slider().m_hWnd;
      ShowWindow(window, SW_SHOW);
      Pump(window);
      // Drops what was heard while the dialog was created and first shown, so the report starts
      // with the script.
      dialog.heard.clear();
      platform::testing::ClearBeeps();
      for (size_t n = 0; n < lines.size() && status == 0; ++n) {
        const std::string& line = lines[n];
        const size_t space = line.find(' ');
        // The word ends at the first space and the rest is kept as it is, so "type  a" types a
        // space and then "a". Without a space the whole line is the word and the rest is empty.
        const std::string word = line.substr(0, space),
                          rest = space == std::string::npos ? "" : line.substr(space + 1);
        auto bad = [&](const char* what) {
          return limner::cli::Fail("%s line %zu: %s: \"%s\"", scriptPath, n + 1, what, line.c_str());
        };
        // Blank lines and comments are skipped without an echo. A line that begins with a space
        // has an empty word and is skipped too.
        if (word.empty() || word[0] == '#') continue;
        int64_t number = 0;
        POINT point{};
        if (word == "type") {
          for (char c : rest) Character(window, BYTE(c));
        } else if (word == "key") {
          // True only when the text starts with "Shift+"; the 6 below is the length of that
          // prefix.
          const bool shift = rest.rfind("Shift+", 0) == 0;
          const std::string name = shift ? rest.substr(6) : rest;
          const UINT key = name == "Enter"       ? VK_RETURN
                           : name == "Esc"       ? VK_ESCAPE
                           : name == "Tab"       ? VK_TAB
                           : name == "Backspace" ? VK_BACK
                                                 : 0;
          // An unknown name has become 0. Shift is accepted with Tab alone, so "Shift+Enter" is
          // refused.
          if (!key || (shift && key != VK_TAB)) {
            status = bad("not a key (Enter, Esc, Tab, Shift+Tab, Backspace)");
            break;
          }
          Key(window, key, shift);
        } else if (word == "press") {
          if (!PartPoint(dialog.combo.Slider(), rest, point)) {
            status = bad("press takes left, right, thumb, track-left or track-right");
            break;
          }
          // The button stays down until a `release` line, so `wait` and `move` lines in between
          // act on a held slider.
          Mouse(slider, WM_LBUTTONDOWN, point.x, point.y);
        } else if (word == "move") {
          if (!ParseInt(rest, -30000, 30000, number)) {
            status = bad("move takes an x in the slider");
            break;
          }
          Mouse(slider, WM_MOUSEMOVE, int16_t(number),
                int16_t(dialog.combo.Slider().ClientRect().bottom / 2));
        } else if (word == "release") {
          // The release happens where the cursor was left by the last press or move. Mouse expects
          // client coordinates, so the screen position is converted back first.
          POINT cursor{};
          GetCursorPos(&cursor);
          ScreenToClient(slider, &cursor);
          Mouse(slider, WM_LBUTTONUP, cursor.x, cursor.y);
        } else if (word == "wait") {
          if (!ParseInt(rest, 0, 3600000, number)) {
            status = bad("wait takes milliseconds");
            break;
          }
          // A millisecond at a time, so that each timer falls due at its own moment.
          for (int64_t t = 0; t < number; ++t) {
            platform::testing::AdvanceClock(1);
            Pump(window);
          }
        } else if (word == "focus") {
          // The number is parsed first and then compared with the two edits' ids; the slider's 101
          // is refused.
          if (!ParseInt(rest, 0, 0xFFFF, number) || (number != kEditId && number != kSecondId)) {
            status = bad("focus takes 100 or 102");
            break;
          }
          dialog.GotoDlgCtrl(GetDlgItem(window, int16_t(number)));
        } else if (word == "enable") {
          if (rest != "0" && rest != "1") {
            status = bad("enable takes 0 or 1");
            break;
          }
          dialog.combo.EnableWindow(rest == "1" ? TRUE : FALSE);
        } else {
          status = bad("not a script line (type, key, press, move, release, wait, focus, enable)");
          break;
        }
        // Delivers what the line left in the queue before the report is printed. A bad line breaks
        // out earlier, so neither its echo nor what it caused is shown.
        Pump(window);
        dialog.TakeBeeps();
        std::printf("> %s\n", line.c_str());
        for (const std::string& heard : dialog.heard) std::printf("%s\n", heard.c_str());
        dialog.heard.clear();
      }
      // The closing value, text and picture appear only when the whole script ran.
      if (status == 0) {
        const std::string text = dialog.combo.GetWindowText();
        const int32_t shown = dialog.combo.GetValue();
        std::printf("value: %d text: \"%s\"\n", int(shown), text.c_str());
        if (png) {
          // The dialog is painted before its items, because its WM_PAINT fills the whole client
          // area and would cover them. RDW_UPDATENOW paints at once, so the picture does not
          // depend on another Pump.
          RedrawWindow(window, nullptr, 0, RDW_INVALIDATE | RDW_UPDATENOW);
          for (UINT id : {kEditId, kSliderId, kSecondId, UINT(IDOK), UINT(IDCANCEL)})
            RedrawWindow(GetDlgItem(window, int16_t(id)), nullptr, 0, RDW_INVALIDATE | RDW_UPDATENOW);
          if (!platform::testing::SaveWindowPNG(window, png))
            status = limner::cli::Fail("cannot write \"%s\"", png);
        }
      }
    }
    // Also reached when creating, attaching or a script line failed.
    dialog.DestroyWindow();
  }
  FreeLibrary(library);
  return status;
}

}  // namespace

namespace limner::commands {
// extern is needed because a const object at namespace scope is otherwise local to its source
// file, and the command table could not refer to it.
extern const cli::Command controls = {
    "controls",
    "SCRIPT [--png OUT.png] [--range MIN,MAX] [--value V] [--track]",
    "drive a number combo (an edit and a flip slider) in a dialog with a script",
    {{"--png", "OUT.png", "save a picture of the dialog at the end"},
     {"--range", "MIN,MAX", "the combo's range (default 0,100)"},
     {"--value", "V", "the value it starts with (default the minimum)"},
     {"--track", nullptr, "have the combo report while the thumb is dragged"}},
    "limner controls script.txt --range 0,100 --value 40 --png controls.png",
    Run,
};
}  // namespace limner::commands
