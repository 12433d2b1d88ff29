// Windows of the class framework: each CWnd owns one window of the framework's window class in the
// USER window system, whose procedure hands every message to the object; the object keeps its
// control id, style, text and child list. Buttons keep their check state and act on clicks.
#include <unordered_map>

#include "platform/mfc.h"

namespace {

const char kWindowClass[] = "LimnerFrameworkWindow";

std::unordered_map<HWND, CWnd*>& Objects() {
  static auto* map = new std::unordered_map<HWND, CWnd*>;
  return *map;
}

// The window being made: WM_CREATE arrives before CreateWindow answers its handle.
CWnd* g_creating = nullptr;

}  // namespace

LRESULT FrameworkWindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  auto found = Objects().find(window);
  CWnd* object = found != Objects().end() ? found->second : nullptr;
  if (!object && g_creating) {
    object = g_creating;
    object->m_hWnd = window;
    Objects()[window] = object;
  }
  if (!object) return DefWindowProc(window, message, wParam, lParam);
  if (message == WM_DESTROY) {
    Objects().erase(window);
    object->m_hWnd = 0;
    object->PostNcDestroy();
    return 0;
  }
  return object->WindowProc(message, wParam, lParam);
}

namespace {
bool RegisterFrameworkClass() {
  static bool registered = [] {
    WNDCLASS windowClass{};
    windowClass.lpfnWndProc = FrameworkWindowProc;
    windowClass.lpszClassName = kWindowClass;
    return RegisterClass(&windowClass) != 0;
  }();
  return registered;
}
}  // namespace

IMPLEMENT_DYNAMIC(CWnd, CCmdTarget)
IMPLEMENT_DYNAMIC(CButton, CWnd)

CWnd::CWnd() {}

CWnd::~CWnd() {
  DestroyWindow();
  if (m_pParent) {
    auto& siblings = m_pParent->m_children;
    for (auto it = siblings.begin(); it != siblings.end(); ++it)
      if (*it == this) {
        siblings.erase(it);
        break;
      }
  }
  for (CWnd* child : m_children) child->m_pParent = nullptr;
}

bool CWnd::Create(const char* text, DWORD style, const RECT& rect, CWnd* parent, UINT id) {
  if (m_hWnd || !RegisterFrameworkClass()) return false;
  if ((style & WS_CHILD) && (!parent || !parent->m_hWnd)) return false;
  m_text = text ? text : "";
  m_style = style;
  m_nID = id;
  g_creating = this;
  HWND window = ::CreateWindow(kWindowClass, m_text.c_str(), style, int16_t(rect.left), int16_t(rect.top),
                               int16_t(rect.right - rect.left), int16_t(rect.bottom - rect.top),
                               parent ? parent->m_hWnd : 0, 0, 0, nullptr);
  g_creating = nullptr;
  if (!window) {
    m_hWnd = 0;
    return false;
  }
  if (parent) {
    m_pParent = parent;
    parent->m_children.push_back(this);
  }
  return true;
}

bool CWnd::DestroyWindow() { return m_hWnd && ::DestroyWindow(m_hWnd); }

CWnd* CWnd::FromHandle(HWND window) {
  auto found = Objects().find(window);
  return found != Objects().end() ? found->second : nullptr;
}

LRESULT CWnd::SendMessage(UINT message, WPARAM wParam, LPARAM lParam) {
  return m_hWnd ? ::SendMessage(m_hWnd, message, wParam, lParam) : 0;
}

CWnd* CWnd::GetDlgItem(UINT id) const {
  for (CWnd* child : m_children)
    if (child->m_nID == id) return child;
  return nullptr;
}

bool CWnd::EnableWindow(bool enable) {
  const bool wasDisabled = !IsWindowEnabled();
  SendMessage(WM_ENABLE, enable ? 1 : 0, 0);
  return wasDisabled;
}

void CWnd::SetWindowText(const char* text) { SendMessage(WM_SETTEXT, 0, LPARAM(text ? text : "")); }

void CWnd::CheckDlgButton(UINT id, UINT check) {
  if (CWnd* item = GetDlgItem(id)) item->SendMessage(BM_SETCHECK, WPARAM(check), 0);
}

UINT CWnd::IsDlgButtonChecked(UINT id) const {
  CWnd* item = GetDlgItem(id);
  return item ? UINT(item->SendMessage(BM_GETCHECK, 0, 0)) : 0;
}

void CWnd::CheckRadioButton(UINT first, UINT last, UINT check) {
  for (CWnd* child : m_children)
    if (child->m_nID >= first && child->m_nID <= last)
      child->SendMessage(BM_SETCHECK, child->m_nID == check ? BST_CHECKED : BST_UNCHECKED, 0);
}

LRESULT CWnd::WindowProc(UINT message, WPARAM wParam, LPARAM lParam) {
  switch (message) {
    case WM_COMMAND:
      return OnCommand(wParam, lParam) ? 1 : 0;
    case WM_ENABLE:
      m_style = wParam ? (m_style & ~WS_DISABLED) : (m_style | WS_DISABLED);
      return 0;
    case WM_SETTEXT:
      m_text = lParam ? reinterpret_cast<const char*>(lParam) : "";
      return 1;
    case WM_GETTEXT: {
      // wParam bytes at lParam, the text cut to fit and ended with a zero; answers the length.
      if (!lParam || wParam == 0) return 0;
      const size_t room = size_t(wParam) - 1;
      const size_t length = m_text.size() < room ? m_text.size() : room;
      m_text.copy(reinterpret_cast<char*>(lParam), length);
      reinterpret_cast<char*>(lParam)[length] = 0;
      return LRESULT(length);
    }
    default:
      return DefWindowProc(m_hWnd, message, wParam, lParam);
  }
}

bool CWnd::OnCommand(WPARAM wParam, LPARAM lParam) { return OnCmdMsg(UINT(wParam), CommandCode(lParam)); }

// ---- buttons ----

void CButton::SetCheck(UINT check) { SendMessage(BM_SETCHECK, WPARAM(check), 0); }

LRESULT CButton::WindowProc(UINT message, WPARAM wParam, LPARAM lParam) {
  switch (message) {
    case BM_GETCHECK:
      return m_check;
    case BM_SETCHECK:
      m_check = wParam ? BST_CHECKED : BST_UNCHECKED;
      return 0;
    default:
      return CWnd::WindowProc(message, wParam, lParam);
  }
}

bool CButton::Click() {
  if (!m_hWnd || !IsWindowEnabled()) return false;
  const DWORD kind = ButtonStyle();
  if (kind == BS_GROUPBOX) return false;
  if (kind == BS_AUTOCHECKBOX) SetCheck(m_check ? BST_UNCHECKED : BST_CHECKED);
  if (kind == BS_AUTORADIOBUTTON && GetParent()) {
    // The group: from the nearest control at or before this one that starts a group, up to the
    // next control that starts one.
    const auto& siblings = GetParent()->Children();
    size_t at = 0;
    while (at < siblings.size() && siblings[at] != this) ++at;
    size_t first = at;
    while (first > 0 && !(siblings[first]->GetStyle() & WS_GROUP)) --first;
    for (size_t i = first; i < siblings.size(); ++i) {
      if (i > first && (siblings[i]->GetStyle() & WS_GROUP)) break;
      auto* button = siblings[i]->IsKindOf(RUNTIME_CLASS(CButton)) ? static_cast<CButton*>(siblings[i]) : nullptr;
      if (button && button->ButtonStyle() == BS_AUTORADIOBUTTON) button->SetCheck(button == this ? 1 : 0);
    }
  }
  if (CWnd* parent = GetParent()) parent->SendMessage(WM_COMMAND, WPARAM(GetDlgCtrlID()), MakeCommandParam(m_hWnd, BN_CLICKED));
  return true;
}
