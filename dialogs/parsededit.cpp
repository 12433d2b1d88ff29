// CParsedEdit and CNumberParsedEdit: edits that let through only the character classes of their
// style (a refused character tells the parent and beeps), route Enter and Esc to the dialog's
// buttons while the text is unmodified, and, for numbers, hold a signed 32-bit value within a
// range: the text shown and the saved value that Enter and focus arrival commit and Esc restores.
#include "controlmath.h"
#include "dialkit/dialkit.h"

using namespace dialkit::detail;

namespace {

// The class of a character, as the style's bits name them.
WORD ClassOf(UINT c) {
  if (c < 32) return PES_ALL;
  if (c >= '0' && c <= '9') return PES_NUMBERS;
  if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z')) return PES_LETTERS;
  if (c == ':') return PES_COLON;
  if (c == '-') return PES_MINUS;
  return PES_OTHERCHARS;
}

WORD NumberStyle(int32_t minimum, int32_t maximum) {
  return minimum < 0 || maximum < 0 ? WORD(PES_NUMBERS | PES_MINUS) : PES_NUMBERS;
}

}  // namespace

// ---- CParsedEdit ----

IMPLEMENT_DYNAMIC(CParsedEdit, CEdit)

BEGIN_MESSAGE_MAP(CParsedEdit, CEdit)
ON_WM_CHAR()
ON_WM_KEYDOWN()
ON_WM_GETDLGCODE()
END_MESSAGE_MAP()

CParsedEdit::CParsedEdit() {}

BOOL CParsedEdit::SubclassEdit(UINT id, CWnd* owner, WORD style, HWND window) {
  m_style = style;
  m_owner = owner;
  m_id = id;
  if (!window && owner && owner->m_hWnd) window = ::GetDlgItem(owner->m_hWnd, int16_t(id));
  if (!window) return FALSE;
  return SubclassWindow(window) ? TRUE : FALSE;
}

void CParsedEdit::OnChar(UINT character, UINT, UINT) {
  if ((m_style & ClassOf(character)) == 0) {
    OnBadInput();
    return;
  }
  if (character == 13) return;  // Enter types nothing
  Default();
}

void CParsedEdit::OnBadInput() {
  const LRESULT answer = ::SendMessage(::GetParent(m_hWnd), WM_COMMAND, WPARAM(GetDlgCtrlID()),
                                       LPARAM(MAKELONG(WORD(m_hWnd), WORD(PE_BADINPUT))));
  if (answer != -1) MessageBeep(UINT(-1));
}

BOOL CParsedEdit::OnSpecialKey(UINT, UINT, UINT) { return FALSE; }

void CParsedEdit::OnKeyDown(UINT key, UINT repeat, UINT flags) {
  if ((key == VK_RETURN || key == VK_ESCAPE) && !GetModify() && m_owner && m_owner->m_hWnd &&
      m_owner->IsKindOf(RUNTIME_CLASS(CDialog))) {
    // An unmodified text: Enter presses the default button, Esc Cancel.
    const UINT id =
        key == VK_ESCAPE ? UINT(IDCANCEL) : UINT(LOWORD(DWORD(m_owner->SendMessage(DM_GETDEFID))));
    const HWND item = id ? ::GetDlgItem(m_owner->m_hWnd, int16_t(id)) : 0;
    if (item) {
      m_owner->PostMessage(WM_COMMAND, WPARAM(id), LPARAM(MAKELONG(WORD(item), 0)));
      return;
    }
  }
  if (!OnSpecialKey(key, repeat, flags)) Default();
}

UINT CParsedEdit::OnGetDlgCode() { return UINT(Default()) | UINT(DLGC_WANTALLKEYS); }

// ---- CNumberParsedEdit ----

IMPLEMENT_DYNAMIC(CNumberParsedEdit, CParsedEdit)

BEGIN_MESSAGE_MAP(CNumberParsedEdit, CParsedEdit)
ON_WM_KILLFOCUS()
ON_WM_SETFOCUS()
ON_WM_CHAR()
END_MESSAGE_MAP()

CNumberParsedEdit::CNumberParsedEdit() {}

BOOL CNumberParsedEdit::SubclassEdit(UINT id, CWnd* owner, int32_t minimum, int32_t maximum, HWND window) {
  const BOOL attached = CParsedEdit::SubclassEdit(id, owner, NumberStyle(minimum, maximum), window);
  SetRange(minimum, maximum);
  return attached;
}

void CNumberParsedEdit::SetRange(int32_t minimum, int32_t maximum) {
  if (maximum < minimum) return;
  m_min = minimum;
  m_max = maximum;
  m_style = NumberStyle(minimum, maximum);
  LimitText(NumberTextLimit(minimum, maximum));
}

void CNumberParsedEdit::GetRange(int32_t* minimum, int32_t* maximum) {
  if (minimum) *minimum = m_min;
  if (maximum) *maximum = m_max;
}

void CNumberParsedEdit::GetCleanText(CString& text) {
  GetWindowText(text);
  const std::string clean = CleanNumberText(text.str());
  if (clean.empty() && !text.IsEmpty()) {
    text.Empty();
    SetWindowText("");
  }
}

int32_t CNumberParsedEdit::GetValue() {
  CString text;
  GetCleanText(text);
  bool found = false;
  const int32_t value = ReadNumber(text.str(), &found);
  return found ? value : m_saved;  // an empty or blank text reads as the saved value
}

void CNumberParsedEdit::SetValue(int32_t value) {
  const bool focused = m_hWnd && ::GetFocus() == m_hWnd;
  int16_t start = 0, end = 0;
  if (focused) GetSel(start, end);
  CString text;
  text.Format("%d", ClampNumber(value, m_min, m_max));
  SetWindowText(text);
  if (focused && start != end) SetSel(0, -1);
}

void CNumberParsedEdit::Validate() {
  CString text;
  GetCleanText(text);
  bool found = false;
  int32_t value = ReadNumber(text.str(), &found);
  bool changed = false;
  if (!found) {
    value = m_saved;
    changed = true;
  }
  if (value < m_min || value > m_max) {
    value = ClampNumber(value, m_min, m_max);
    changed = true;
  }
  if (changed) CNumberParsedEdit::SetValue(value);
}

void CNumberParsedEdit::OnSetFocus(CWnd*) {
  Default();
  CString text;
  GetCleanText(text);
  bool found = false;
  const int32_t value = ReadNumber(text.str(), &found);
  if (found) m_saved = value;
  SetModify(false);
}

void CNumberParsedEdit::OnKillFocus(CWnd*) {
  Validate();
  Default();
  SetModify(false);
}

void CNumberParsedEdit::OnChar(UINT character, UINT repeat, UINT flags) {
  if (character == 9 || character == 13 || character == 27) return;
  CParsedEdit::OnChar(character, repeat, flags);
}

BOOL CNumberParsedEdit::OnSpecialKey(UINT key, UINT, UINT) {
  switch (key) {
    case VK_RETURN:
      Validate();
      m_saved = GetValue();
      SetModify(false);
      if (m_owner && m_owner->m_hWnd) ::SendMessage(m_owner->m_hWnd, WM_NUMBERENTER, WPARAM(m_id), 0);
      return FALSE;
    case VK_TAB:
      Validate();
      // The key's down bit is its sign.
      if (m_owner && m_owner->m_hWnd)
        ::PostMessage(m_owner->m_hWnd, WM_NEXTDLGCTL, GetKeyState(int16_t(VK_SHIFT)) < 0 ? 0x80 : 0, 0);
      return FALSE;
    case VK_ESCAPE:
      CNumberParsedEdit::SetValue(m_saved);
      SetModify(false);
      return TRUE;
    default:
      return FALSE;
  }
}
