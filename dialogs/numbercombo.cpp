// CNumberCombo: a number edit paired with a flip slider over the same value. The slider's arrow
// steps and drags change the edit's value; Enter, leaving the edit and slider changes move the
// slider and tell the combo's owner what happened.
#include "controlmath.h"
#include "dialkit/dialkit.h"

using namespace dialkit::detail;

IMPLEMENT_DYNCREATE(CNumberCombo, CNumberParsedEdit)

BEGIN_MESSAGE_MAP(CNumberCombo, CNumberParsedEdit)
ON_MESSAGE(WM_FLIPSLIDER, &CNumberCombo::OnSliderNotify)
ON_WM_KILLFOCUS()
END_MESSAGE_MAP()

CNumberCombo::CNumberCombo() {}
CNumberCombo::~CNumberCombo() {}

BOOL CNumberCombo::SubclassEdit(UINT editId, UINT sliderId, CWnd* owner, int32_t minimum, int32_t maximum,
                                BOOL notifyTracking) {
  m_notify = owner;
  m_editId = editId;
  m_sliderId = sliderId;
  m_notifyTracking = notifyTracking ? 1 : 0;
  const BOOL edit = CNumberParsedEdit::SubclassEdit(editId, owner, minimum, maximum, 0);
  const BOOL slider = m_slider.SubclassCreate(sliderId, owner, this, minimum, maximum, TRUE);
  return edit && slider;
}

void CNumberCombo::SetValue(int32_t value) {
  CNumberParsedEdit::SetValue(value);
  m_slider.SetPos(value, TRUE);
}

void CNumberCombo::SetRange(int32_t minimum, int32_t maximum) {
  CNumberParsedEdit::SetRange(minimum, maximum);
  m_slider.SetRange(minimum, maximum, TRUE);
}

void CNumberCombo::EnableWindow(BOOL enable) {
  m_slider.EnableWindow(enable != 0);
  CWnd::EnableWindow(enable != 0);
}

void CNumberCombo::Notify(LPARAM code) {
  if (m_notify && m_notify->m_hWnd) ::SendMessage(m_notify->m_hWnd, WM_NUMBERCOMBO, WPARAM(m_editId), code);
}

BOOL CNumberCombo::OnSpecialKey(UINT key, UINT repeat, UINT flags) {
  if (key == VK_RETURN) {
    CString text;
    GetCleanText(text);
    bool found = false;
    const int32_t number = ReadNumber(text.str(), &found);
    if (found && number == m_saved) {
      Notify(NC_SAME);
      return FALSE;
    }
  }
  CNumberParsedEdit::OnSpecialKey(key, repeat, flags);
  if (key == VK_RETURN) {
    m_slider.SetPos(GetValue(), TRUE);
    Notify(NC_ENTER);
  }
  return FALSE;
}

LRESULT CNumberCombo::OnSliderNotify(WPARAM code, LPARAM) {
  switch (code) {
    case FS_LEFTSTEP:
    case FS_RIGHTSTEP: {
      // One step, in 64 bits so that the limits of the 32-bit range cannot wrap.
      const int64_t next = int64_t(GetValue()) + (code == FS_LEFTSTEP ? -1 : 1);
      SetValue(int32_t(next < INT32_MIN ? INT32_MIN : next > INT32_MAX ? INT32_MAX : next));
      break;
    }
    case FS_TRACKING:
      CNumberParsedEdit::SetValue(m_slider.GetPos());
      if (m_notifyTracking) Notify(NC_TRACKING);
      return 0;
    case FS_TRACKEND:
      CNumberParsedEdit::SetValue(m_slider.GetPos());
      break;
    default:
      return 0;
  }
  if (!m_hWnd) return 0;
  m_saved = GetValue();
  SetModify(false);
  ::SetFocus(m_hWnd);
  SetSel(0, -1);
  Notify(NC_SLIDER);
  return 0;
}

void CNumberCombo::OnKillFocus(CWnd* next) {
  CNumberParsedEdit::OnKillFocus(next);
  m_slider.SetPos(GetValue(), TRUE);
  Notify(NC_KILLFOCUS);
}
