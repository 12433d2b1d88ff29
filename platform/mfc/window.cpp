// Windows of the class framework: a CWnd is attached to one window, either made by the framework
// (its own window class, whose procedure hands every message to the object) or subclassed (the
// framework's procedure put in place of the window's, the old one kept for what the object does
// not take). Messages go through the object's message map; FromHandle answers temporary objects
// for windows without one, freed once the outermost message has been handled. Buttons keep their
// check state and act on clicks.
#include <memory>
#include <unordered_map>

#include "platform/mfc.h"

namespace {

const char kWindowClass[] = "LimnerFrameworkWindow";

// The map itself is never freed, so a CWnd with static lifetime can still reach it from its
// destructor at program exit.
std::unordered_map<HWND, CWnd*>& Objects() {
  static auto* map = new std::unordered_map<HWND, CWnd*>;
  return *map;
}
// Owns its objects, unlike Objects(). DropTemporary takes a window out of here when it gains a
// permanent object.
std::unordered_map<HWND, CWnd*>& Temporaries() {
  static auto* map = new std::unordered_map<HWND, CWnd*>;
  return *map;
}

// The window being made: WM_CREATE arrives before CreateWindow answers its handle.
CWnd* g_creating = nullptr;
// Nested SendMessage calls raise this, so temporaries survive until the outermost procedure
// returns and a pointer from FromHandle stays usable across inner messages.
int g_depth = 0;  // framework procedures running

// Called when a permanent object takes over the window. Pointers that FromHandle gave out for it
// earlier dangle from here on.
void DropTemporary(HWND window) {
  auto found = Temporaries().find(window);
  if (found == Temporaries().end()) return;
  CWnd* object = found->second;
  Temporaries().erase(found);
  object->m_hWnd = 0;
  delete object;
}

}  // namespace

LRESULT FrameworkWindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  auto found = Objects().find(window);
  CWnd* object = found != Objects().end() ? found->second : nullptr;
  // The first message of a new window finds no entry in the map. Binding the object here lets it
  // see its own creation messages.
  if (!object && g_creating) {
    object = g_creating;
    object->m_hWnd = window;
    // With the system procedure as its super, DefWindowProc can recognise a window of the
    // framework's class by comparing this pointer.
    object->m_pfnSuper = &::DefWindowProc;
    Objects()[window] = object;
    DropTemporary(window);
  }
  if (!object) return DefWindowProc(window, message, wParam, lParam);
  ++g_depth;
  // A handler may cause another message to the same object, which overwrites m_current. Putting
  // the saved one back keeps Default() correct for the rest of the outer handler.
  const CWnd::CurrentMessage saved = object->m_current;
  object->m_current = {message, wParam, lParam};
  LRESULT result = object->WindowProc(message, wParam, lParam);
  // This comes after WindowProc, so a WM_DESTROY handler still has a valid m_hWnd.
  if (message == WM_DESTROY) {
    // The window goes: the object lets go of it.
    Objects().erase(window);
    object->m_hWnd = 0;
    object->m_pfnSuper = nullptr;
    // An override may delete the object here, as frame windows commonly do, so nothing may touch
    // the object after this call. That is why m_current is restored only in the other branch.
    object->PostNcDestroy();
  } else {
    object->m_current = saved;
  }
  if (--g_depth == 0) CWnd::DeleteTempMap();
  return result;
}

namespace {
// Registration is tried once, at the first Create that needs it. The outcome is remembered, a
// failure included.
bool RegisterFrameworkClass() {
  static bool registered = [] {
    WNDCLASS windowClass{};
    windowClass.lpfnWndProc = FrameworkWindowProc;
    windowClass.lpszClassName = kWindowClass;
    return RegisterClass(&windowClass) != 0;
  }();
  return registered;
}
// SubclassWindow fills this with the first replaced procedure. DefWindowProc falls back on it when
// an object has no m_pfnSuper of its own.
WNDPROC g_cwndSuper = nullptr;
}  // namespace

IMPLEMENT_DYNAMIC(CWnd, CCmdTarget)
IMPLEMENT_DYNAMIC(CButton, CWnd)

CWnd::CWnd() {}

// A temporary never owns its window and leaves it alone. For others the window goes while the
// derived part is already destroyed, so WM_DESTROY reaches only CWnd's own overrides; a derived
// class that handles it must destroy the window earlier.
CWnd::~CWnd() {
  if (!m_temporary) DestroyWindow();
  // Without this the parent's list would keep a dangling pointer, which CheckRadioButton and
  // CButton::Click would follow.
  if (m_pParent) {
    auto& siblings = m_pParent->m_children;
    for (auto it = siblings.begin(); it != siblings.end(); ++it)
      if (*it == this) {
        siblings.erase(it);
        break;
      }
  }
  // The children are not deleted. They only lose the link, so their destructors do not search the
  // list of a dead parent.
  for (CWnd* child : m_children) child->m_pParent = nullptr;
}

WNDPROC* CWnd::GetSuperWndProcAddr() { return &g_cwndSuper; }

bool CWnd::Create(const char* text, DWORD style, const RECT& rect, CWnd* parent, UINT id) {
  return Create(nullptr, text, style, rect, parent, id, nullptr);
}

// Answers false, with no parent link recorded, if the object already has a window, a child style
// lacks a parent window, or the window cannot be made or subclassed.
bool CWnd::Create(const char* className, const char* windowName, DWORD style, const RECT& rect, CWnd* parent,
                  UINT id, void*) {
  if (m_hWnd) return false;
  if ((style & WS_CHILD) && (!parent || !parent->m_hWnd)) return false;
  // Coordinates narrow to 16 bits. A rect with left 10 and right 110 gives x 10 and width 100.
  const int16_t x = rect.left, y = rect.top, width = int16_t(rect.right - rect.left),
                height = int16_t(rect.bottom - rect.top);
  const HWND parentWindow = parent ? parent->m_hWnd : 0;
  // Messages sent during creation go to that class's own procedure, so the object sees none of
  // them.
  if (className) {
    // A window of another class, subclassed once it is made.
    HWND window = ::CreateWindow(className, windowName ? windowName : "", style, x, y, width, height, parentWindow,
                                 HMENU(id), 0, nullptr);
    if (!window) return false;
    // An object that cannot attach would leave a window nobody owns, so the window is destroyed
    // again.
    if (!SubclassWindow(window)) {
      ::DestroyWindow(window);
      return false;
    }
  } else {
    if (!RegisterFrameworkClass()) return false;
    // Set only around the call, since FrameworkWindowProc gives this object to a window it does
    // not know while the pointer is set.
    g_creating = this;
    HWND window = ::CreateWindow(kWindowClass, windowName ? windowName : "", style, x, y, width, height,
                                 parentWindow, HMENU(id), 0, nullptr);
    g_creating = nullptr;
    if (!window) {
      // Early messages may already have bound the object before creation failed, so the handle is
      // cleared.
      m_hWnd = 0;
      return false;
    }
  }
  // Linked only after success. Children are appended in creation order, and CButton::Click relies
  // on that order to find the bounds of a radio group.
  if (parent) {
    m_pParent = parent;
    parent->m_children.push_back(this);
  }
  return true;
}

// Does not clear m_hWnd itself: the WM_DESTROY sent during the call does that in
// FrameworkWindowProc.
bool CWnd::DestroyWindow() { return m_hWnd && !m_temporary && ::DestroyWindow(m_hWnd); }

CWnd* CWnd::FromHandlePermanent(HWND window) {
  auto found = Objects().find(window);
  return found != Objects().end() ? found->second : nullptr;
}

// A permanent object is preferred, then an existing temporary, then a new one. The result may be
// temporary, so a caller must not keep it beyond the current message.
CWnd* CWnd::FromHandle(HWND window) {
  if (CWnd* object = FromHandlePermanent(window)) return object;
  if (!window || !IsWindow(window)) return nullptr;
  auto found = Temporaries().find(window);
  if (found != Temporaries().end()) return found->second;
  // Ownership passes to the map only once the insertion has succeeded. If it throws, the
  // unique_ptr deletes the object, and m_temporary keeps its destructor from destroying the
  // window.
  try {
    auto object = std::make_unique<CWnd>();
    object->m_hWnd = window;
    object->m_temporary = true;
    Temporaries()[window] = object.get();
    return object.release();
  } catch (...) {
    return nullptr;
  }
}

// The map is moved out before anything is deleted, so a destructor that calls FromHandle adds to
// the fresh map and not to the one being walked.
void CWnd::DeleteTempMap() {
  auto temporaries = std::move(Temporaries());
  Temporaries().clear();
  for (auto& [window, object] : temporaries) {
    object->m_hWnd = 0;
    delete object;
  }
}

// Refuses an object that has a window or is temporary, and a window that already has a permanent
// object, so the pairing stays one to one.
bool CWnd::SubclassWindow(HWND window) {
  if (m_hWnd || m_temporary || !window || !IsWindow(window) || FromHandlePermanent(window)) return false;
  WNDPROC old = SetWindowProc(window, FrameworkWindowProc);
  if (!old) return false;
  m_pfnSuper = old;
  // Only the first subclassed window fills the shared slot; later ones keep their old procedure in
  // m_pfnSuper alone.
  if (WNDPROC* slot = GetSuperWndProcAddr(); slot && !*slot) *slot = old;
  DropTemporary(window);
  Objects()[window] = this;
  m_hWnd = window;
  return true;
}

// The id is narrowed to a signed 16-bit value, so 65535 looks for the control with id -1.
bool CWnd::SubclassDlgItem(UINT id, CWnd* parent) {
  if (!parent || !parent->m_hWnd) return false;
  return SubclassWindow(::GetDlgItem(parent->m_hWnd, int16_t(id)));
}

// The window lives on under its old procedure and the caller becomes responsible for it, since the
// destructor no longer has a handle to destroy.
HWND CWnd::UnsubclassWindow() {
  HWND window = m_hWnd;
  if (!window || !m_pfnSuper) return 0;
  SetWindowProc(window, m_pfnSuper);
  Objects().erase(window);
  m_hWnd = 0;
  m_pfnSuper = nullptr;
  return window;
}

LRESULT CWnd::SendMessage(UINT message, WPARAM wParam, LPARAM lParam) {
  return m_hWnd ? ::SendMessage(m_hWnd, message, wParam, lParam) : 0;
}

bool CWnd::PostMessage(UINT message, WPARAM wParam, LPARAM lParam) {
  return m_hWnd && ::PostMessage(m_hWnd, message, wParam, lParam);
}

// The inverse of the narrowing in GetDlgItem: a control id of -1 comes back as 65535.
UINT CWnd::GetDlgCtrlID() const { return UINT(uint16_t(::GetDlgCtrlID(m_hWnd))); }
// Asks the system and not m_pParent, so the answer can be a temporary object.
CWnd* CWnd::GetParent() const { return m_hWnd ? FromHandle(::GetParent(m_hWnd)) : nullptr; }
CWnd* CWnd::GetDlgItem(UINT id) const { return m_hWnd ? FromHandle(::GetDlgItem(m_hWnd, int16_t(id))) : nullptr; }
DWORD CWnd::GetStyle() const { return DWORD(GetWindowLong(m_hWnd, GWL_STYLE)); }
bool CWnd::EnableWindow(bool enable) { return m_hWnd && ::EnableWindow(m_hWnd, enable ? TRUE : FALSE); }
bool CWnd::IsWindowEnabled() const { return m_hWnd && ::IsWindowEnabled(m_hWnd); }
void CWnd::SetWindowText(const char* text) { SendMessage(WM_SETTEXT, 0, LPARAM(text ? text : "")); }

// The extra byte is for the terminator. A title "Open" gets a 5-byte buffer, 4 characters are
// copied, and the string shrinks to 4.
std::string CWnd::GetWindowText() const {
  std::string text(size_t(GetWindowTextLength(m_hWnd)) + 1, '\0');
  text.resize(size_t(::GetWindowText(m_hWnd, text.data(), int16_t(text.size()))));
  return text;
}
void CWnd::GetWindowText(CString& text) const { text = GetWindowText(); }
void CWnd::GetClientRect(RECT* rect) const { ::GetClientRect(m_hWnd, rect); }
void CWnd::Invalidate(bool erase) { ::InvalidateRect(m_hWnd, nullptr, erase ? TRUE : FALSE); }
void CWnd::InvalidateRect(const RECT* rect, bool erase) { ::InvalidateRect(m_hWnd, rect, erase ? TRUE : FALSE); }
void CWnd::UpdateWindow() { ::UpdateWindow(m_hWnd); }
bool CWnd::RedrawWindow(const RECT* rect, HRGN region, UINT flags) {
  return ::RedrawWindow(m_hWnd, rect, region, flags) != 0;
}
void CWnd::ScreenToClient(POINT* point) const { ::ScreenToClient(m_hWnd, point); }
void CWnd::ClientToScreen(POINT* point) const { ::ClientToScreen(m_hWnd, point); }
CWnd* CWnd::SetFocus() { return m_hWnd ? FromHandle(::SetFocus(m_hWnd)) : nullptr; }
CWnd* CWnd::GetFocus() { return FromHandle(::GetFocus()); }
UINT CWnd::SetTimer(UINT id, UINT elapse, TIMERPROC procedure) { return ::SetTimer(m_hWnd, id, elapse, procedure); }
bool CWnd::KillTimer(UINT id) { return ::KillTimer(m_hWnd, id) != 0; }

void CWnd::CheckDlgButton(UINT id, UINT check) {
  if (CWnd* item = GetDlgItem(id)) item->SendMessage(BM_SETCHECK, WPARAM(check), 0);
}

UINT CWnd::IsDlgButtonChecked(UINT id) const {
  CWnd* item = GetDlgItem(id);
  return item ? UINT(item->SendMessage(BM_GETCHECK, 0, 0)) : 0;
}

// Walks the child objects, not the system's list of windows. With first 100, last 102 and check
// 101, 101 is checked, 100 and 102 are cleared, and other ids are left alone.
void CWnd::CheckRadioButton(UINT first, UINT last, UINT check) {
  for (CWnd* child : m_children) {
    const UINT id = child->GetDlgCtrlID();
    if (id >= first && id <= last) child->SendMessage(BM_SETCHECK, id == check ? BST_CHECKED : BST_UNCHECKED, 0);
  }
}

// Commands take their own path through OnCommand and answer 1 when handled. Whatever neither path
// takes goes to the replaced or system procedure.
LRESULT CWnd::WindowProc(UINT message, WPARAM wParam, LPARAM lParam) {
  if (message == WM_COMMAND) {
    if (OnCommand(wParam, lParam)) return 1;
    return DefWindowProc(message, wParam, lParam);
  }
  LRESULT result = 0;
  if (OnWndMsg(message, wParam, lParam, &result)) return result;
  return DefWindowProc(message, wParam, lParam);
}

bool CWnd::OnCommand(WPARAM wParam, LPARAM lParam) { return OnCmdMsg(UINT(wParam), CommandCode(lParam)); }

// The entry's signature says which member of the pfn union is valid and how wParam and lParam
// unpack, so it must match the handler's real type. Handlers without a result answer 0.
bool CWnd::OnWndMsg(UINT message, WPARAM wParam, LPARAM lParam, LRESULT* result) {
  const AFX_MSGMAP_ENTRY* entry = FindMessageEntry(message);
  if (!entry) return false;
  LRESULT answer = 0;
  const DWORD words = DWORD(lParam);
  switch (entry->nSig) {
    case AfxSig_vv:
      (this->*entry->pfn.vv)();
      break;
    case AfxSig_vw:
      (this->*entry->pfn.vw)(UINT(wParam));
      break;
    case AfxSig_vwww:
      (this->*entry->pfn.vwww)(UINT(wParam), LOWORD(words), HIWORD(words));
      break;
    case AfxSig_wv:
      answer = LRESULT((this->*entry->pfn.wv)());
      break;
    case AfxSig_vW:
      (this->*entry->pfn.vW)(FromHandle(HWND(wParam)));
      break;
    // The halves are read as signed, because a captured mouse can be left of or above the window:
    // 0xFFFB means -5, not 65531.
    case AfxSig_vwp:
      (this->*entry->pfn.vwp)(UINT(wParam), CPoint(int16_t(LOWORD(words)), int16_t(HIWORD(words))));
      break;
    case AfxSig_bD: {
      CDC dc;
      dc.Attach(HDC(wParam));
      answer = (this->*entry->pfn.bD)(&dc);
      // The device context belongs to the sender. Detaching it keeps the destructor of dc from
      // releasing it.
      dc.Detach();
      break;
    }
    case AfxSig_lwl:
      answer = (this->*entry->pfn.lwl)(wParam, lParam);
      break;
    // An unknown signature counts as not handled, so the message still gets its default treatment.
    default:
      return false;
  }
  if (result) *result = answer;
  return true;
}

LRESULT CWnd::DefWindowProc(UINT message, WPARAM wParam, LPARAM lParam) {
  WNDPROC procedure = m_pfnSuper;
  if (!procedure) {
    WNDPROC* slot = GetSuperWndProcAddr();
    procedure = slot && *slot ? *slot : &::DefWindowProc;
  }
  if (procedure == &::DefWindowProc && (message == WM_GETTEXT || message == WM_GETTEXTLENGTH)) {
    // A window of the framework's class answers its title.
    if (message == WM_GETTEXTLENGTH) return GetWindowTextLength(m_hWnd);
    if (!lParam || wParam == 0) return 0;
    // The count is capped to fit 16 bits: a caller offering 40000 bytes gets at most 32767 used.
    return ::GetWindowText(m_hWnd, reinterpret_cast<char*>(lParam), int16_t(wParam < 0x7FFF ? wParam : 0x7FFF));
  }
  return CallWindowProc(procedure, m_hWnd, message, wParam, lParam);
}

// Repeats the message with the parameters it arrived with, so it is meaningful only inside a
// handler; changes a handler made to its own arguments do not carry over.
LRESULT CWnd::Default() { return DefWindowProc(m_current.message, m_current.wParam, m_current.lParam); }

// ---- buttons ----

void CButton::SetCheck(UINT check) { SendMessage(BM_SETCHECK, WPARAM(check), 0); }

namespace {

// The old brush is selected back before the deletion, because GDI does not delete an object that
// is still selected.
void Fill(HDC dc, int16_t x, int16_t y, int16_t width, int16_t height, COLORREF colour) {
  HBRUSH brush = CreateSolidBrush(colour);
  HGDIOBJ old = SelectObject(dc, brush);
  PatBlt(dc, x, y, width, height, PATCOPY);
  SelectObject(dc, old);
  DeleteObject(brush);
}

void PaintButton(HWND window, DWORD kind, UINT check) {
  PAINTSTRUCT paint;
  HDC dc = BeginPaint(window, &paint);
  if (!dc) return;
  RECT r;
  ::GetClientRect(window, &r);
  const COLORREF ink = ::IsWindowEnabled(window) ? GetSysColor(COLOR_BTNTEXT) : GetSysColor(COLOR_GRAYTEXT);
  Fill(dc, 0, 0, r.right, r.bottom, GetSysColor(COLOR_BTNFACE));
  // A negative value means centred text; the check and radio kinds set a fixed left edge below.
  int16_t textLeft = -1;
  if (kind == BS_PUSHBUTTON || kind == BS_DEFPUSHBUTTON) {
    const int16_t frame = kind == BS_DEFPUSHBUTTON ? 2 : 1;
    Fill(dc, 0, 0, r.right, frame, RGB(0, 0, 0));
    Fill(dc, 0, int16_t(r.bottom - frame), r.right, frame, RGB(0, 0, 0));
    Fill(dc, 0, 0, frame, r.bottom, RGB(0, 0, 0));
    Fill(dc, int16_t(r.right - frame), 0, frame, r.bottom, RGB(0, 0, 0));
  } else if (kind != BS_GROUPBOX) {
    // A 12-pixel box at the left, filled black when checked.
    const int16_t top = int16_t((r.bottom - 12) / 2);
    Fill(dc, 0, top, 12, 12, RGB(0, 0, 0));
    Fill(dc, 1, int16_t(top + 1), 10, 10, check ? RGB(0, 0, 0) : RGB(255, 255, 255));
    textLeft = 16;
  }
  char text[256];
  const int16_t length = ::GetWindowText(window, text, int16_t(sizeof text));
  TEXTMETRIC metrics{};
  GetTextMetrics(dc, &metrics);
  const int16_t width = int16_t(LOWORD(GetTextExtent(dc, text, length)));
  SetBkMode(dc, TRANSPARENT);
  SetTextColor(dc, ink);
  // Centred text 40 pixels wide in a 100-pixel button starts at (100 - 40) / 2 = 30.
  TextOut(dc, textLeft >= 0 ? textLeft : int16_t((r.right - width) / 2), int16_t((r.bottom - metrics.tmHeight) / 2),
          text, length);
  EndPaint(window, &paint);
}

}  // namespace

// The messages handled here never reach the message map, so a map entry for WM_PAINT in a derived
// button has no effect unless it overrides this method.
LRESULT CButton::WindowProc(UINT message, WPARAM wParam, LPARAM lParam) {
  switch (message) {
    case BM_GETCHECK:
      return m_check;
    case BM_SETCHECK:
      // Any nonzero value counts as checked, so there is no third state.
      m_check = wParam ? BST_CHECKED : BST_UNCHECKED;
      ::InvalidateRect(m_hWnd, nullptr, TRUE);
      return 0;
    case WM_PAINT:
      PaintButton(m_hWnd, ButtonStyle(), m_check);
      return 0;
    case WM_GETDLGCODE:
      return ButtonStyle() == BS_DEFPUSHBUTTON ? DLGC_DEFPUSHBUTTON | DLGC_BUTTON : DLGC_BUTTON;
    default:
      return CWnd::WindowProc(message, wParam, lParam);
  }
}

// The check state changes before the parent is told, so a click handler already reads the new one.
// Disabled buttons and group boxes answer false and notify nobody.
bool CButton::Click() {
  if (!m_hWnd || !IsWindowEnabled()) return false;
  const DWORD kind = ButtonStyle();
  if (kind == BS_GROUPBOX) return false;
  if (kind == BS_AUTOCHECKBOX) SetCheck(m_check ? BST_UNCHECKED : BST_CHECKED);
  CWnd* parent = GetParent();
  if (kind == BS_AUTORADIOBUTTON && parent) {
    // The group: from the nearest control at or before this one that starts a group, up to the
    // next control that starts one.
    const auto& siblings = parent->Children();
    size_t at = 0;
    while (at < siblings.size() && siblings[at] != this) ++at;
    size_t first = at;
    while (first > 0 && !(siblings[first]->GetStyle() & WS_GROUP)) --first;
    // Take siblings A, B, C and D, where A and D start groups. A click on C walks first back to A,
    // clears A and B, checks C and stops at D.
    for (size_t i = first; i < siblings.size(); ++i) {
      // The first control normally carries WS_GROUP itself, so the test starts with the one after
      // it.
      if (i > first && (siblings[i]->GetStyle() & WS_GROUP)) break;
      auto* button = siblings[i]->IsKindOf(RUNTIME_CLASS(CButton)) ? static_cast<CButton*>(siblings[i]) : nullptr;
      if (button && button->ButtonStyle() == BS_AUTORADIOBUTTON) button->SetCheck(button == this ? 1 : 0);
    }
  }
  // The parent's handler may destroy this button, so no member is used after the send.
  if (parent) parent->SendMessage(WM_COMMAND, WPARAM(GetDlgCtrlID()), MakeCommandParam(m_hWnd, BN_CLICKED));
  return true;
}
