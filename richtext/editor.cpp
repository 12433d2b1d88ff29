// Editor windows: the library's start and end (window classes, object tables, the clipboard
// format, the editor list), the frame procedure with its keys, characters, focus, size, timer and
// scroll bars, the document procedure with painting and the mouse, and RTXCREATE.
#include <cstring>
#include <new>

#include "editor_private.h"
#include "platform/kernel.h"
#include "platform/smartheap.h"

// The story goes before the view is closed, because it was given a pointer to that view.
RTXEDITOR::~RTXEDITOR() {
  if (prev) prev->next = next;
  if (next) next->prev = prev;
  rtx::UndoPurge(*this);
  RtxStoryDestroy(story);
  story = nullptr;
  if (caretOn) DestroyCaret();
  RtxViewClose(&view);
}

namespace rtx {
namespace {

bool g_started = false;
HINSTANCE g_instance = 0;
RTXEDITOR g_listHead;  // sentinel of the library's editor list
uint32_t g_nextId = 1;
RTXVIEW* g_readingView = nullptr;

// Windows store the id instead of the pointer, so an outdated id finds nothing rather than a
// deleted editor.
struct Entry {
  uint32_t id;
  RTXEDITOR* editor;
};
Entry g_entries[256];

// Returns 0 when all 256 entries are taken. The counter skips 0 when it wraps, since 0 in a
// window's slot means no editor.
uint32_t Remember(RTXEDITOR* e) {
  for (Entry& x : g_entries)
    if (!x.editor) {
      x.id = g_nextId++;
      if (g_nextId == 0) g_nextId = 1;
      x.editor = e;
      return x.id;
    }
  return 0;
}

void Forget(RTXEDITOR* e) {
  for (Entry& x : g_entries)
    if (x.editor == e) x = Entry{0, nullptr};
}

RTXEDITOR* Lookup(LONG id) {
  if (id == 0) return nullptr;
  for (Entry& x : g_entries)
    if (x.editor && x.id == uint32_t(id)) return x.editor;
  return nullptr;
}

void Link(RTXEDITOR* e) {
  e->next = g_listHead.next;
  e->prev = &g_listHead;
  if (g_listHead.next) g_listHead.next->prev = e;
  g_listHead.next = e;
}

uint16_t Get16(const uint8_t* p) { return uint16_t(p[0] | p[1] << 8); }

// The timers are killed while the editor still knows its windows, and the id is withdrawn before
// the delete so that Lookup cannot return a dead pointer.
void DeleteEditor(RTXEDITOR* e) {
  if (e->dragTimer) KillTimer(e->doc, kDragTimer);
  if (e->relayoutPending) KillTimer(e->frame, kRelayoutTimer);
  Forget(e);
  delete e;
}

// WM_CREATE of a frame.
LRESULT CreateFrame(HWND frame, const CREATESTRUCT* cs) {
  auto* e = new (std::nothrow) RTXEDITOR;
  if (!e) return -1;
  e->frame = frame;
  uint32_t id = Remember(e);
  if (!id) {
    delete e;
    return -1;
  }
  Link(e);
  SetWindowLong(frame, 0, LONG(id));
  const uint8_t* block = cs ? static_cast<const uint8_t*>(cs->lpCreateParams) : nullptr;
  RTXSTORYATTR storyAttr;
  RTXPARASTYLE style0;
  RTXTABSTOPS* tabs = nullptr;
  bool haveAttr = false, haveStyle = false;
  // The first byte of the block says what follows: 1 turns input on, 2 announces the story
  // attributes at 4, 4 the paragraph style at 56, and 8 the tab stops at 218, which are read only
  // together with the style.
  if (block) {
    e->input = block[0] & 1;
    e->undoLimit = int16_t(Get16(block + 2));
    if (block[0] & 2) {
      RtxDecodeStoryAttr(block + 4, &storyAttr);
      haveAttr = true;
    }
    if (block[0] & 4) {
      RtxDecodeParaStyle(block + 56, &style0);
      haveStyle = true;
      if (block[0] & 8) {
        uint16_t n = Get16(block + 218);
        // The tab stops take 4 bytes and 10 more for each stop: 3 stops make 34 bytes.
        tabs = RtxDecodeTabStops(block + 218, size_t(4) + size_t(n) * 10);
      }
    }
  }
  DWORD style = DWORD(GetWindowLong(frame, GWL_STYLE));
  if (!(style & WS_CLIPCHILDREN)) SetWindowLong(frame, GWL_STYLE, LONG(style | WS_CLIPCHILDREN));
  if (style & WS_HSCROLL) SetScrollRange(frame, SB_HORZ, 0, 100, TRUE);
  if (style & WS_VSCROLL) SetScrollRange(frame, SB_VERT, 0, 100, TRUE);
  e->doc = CreateWindow("ARtxDoc", "", WS_CHILD | WS_VISIBLE, 0, 0, 0, 0, frame, 0, g_instance, nullptr);
  bool ok = e->doc != 0;
  if (ok) {
    // The document window clears its slot in its own WM_CREATE, so the id can only be stored after
    // CreateWindow has returned.
    SetWindowLong(e->doc, 0, LONG(id));
    // The class has CS_OWNDC, so the window keeps this one device context and the modes set here
    // last as long as the window does.
    HDC dc = GetDC(e->doc);
    SetBkMode(dc, TRANSPARENT);
    SetMapMode(dc, MM_ISOTROPIC);
    ok = RtxViewOpen(&e->view, dc) != 0;
    e->view.window = e->doc;
  }
  if (ok) {
    e->story = new (std::nothrow) RTXSTORY(&e->view, 0);
    ok = e->story && e->story->Initialise(haveAttr ? &storyAttr : nullptr, haveStyle ? &style0 : nullptr, tabs);
  }
  RtxFreeTabStops(tabs);
  if (!ok) {
    // Clearing the slot first means that messages sent while the failed window is torn down find
    // no editor. Returning -1 makes the creation fail.
    SetWindowLong(frame, 0, 0);
    DeleteEditor(e);
    return -1;
  }
  ApplyDocumentSize(*e);
  return 0;
}

bool Modifier(UINT key) { return key == VK_SHIFT || key == VK_CONTROL || key == VK_MENU; }

// A caret move of the default cursor by a layout unit, then the notification.
void CaretMove(RTXEDITOR& e, uint16_t unit) {
  HighlightOff(e);
  // Shift adds 3 to the tracker mode, here as in the mouse handling.
  e.story->TrackerMove(uint16_t(e.shift ? 11 : 8), unit);
  // Without a valid layout there is no place for the caret yet; the relayout timer will put it
  // there.
  if (e.story->laidOut) {
    PlaceCaret(e);
    ScrollCaretIntoView(e);
  }
  HighlightOn(e);
  Notify(e);
}

RTXCURSOR* Default(RTXEDITOR& e) { return e.story ? e.story->head : nullptr; }

// The keys of the frame (WM_KEYDOWN).
LRESULT KeyDown(RTXEDITOR& e, HWND frame, UINT message, WPARAM key, LPARAM lParam) {
  RTXCURSOR* c = Default(e);
  if (!c) return 0;
  // Frames each change made by a key: the checkpoint is taken with the caret before the change,
  // the highlight is off while the text changes, and AfterEdit schedules the layout. Kind 2 goes
  // with insertions and 3 with removals.
  auto edit = [&](int16_t kind, auto&& action) {
    Checkpoint(e, kind, c->caret.pos);
    HighlightOff(e);
    action();
    AfterEdit(e, Default(e)->caret.pos);
  };
  switch (key) {
    case VK_SHIFT: e.shift = 1; return 0;
    case VK_CONTROL: e.ctrl = 1; return 0;
    case VK_MENU: e.alt = 1; return 0;
    case VK_BACK:
      if (e.alt) {
        KeyboardUndo(e);
        return 0;
      }
      edit(3, [&] { e.ctrl ? RtxDeleteWordBack(c) : RtxDelete(c, -1); });
      return 0;
    case VK_TAB: edit(2, [&] { RtxInsertBreak(c, RTXM_TAB); }); return 0;
    case VK_RETURN: edit(2, [&] { RtxInsertBreak(c, e.ctrl ? RTXM_LINE : RTXM_PARA); }); return 0;
    case VK_END: CaretMove(e, 8); return 0;
    case VK_HOME: CaretMove(e, 9); return 0;
    case VK_LEFT: CaretMove(e, e.ctrl ? 5 : 24); return 0;
    case VK_RIGHT: CaretMove(e, e.ctrl ? 3 : 25); return 0;
    case VK_UP: CaretMove(e, 26); return 0;
    case VK_DOWN: CaretMove(e, 27); return 0;
    case VK_INSERT:
      if (e.shift) edit(2, [&] { RtxPaste(c); });
      else if (e.ctrl) RtxCopy(c);
      return 0;
    case VK_DELETE:
      edit(3, [&] { e.shift ? RtxCut(c) : e.ctrl ? RtxDeleteWordForward(c) : RtxDelete(c, 1); });
      return 0;
    // Without Ctrl the letter keys do nothing here; the letter itself arrives as WM_CHAR.
    case 'C':
      if (e.ctrl) RtxCopy(c);
      return 0;
    case 'V':
      if (e.ctrl) edit(2, [&] { RtxPaste(c); });
      return 0;
    case 'X':
      if (e.ctrl) edit(3, [&] { RtxCut(c); });
      return 0;
    case 'Z':
      if (e.ctrl) KeyboardUndo(e);
      return 0;
    default:
      return DefWindowProc(frame, message, key, lParam);
  }
}

LRESULT Char(RTXEDITOR& e, HWND frame, WPARAM ch, LPARAM lParam) {
  // Control characters are left out because KeyDown has already acted on their keys: Tab arrives
  // as 9, Enter as 13 and Ctrl+C as 3. Code 233 is inserted, 150 is not.
  if (ch <= 31 || (ch >= 127 && ch <= 159) || ch > 255) return DefWindowProc(frame, WM_CHAR, ch, lParam);
  RTXCURSOR* c = Default(e);
  if (!c) return 0;
  Checkpoint(e, 2, c->caret.pos);
  HighlightOff(e);
  if (ch == ' ' && e.ctrl) {
    RtxInsertBreak(c, RTXM_NBSP);
  } else {
    uint8_t b = uint8_t(ch);
    RtxInsertText(c, &b, 1);
  }
  AfterEdit(e, Default(e)->caret.pos);
  return 0;
}

void Relayout(RTXEDITOR& e) {
  // A window timer repeats until it is killed, and this one must fire only once for each batch of
  // edits.
  KillTimer(e.frame, kRelayoutTimer);
  e.relayoutPending = 0;
  if (!e.story) return;
  if (e.story->laidOut) {
    // Laid out meanwhile without repainting (a caret move, a query): the changed lines are no
    // longer known, so the whole window is painted again.
    if (e.stale) {
      e.stale = false;
      HighlightOff(e);
      InvalidateRect(e.doc, nullptr, TRUE);
      ScrollRanges(e);
      PlaceCaret(e);
      ScrollCaretIntoView(e);
      HighlightOn(e);
    }
    return;
  }
  e.stale = false;
  HighlightOff(e);
  // Scroll ranges and caret depend on the new layout, so they follow it, and the highlight returns
  // last.
  e.story->Layout(1);
  ScrollRanges(e);
  PlaceCaret(e);
  ScrollCaretIntoView(e);
  HighlightOn(e);
}

}  // namespace

bool LibraryStarted() { return g_started; }
HINSTANCE LibraryInstance() { return g_instance; }
// Comparing the frame as well rejects an id that belongs to the editor of another window.
RTXEDITOR* EditorOf(HWND frame) {
  RTXEDITOR* e = Lookup(GetWindowLong(frame, 0));
  return e && e->frame == frame ? e : nullptr;
}
RTXVIEW* ReadingView() { return g_readingView; }
void SetReadingView(RTXVIEW* view) { g_readingView = view; }

void Notify(RTXEDITOR& e) {
  HWND parent = GetParent(e.frame);
  // Posting instead of sending lets the current change finish before the parent reacts.
  if (parent) PostMessage(parent, WM_COMMAND, WPARAM(GetDlgCtrlID(e.frame)), LPARAM(MAKELONG(e.frame, RTXN_CHANGE)));
}

// Only the first edit starts the timer, so several keys typed before it fires share one layout.
// The stale flag tells Relayout to repaint even if something else lays the story out in the
// meantime.
void AfterEdit(RTXEDITOR& e, uint16_t position) {
  e.lastPos = position;
  e.stale = true;
  if (!e.relayoutPending) {
    SetTimer(e.frame, kRelayoutTimer, kRelayoutMs, nullptr);
    e.relayoutPending = 1;
  }
  Notify(e);
}

// The previous story is not destroyed here, so the caller has to settle its fate first. The new
// one must point to this editor's view before it is sized and laid out.
void TakeStory(RTXEDITOR& e, RTXSTORY* story) {
  HighlightOff(e);
  e.story = story;
  story->view = &e.view;
  story->SetDocumentSize();
  story->Layout(0);
  ApplyDocumentSize(e);
  UpdateWindow(e.doc);
  Notify(e);
}

}  // namespace rtx

using namespace rtx;

// ---- library start and end ----

int16_t LibMain(HINSTANCE instance, WORD, WORD, const char*) {
  if (g_started) return 1;
  g_instance = instance;
  WNDCLASS frame{};
  frame.style = CS_GLOBALCLASS | CS_HREDRAW | CS_VREDRAW;
  frame.lpfnWndProc = RTXFRAMEWNDPROC;
  frame.cbWndExtra = 4;
  frame.hInstance = instance;
  frame.hCursor = LoadCursor(0, IDC_ARROW);
  frame.hbrBackground = HBRUSH(COLOR_APPWORKSPACE + 1);
  frame.lpszClassName = "ARtxEdit";
  // The copy also keeps the 4 extra window bytes, in which both classes store the editor's id.
  WNDCLASS doc = frame;
  doc.style = CS_OWNDC | CS_HREDRAW | CS_VREDRAW;
  doc.lpfnWndProc = RTXDOCWNDPROC;
  doc.hCursor = LoadCursor(0, IDC_IBEAM);
  doc.hbrBackground = HBRUSH(COLOR_WINDOW + 1);
  doc.lpszClassName = "ARtxDoc";
  if (!RegisterClass(&frame)) return 0;
  // If one step fails, both classes and the object tables are taken back, so a later call can
  // start afresh.
  if (!RegisterClass(&doc) || !ObjectsCreate() || !RegisterOverUnder() || !RegisterClipboardFormat("RTX_STORY")) {
    UnregisterClass("ARtxDoc", instance);
    UnregisterClass("ARtxEdit", instance);
    ObjectsRelease();
    return 0;
  }
  g_started = true;
  return 1;
}

int16_t WEP(int16_t) {
  if (!g_started) return 1;
  // Destroying the frame normally deletes its editor through WM_DESTROY, so the id is noted
  // beforehand and e is not touched again while it has one. Each pass takes the first editor in
  // the list until none is left.
  while (RTXEDITOR* e = g_listHead.next) {
    LONG id = 0;
    for (const Entry& x : g_entries)
      if (x.editor == e) id = LONG(x.id);
    if (IsWindow(e->frame) && EditorOf(e->frame) == e) DestroyWindow(e->frame);
    if (RTXEDITOR* left = Lookup(id); left && left == g_listHead.next) DeleteEditor(left);  // the frame kept it
    else if (!id) DeleteEditor(e);
  }
  // A class can be unregistered only when its windows are gone.
  UnregisterClass("ARtxEdit", g_instance);
  UnregisterClass("ARtxDoc", g_instance);
  ReleaseOverUnderBlock();
  ObjectsRelease();
  g_started = false;
  return 1;
}

// Works only after LibMain has succeeded. The create block reaches CreateFrame through
// lpCreateParams and is read before this call returns; null leaves the defaults.
HWND RTXCREATE(const char* title, DWORD style, DWORD exStyle, int16_t x, int16_t y, int16_t width, int16_t height,
               HWND parent, const uint8_t* createBlock) {
  if (!g_started) return 0;
  return CreateWindowEx(exStyle, "ARtxEdit", title, style | WS_CLIPCHILDREN, x, y, width, height, parent, 0,
                        g_instance, const_cast<uint8_t*>(createBlock));
}

// ---- the frame ----

LRESULT RTXFRAMEWNDPROC(HWND frame, UINT message, WPARAM wParam, LPARAM lParam) {
  if (message == WM_CREATE) return CreateFrame(frame, reinterpret_cast<const CREATESTRUCT*>(lParam));
  RTXEDITOR* e = EditorOf(frame);
  if (message >= WM_USER && message <= WM_USER + 45) {
    // These messages can nest, for instance when one editor's handling sends a message to another,
    // so the former reading view is put back afterwards. They are passed on even when the frame
    // has no editor.
    RTXVIEW* reading = ReadingView();
    if (e) SetReadingView(&e->view);
    LRESULT answer = EditorMessage(e, message, wParam, lParam);
    SetReadingView(reading);
    return answer;
  }
  if (!e) return DefWindowProc(frame, message, wParam, lParam);
  switch (message) {
    case WM_DESTROY:
      // WM_DESTROY reaches the frame before its child, so the document window still exists here;
      // with its slot cleared, the messages it still gets find no editor.
      SetWindowLong(frame, 0, 0);
      if (e->doc) SetWindowLong(e->doc, 0, 0);
      DeleteEditor(e);
      return 0;
    case WM_SIZE:
      // Minimising and empty sizes are passed over, since there is no area to scale to.
      if ((wParam == SIZE_RESTORED || wParam == SIZE_MAXIMIZED) && LOWORD(DWORD(lParam)) && HIWORD(DWORD(lParam)))
        ApplyScale(*e, -1);
      return DefWindowProc(frame, message, wParam, lParam);
    case WM_SETFOCUS:
      // The system has a single caret to share, so it is created with the focus and destroyed when
      // the focus leaves.
      CreateCaretFor(*e);
      PlaceCaret(*e);
      ShowCaretStep(*e, true);
      return 0;
    case WM_KILLFOCUS:
      DestroyCaretFor(*e);
      return 0;
    case WM_PAINT: {
      PAINTSTRUCT paint;
      // The frame draws nothing itself, but the update region must be validated or WM_PAINT would
      // keep coming.
      BeginPaint(frame, &paint);
      EndPaint(frame, &paint);
      return 0;
    }
    case WM_CLOSE:
      DestroyWindow(frame);
      return 0;
    case WM_GETDLGCODE:
      // Makes a dialog leave Tab, Enter and the arrow keys to the editor instead of using them to
      // change controls.
      return DLGC_WANTARROWS | DLGC_WANTTAB | DLGC_WANTALLKEYS | DLGC_WANTCHARS;
    case WM_KEYDOWN: {
      if (!e->input) return 0;
      SetReadingView(&e->view);
      LRESULT answer = KeyDown(*e, frame, message, wParam, lParam);
      SetReadingView(nullptr);
      return answer;
    }
    case WM_KEYUP:
      if (!e->input) return 0;
      if (wParam == VK_SHIFT) e->shift = 0;
      if (wParam == VK_CONTROL) e->ctrl = 0;
      if (wParam == VK_MENU) e->alt = 0;
      return Modifier(UINT(wParam)) ? 0 : DefWindowProc(frame, message, wParam, lParam);
    case WM_CHAR:
      if (!e->input) return 0;
      return Char(*e, frame, wParam, lParam);
    case WM_TIMER:
      if (wParam == kRelayoutTimer) Relayout(*e);
      return 0;
    case WM_HSCROLL:
    case WM_VSCROLL:
      return ScrollMessage(*e, message == WM_VSCROLL, wParam, int16_t(LOWORD(DWORD(lParam))));
    default:
      return DefWindowProc(frame, message, wParam, lParam);
  }
}

// ---- the document window ----

LRESULT RTXDOCWNDPROC(HWND doc, UINT message, WPARAM wParam, LPARAM lParam) {
  if (message == WM_CREATE) {
    SetWindowLong(doc, 0, 0);
    return 0;
  }
  RTXEDITOR* e = Lookup(GetWindowLong(doc, 0));
  if (e && e->doc != doc) e = nullptr;
  switch (message) {
    case WM_PAINT: {
      PAINTSTRUCT paint;
      // BeginPaint validates the update region first, so whatever the layout below invalidates
      // stays pending for another WM_PAINT.
      BeginPaint(doc, &paint);
      if (e && e->story) {
        if (!e->story->laidOut) {
          Notify(*e);
          // Lines that changed since the last layout are painted by the paint this asks for.
          e->stale = false;
          HighlightOff(*e);
          e->story->Layout(1);
          ScrollRanges(*e);
          PlaceCaret(*e);
        }
        // The area was erased, so the highlight is drawn again there after the text; elsewhere it
        // stays as it was.
        e->flags &= uint8_t(~2);
        PaintLayout(*e->story, e->view.dc, 0, 0);
        if (e->lit) RepaintHighlight(*e);
      }
      EndPaint(doc, &paint);
      if (e && e->story && !e->lit) HighlightOn(*e);  // over the whole window
      return 0;
    }
    case WM_LBUTTONDOWN: {
      if (!e || !e->input || !e->story) return 0;
      POINT p = DeviceToLogical(*e, int16_t(LOWORD(DWORD(lParam))), int16_t(HIWORD(DWORD(lParam))));
      // The hit test needs a valid layout, which an edit just before the click may have cleared.
      if (!e->story->laidOut) e->story->Layout(0);
      uint16_t pos = 0, index = 0xFFFF;
      HighlightOff(*e);
      if (HitTest(*e->story, p.x, p.y, &pos, &index))
        e->story->TrackerMove(uint16_t((wParam & MK_SHIFT) ? 3 : 0), pos, index);
      PlaceCaret(*e);
      HighlightOn(*e);
      // Bit 1 marks a drag in progress: set here, tested by WM_MOUSEMOVE and cleared when the
      // button is released.
      e->flags |= 1;
      // With the capture, moves and the release still arrive when the mouse leaves the window.
      SetCapture(doc);
      // The focus goes to the frame, because that is the window that handles the keys.
      if (GetFocus() != e->frame) SetFocus(e->frame);
      return 0;
    }
    case WM_MOUSEMOVE: {
      if (!e || !e->input || !e->story) return 0;
      if (!(e->flags & 1)) return 1;
      // The casts keep the sign: during a capture a point left of the window gives 0xFFFB, which
      // has to be read as -5.
      int16_t x = int16_t(LOWORD(DWORD(lParam))), y = int16_t(HIWORD(DWORD(lParam)));
      POINT p = DeviceToLogical(*e, x, y);
      uint16_t pos = 0, index = 0xFFFF;
      RTXCURSOR* c = e->story->head;
      // Moves within the same position are ignored, which spares redrawing the highlight.
      if (HitTest(*e->story, p.x, p.y, &pos, &index) && c && pos != c->caret.pos) {
        HighlightOff(*e);
        e->story->TrackerMove(3, pos, index);
        PlaceCaret(*e);
        HighlightOn(*e);
      }
      DragScrollCheck(*e, POINT{x, y});
      return 0;
    }
    case WM_LBUTTONUP:
      if (!e || !e->input) return 0;
      ReleaseCapture();
      e->flags &= uint8_t(~1);
      Notify(*e);
      // The drag timer ends with the drag, or it would go on scrolling after the button is up.
      if (e->dragTimer) KillTimer(doc, kDragTimer);
      e->dragTimer = 0;
      return 0;
    case WM_TIMER:
      if (e && wParam == kDragTimer) DragScrollTick(*e);
      return 0;
    default:
      return DefWindowProc(doc, message, wParam, lParam);
  }
}
