// The framework's drawing objects over GDI handles (bitmaps loaded from the application's and
// its extension libraries' resources, brushes, DCs and the paint DC of a window) and the edit
// control's wrapper.
#include "platform/mfc.h"

// ---- drawing objects ----

IMPLEMENT_DYNAMIC(CGdiObject, CObject)
IMPLEMENT_DYNAMIC(CBitmap, CGdiObject)
IMPLEMENT_DYNAMIC(CBrush, CGdiObject)
IMPLEMENT_DYNAMIC(CPen, CGdiObject)
IMPLEMENT_DYNAMIC(CDC, CObject)
IMPLEMENT_DYNAMIC(CPaintDC, CDC)

CGdiObject::~CGdiObject() { DeleteObject(); }

// Takes ownership: the destructor deletes whatever handle is held. A second handle is refused,
// since replacing the first would lose it undeleted.
bool CGdiObject::Attach(HGDIOBJ object) {
  if (m_hObject || !object) return false;
  m_hObject = object;
  return true;
}

// Ownership passes to the caller, who must now delete the object.
HGDIOBJ CGdiObject::Detach() {
  HGDIOBJ object = m_hObject;
  m_hObject = 0;
  return object;
}

bool CGdiObject::DeleteObject() {
  if (!m_hObject) return false;
  // Detach clears the member before the GDI call, so even a failed delete is not tried again by
  // the destructor.
  const bool deleted = ::DeleteObject(Detach()) != 0;
  return deleted;
}

int16_t CGdiObject::GetObject(int16_t size, void* buffer) const {
  return ::GetObject(m_hObject, size, buffer);
}

bool CBitmap::LoadBitmap(const char* name) {
  // Tested before loading, because Attach would refuse a second bitmap and nobody would then own
  // it. The create functions below check first for the same reason.
  if (m_hObject || !name) return false;
  return Attach(::LoadBitmap(AfxFindResourceHandle(name, RT_BITMAP_NAME), name));
}

bool CBitmap::CreateCompatibleBitmap(CDC* dc, int16_t width, int16_t height) {
  if (m_hObject) return false;
  return Attach(::CreateCompatibleBitmap(dc ? dc->m_hDC : 0, width, height));
}

bool CPen::CreatePen(int16_t style, int16_t width, COLORREF colour) {
  return !m_hObject && Attach(::CreatePen(style, width, colour));
}

bool CBrush::CreateSolidBrush(COLORREF colour) { return !m_hObject && Attach(::CreateSolidBrush(colour)); }

CDC::~CDC() {
  if (m_owned) DeleteDC();
}

// Sets m_owned only when a DC was really made; that flag is what lets DeleteDC and the destructor
// delete it.
bool CDC::CreateCompatibleDC(CDC* dc) {
  if (m_hDC) return false;
  m_hDC = ::CreateCompatibleDC(dc ? dc->m_hDC : 0);
  m_owned = m_hDC != 0;
  return m_owned;
}

bool CDC::DeleteDC() {
  if (!m_hDC || !m_owned) return false;
  const bool deleted = ::DeleteDC(m_hDC) != 0;
  m_hDC = 0;
  m_owned = false;
  return deleted;
}

// A DC attached here is borrowed: m_owned stays false, so the destructor leaves it to whoever
// obtained it.
bool CDC::Attach(HDC dc) {
  if (m_hDC || !dc) return false;
  m_hDC = dc;
  m_owned = false;
  return true;
}

// Also gives up ownership, so a DC made by CreateCompatibleDC must then be deleted by the caller.
HDC CDC::Detach() {
  HDC dc = m_hDC;
  m_hDC = 0;
  m_owned = false;
  return dc;
}

// Returns the handle that was selected before, which the caller needs to restore it; a null object
// selects nothing and gives 0.
HGDIOBJ CDC::SelectObject(CGdiObject* object) {
  return object ? ::SelectObject(m_hDC, object->m_hObject) : 0;
}
HGDIOBJ CDC::SelectObject(HGDIOBJ object) { return ::SelectObject(m_hDC, object); }
HGDIOBJ CDC::SelectStockObject(int16_t index) { return ::SelectObject(m_hDC, GetStockObject(index)); }

bool CDC::PatBlt(int16_t x, int16_t y, int16_t width, int16_t height, DWORD rop) {
  return ::PatBlt(m_hDC, x, y, width, height, rop) != 0;
}

CPoint CDC::MoveTo(int16_t x, int16_t y) {
  const DWORD previous = ::MoveTo(m_hDC, x, y);
  // The old position comes packed, x in the low word and y in the high; the int16_t casts bring
  // back the sign, so 0xFFFB reads as -5.
  return CPoint(int16_t(LOWORD(previous)), int16_t(HIWORD(previous)));
}
bool CDC::LineTo(int16_t x, int16_t y) { return ::LineTo(m_hDC, x, y) != 0; }
bool CDC::Rectangle(int16_t left, int16_t top, int16_t right, int16_t bottom) {
  return ::Rectangle(m_hDC, left, top, right, bottom) != 0;
}

bool CDC::BitBlt(int16_t x, int16_t y, int16_t width, int16_t height, CDC* source, int16_t xSource,
                 int16_t ySource, DWORD rop) {
  return ::BitBlt(m_hDC, x, y, width, height, source ? source->m_hDC : 0, xSource, ySource, rop) != 0;
}

bool CDC::StretchBlt(int16_t x, int16_t y, int16_t width, int16_t height, CDC* source, int16_t xSource,
                     int16_t ySource, int16_t sourceWidth, int16_t sourceHeight, DWORD rop) {
  return ::StretchBlt(m_hDC, x, y, width, height, source ? source->m_hDC : 0, xSource, ySource, sourceWidth,
                      sourceHeight, rop) != 0;
}

// Keeps its own copy of the window handle, so that EndPaint is called with the handle BeginPaint
// got; a null window skips both.
CPaintDC::CPaintDC(CWnd* window) : m_hWnd(window ? window->m_hWnd : 0) {
  if (m_hWnd) Attach(BeginPaint(m_hWnd, &m_ps));
}

CPaintDC::~CPaintDC() {
  if (m_hWnd) EndPaint(m_hWnd, &m_ps);
  Detach();
}

// ---- edits ----

namespace {
// One slot for all CEdit objects; GetSuperWndProcAddr hands out its address so that the procedure
// of the subclassed control can be kept here.
WNDPROC g_editSuper = nullptr;
}  // namespace

IMPLEMENT_DYNAMIC(CEdit, CWnd)

WNDPROC* CEdit::GetSuperWndProcAddr() { return &g_editSuper; }

DWORD CEdit::GetSel() const { return DWORD(const_cast<CEdit*>(this)->SendMessage(EM_GETSEL, 0, 0)); }

void CEdit::GetSel(int16_t& start, int16_t& end) const {
  const DWORD selection = GetSel();
  start = int16_t(LOWORD(selection));
  end = int16_t(HIWORD(selection));
}

void CEdit::SetSel(int16_t start, int16_t end, bool noScroll) {
  // An end of -1 becomes 0xFFFF in the high word, so SetSel(0, -1) sends 0xFFFF0000.
  SendMessage(EM_SETSEL, noScroll ? 1 : 0, LPARAM(MAKELONG(WORD(start), WORD(end))));
}

bool CEdit::GetModify() const { return const_cast<CEdit*>(this)->SendMessage(EM_GETMODIFY, 0, 0) != 0; }
void CEdit::SetModify(bool modified) { SendMessage(EM_SETMODIFY, modified ? 1 : 0, 0); }
void CEdit::LimitText(int16_t characters) { SendMessage(EM_LIMITTEXT, WPARAM(characters), 0); }
