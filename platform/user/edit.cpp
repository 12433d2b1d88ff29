// The EDIT and STATIC window classes, registered when the library is loaded. An edit keeps its
// text as the window text, a selection (the caret at its end), a modified flag and a limit on
// what typing adds; it types characters, Backspace and Delete over the selection, moves the caret
// with the arrow keys, keeps the caret while it has the focus and paints its text in the system
// font, the selection inverted while focused. A static paints its text.
#include <algorithm>
#include <map>
#include <string>

#include "platform/gdi.h"
#include "platform/user.h"

namespace {

// Implements both classes on top of the window text kept by DefWindowProc. EditProc looks up the
// window's EditState, created at WM_CREATE and erased at WM_DESTROY, and passes typing to Type and
// other keys to Key; both change the text through ReplaceSelection. PlaceCaret then moves the
// caret to match, and Paint redraws from the stored text and selection. StaticProc shares Paint
// but has no state. The limit is the largest int16_t, the type used for text positions.
constexpr int16_t kNoLimit = 32767;

struct EditState {
  // May be greater than end, as EM_SETSEL stores the two in the order given; code that needs a
  // range takes the smaller and larger of them.
  int16_t start = 0;  // the selection; the caret is at its end
  int16_t end = 0;
  bool modified = false;
  int16_t limit = kNoLimit;
};

std::map<HWND, EditState>& Edits() {
  static auto* edits = new std::map<HWND, EditState>;
  return *edits;
}

std::string TextOf(HWND window) {
  // One extra byte leaves room for the terminator, and the resize then drops it.
  std::string text(size_t(GetWindowTextLength(window)) + 1, '\0');
  text.resize(size_t(GetWindowText(window, text.data(), int16_t(text.size()))));
  return text;
}

void StoreText(HWND window, const std::string& text) {
  // Goes straight to the default procedure: sent as a message, WM_SETTEXT would reach EditProc and
  // reset the selection and the modified flag.
  DefWindowProc(window, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(text.c_str()));
}

int16_t Clamp(int32_t at, size_t length) {
  // A negative position means the end of the text, so with 5 characters the pair 0 and -1 selects
  // 0 to 5.
  if (at < 0 || size_t(at) > length) return int16_t(length);
  return int16_t(at);
}

// Replaces the selection with the text (typing, Backspace, Delete): the caret after it.
void ReplaceSelection(HWND window, EditState& edit, const std::string& with) {
  std::string text = TextOf(window);
  const size_t from = size_t(std::min(edit.start, edit.end)), to = size_t(std::max(edit.start, edit.end));
  // Both ends are held to the text's length, because replace throws when its start lies past the
  // end.
  text.replace(std::min(from, text.size()), std::min(to, text.size()) - std::min(from, text.size()), with);
  StoreText(window, text);
  // Replacing 1 to 3 of "hello" with "X" gives "hXlo" and the caret at 2.
  edit.start = edit.end = int16_t(from + with.size());
  edit.modified = true;
  InvalidateRect(window, nullptr, TRUE);
}

void Type(HWND window, EditState& edit, UINT character) {
  const std::string text = TextOf(window);
  const size_t selected = size_t(std::abs(edit.end - edit.start));
  if (character == 8) {  // Backspace
    if (selected) {
      ReplaceSelection(window, edit, "");
    } else if (edit.end > 0) {
      // With nothing selected, the character before the caret is selected and then removed like
      // any selection.
      edit.start = int16_t(edit.end - 1);
      ReplaceSelection(window, edit, "");
    }
    return;
  }
  if (character < 32 || character > 255) return;
  // The selection is about to go, so it does not count: at limit 5 a full text with 2 characters
  // selected gives 5 - 2 + 1 = 4 and accepts the key, while with none selected it gives 6 and
  // refuses.
  if (text.size() - selected + 1 > size_t(edit.limit)) return;  // full: nothing typed
  ReplaceSelection(window, edit, std::string(1, char(character)));
}

// The caret stands after the selection's end (text at x = 3).
constexpr int16_t kTextLeft = 3;
int GetCaretHeight(HWND window) {
  RECT client;
  GetClientRect(window, &client);
  return client.bottom - 4;
}
void PlaceCaret(HWND window, const EditState& edit) {
  // The caret is left alone unless this window has the focus, since another window may own it.
  if (GetFocus() != window) return;
  HDC dc = GetDC(window);
  if (!dc) return;
  const std::string text = TextOf(window);
  const int16_t at = std::min<int16_t>(edit.end, int16_t(text.size()));
  SetCaretPos(int16_t(kTextLeft + LOWORD(GetTextExtent(dc, text.c_str(), at))), 2);
  ReleaseDC(window, dc);
}

// The caret keys and Delete; Shift is not taken into account (the selection collapses).
void Key(HWND window, EditState& edit, UINT key) {
  const int16_t length = GetWindowTextLength(window);
  switch (key) {
    case VK_LEFT:
      // A selection collapses to its left edge without a further step: 2 to 5 becomes 2, while a
      // bare caret at 2 moves to 1.
      edit.start = edit.end =
          int16_t(std::max(0, std::min(edit.start, edit.end) - (edit.start == edit.end ? 1 : 0)));
      break;
    case VK_RIGHT:
      // The mirror of Left: 2 to 5 becomes 5, and a bare caret stops at the text's length.
      edit.start = edit.end =
          int16_t(std::min<int>(length, std::max(edit.start, edit.end) + (edit.start == edit.end ? 1 : 0)));
      break;
    case VK_HOME:
      edit.start = edit.end = 0;
      break;
    case VK_END:
      edit.start = edit.end = length;
      break;
    case VK_DELETE:
      if (edit.start == edit.end) {
        // Nothing follows the caret, so the text and the modified flag stay as they are.
        if (edit.end >= length) return;
        edit.end = int16_t(edit.end + 1);
      }
      ReplaceSelection(window, edit, "");
      break;
    default:
      // Other keys change nothing here; characters, Backspace among them, arrive as WM_CHAR.
      return;
  }
  PlaceCaret(window, edit);
  InvalidateRect(window, nullptr, TRUE);
}

void Paint(HWND window, const EditState* edit) {
  PAINTSTRUCT paint;
  HDC dc = BeginPaint(window, &paint);
  if (!dc) return;
  RECT client;
  GetClientRect(window, &client);
  // A null edit marks a static, which gets a grey ground and no frame. The brush saved here is the
  // DC's original, so the one restore at the end also undoes the later black brush.
  HGDIOBJ oldBrush = SelectObject(dc, GetStockObject(edit ? WHITE_BRUSH : LTGRAY_BRUSH));
  PatBlt(dc, 0, 0, client.right, client.bottom, PATCOPY);
  const std::string text = TextOf(window);
  TEXTMETRIC metrics{};
  GetTextMetrics(dc, &metrics);
  // Centres the line: a client height of 20 and a font height of 16 give y = 2. A font taller than
  // the window starts at 0.
  const int16_t x = kTextLeft, y = int16_t(std::max(0, (client.bottom - metrics.tmHeight) / 2));
  SetBkMode(dc, TRANSPARENT);
  SetTextColor(dc, IsWindowEnabled(window) ? RGB(0, 0, 0) : RGB(128, 128, 128));
  TextOut(dc, x, y, text.c_str(), int16_t(text.size()));
  if (edit) {
    // A frame, and the selection inverted.
    SelectObject(dc, GetStockObject(BLACK_BRUSH));
    PatBlt(dc, 0, 0, client.right, 1, PATCOPY);
    PatBlt(dc, 0, int16_t(client.bottom - 1), client.right, 1, PATCOPY);
    PatBlt(dc, 0, 0, 1, client.bottom, PATCOPY);
    PatBlt(dc, int16_t(client.right - 1), 0, 1, client.bottom, PATCOPY);
    const int16_t from = std::min(edit->start, edit->end), to = std::max(edit->start, edit->end);
    if (to > from && size_t(to) <= text.size() && GetFocus() == window) {
      const int16_t left = int16_t(x + LOWORD(GetTextExtent(dc, text.c_str(), from)));
      const int16_t right = int16_t(x + LOWORD(GetTextExtent(dc, text.c_str(), to)));
      // Inverts what is already drawn, so it has to come after the ground and the text.
      PatBlt(dc, left, y, int16_t(right - left), metrics.tmHeight, DSTINVERT);
    }
  }
  SelectObject(dc, oldBrush);
  EndPaint(window, &paint);
}

LRESULT EditProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  auto found = Edits().find(window);
  if (message == WM_CREATE) {
    Edits()[window] = EditState{};
    return 0;
  }
  // Messages that come before WM_CREATE or after WM_DESTROY find no state and get the default
  // handling.
  if (found == Edits().end()) return DefWindowProc(window, message, wParam, lParam);
  EditState& edit = found->second;
  const size_t length = size_t(GetWindowTextLength(window));
  switch (message) {
    case WM_DESTROY:
      // This ends the life of the edit reference, so nothing below may use it.
      Edits().erase(found);
      return DefWindowProc(window, message, wParam, lParam);
    case WM_SETTEXT:
      DefWindowProc(window, message, wParam, lParam);
      // Text set by the program counts as unmodified and puts the caret at the start. The typing
      // limit is neither applied nor changed.
      edit.start = edit.end = 0;
      edit.modified = false;
      InvalidateRect(window, nullptr, TRUE);
      return TRUE;
    case WM_GETTEXT: {
      if (!lParam || wParam == 0) return 0;
      // The count is capped because a larger one would turn negative as int16_t.
      return GetWindowText(window, reinterpret_cast<char*>(lParam),
                           int16_t(std::min<uint32_t>(wParam, 0x7FFF)));
    }
    case WM_GETTEXTLENGTH:
      return LRESULT(length);
    case WM_CHAR:
      Type(window, edit, wParam);
      PlaceCaret(window, edit);
      return 0;
    case EM_GETSEL:
      return LRESULT(MAKELONG(WORD(std::min(edit.start, edit.end)), WORD(std::max(edit.start, edit.end))));
    case EM_SETSEL: {
      // The casts through int16_t keep the sign, so a word of 0xFFFF arrives at Clamp as -1 and
      // means the end.
      const int32_t start = int16_t(LOWORD(DWORD(lParam))), end = int16_t(HIWORD(DWORD(lParam)));
      edit.start = Clamp(start, length);
      edit.end = Clamp(end, length);
      InvalidateRect(window, nullptr, TRUE);
      return 0;
    }
    case EM_GETMODIFY:
      return edit.modified ? 1 : 0;
    case EM_SETMODIFY:
      edit.modified = wParam != 0;
      return 0;
    case EM_LIMITTEXT:
      // Zero or a value out of range lifts the limit. Text already longer is not cut.
      edit.limit = wParam == 0 || wParam > uint32_t(kNoLimit) ? kNoLimit : int16_t(wParam);
      return 0;
    case WM_KEYDOWN:
      Key(window, edit, wParam);
      return 0;
    case WM_GETDLGCODE:
      // Asks for characters and arrows but not for Tab or all keys, so IsDialogMessage still
      // handles Tab, Enter and Esc itself.
      return DLGC_WANTCHARS | DLGC_HASSETSEL | DLGC_WANTARROWS;
    case WM_SETFOCUS:
      // The caret must exist before it is placed and shown; its height is at least 1 even in a
      // very low window.
      CreateCaret(window, 0, 1, int16_t(std::max(1, GetCaretHeight(window))));
      PlaceCaret(window, edit);
      ShowCaret(window);
      InvalidateRect(window, nullptr, TRUE);
      return 0;
    case WM_KILLFOCUS:
      DestroyCaret();
      InvalidateRect(window, nullptr, TRUE);
      return 0;
    case WM_PAINT:
      Paint(window, &edit);
      return 0;
    default:
      return DefWindowProc(window, message, wParam, lParam);
  }
}

LRESULT StaticProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  if (message == WM_PAINT) {
    Paint(window, nullptr);
    return 0;
  }
  // Marking the window before the text is stored is enough, as the drawing happens at a later
  // WM_PAINT that reads the new text.
  if (message == WM_SETTEXT) InvalidateRect(window, nullptr, TRUE);
  return DefWindowProc(window, message, wParam, lParam);
}

// The initializer runs for its side effect, registering both classes during static initialization;
// the flag itself is not read here.
[[maybe_unused]] const bool registered = [] {
  WNDCLASS edit{};
  edit.lpfnWndProc = EditProc;
  edit.lpszClassName = "EDIT";
  WNDCLASS label{};
  label.lpfnWndProc = StaticProc;
  label.lpszClassName = "STATIC";
  return RegisterClass(&edit) != 0 && RegisterClass(&label) != 0;
}();

}  // namespace
