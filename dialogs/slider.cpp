// CFlipSlider: a horizontal slider drawn from nine bitmaps of the application (two arrow buttons,
// a track and a thumb), holding a real value within 32-bit limits. A press on the thumb or the
// track drags the thumb (the value follows the cursor inside the drag bounds and shows the saved
// value outside them); a press on an arrow asks the owner for a step at once, after 200 ms and
// then every 50 ms while the cursor stays on it. Every movement is reported to the owner.
#include <cstdlib>

#include "controlmath.h"
#include "dialkit/dialkit.h"

using namespace dialkit::detail;

// Slot i of m_bitmaps is loaded from name i, and the Bitmap values below index both arrays, so
// names and values have to be reordered together.
const char* const kFlipSliderBitmaps[9] = {"LEFT_UP",  "LEFT_DN",  "LEFT_GR",  "RIGHT_UP", "RIGHT_DN",
                                           "RIGHT_GR", "THUMB_ON", "THUMB_DN", "THUMB_GR"};

namespace {

enum Bitmap {
  kLeftUp,
  kLeftDown,
  kLeftGrey,
  kRightUp,
  kRightDown,
  kRightGrey,
  kThumbOn,
  kThumbDown,
  kThumbGrey
};

constexpr UINT kPressTimer = 1;   // the press itself (never set: OnTimer runs it at once)
constexpr UINT kFirstRepeat = 2;  // 200 ms after the press
constexpr UINT kRepeat = 3;       // then every 50 ms

// One slot for the whole class, handed out by GetSuperWndProcAddr, so sliders share the saved
// window procedure instead of holding one per object.
WNDPROC g_super = nullptr;

// Right and bottom edges are outside. Neighbouring parts such as the left arrow and the left track
// therefore never both hold a point, and an empty rectangle holds none.
bool Holds(const RECT& r, POINT p) {
  return p.x >= r.left && p.x < r.right && p.y >= r.top && p.y < r.bottom;
}
int16_t Width(const RECT& r) { return int16_t(r.right - r.left); }
int16_t Height(const RECT& r) { return int16_t(r.bottom - r.top); }

}  // namespace

IMPLEMENT_DYNAMIC(CFlipSlider, CWnd)

BEGIN_MESSAGE_MAP(CFlipSlider, CWnd)
ON_WM_LBUTTONDBLCLK()
ON_WM_LBUTTONDOWN()
ON_WM_LBUTTONUP()
ON_WM_MOUSEMOVE()
ON_WM_TIMER()
ON_WM_ERASEBKGND()
ON_WM_PAINT()
END_MESSAGE_MAP()

CFlipSlider::CFlipSlider() {}
CFlipSlider::~CFlipSlider() {
  // The timers and the window go before the bitmaps.
  DestroyWindow();
  for (CBitmap& bitmap : m_bitmaps) bitmap.DeleteObject();
}

WNDPROC* CFlipSlider::GetSuperWndProcAddr() { return &g_super; }

BOOL CFlipSlider::SubclassCreate(UINT id, CWnd* parent, CWnd* owner, int32_t minimum, int32_t maximum,
                                 BOOL arrows) {
  // The window has to be attached first: LoadBitmaps measures its client area.
  if (!SubclassDlgItem(id, parent)) return FALSE;
  return LoadBitmaps(parent, owner, minimum, maximum, arrows);
}

BOOL CFlipSlider::Create(CWnd* parent, const RECT& rect, UINT id, CWnd* owner, int32_t minimum,
                         int32_t maximum, BOOL arrows) {
  if (!CWnd::Create(nullptr, nullptr, WS_CHILD | WS_VISIBLE | WS_CLIPSIBLINGS, rect, parent, id ? id : 0xE801,
                    nullptr))
    return FALSE;
  return LoadBitmaps(parent, owner, minimum, maximum, arrows);
}

BOOL CFlipSlider::LoadBitmaps(CWnd* parent, CWnd* owner, int32_t minimum, int32_t maximum, BOOL arrows) {
  m_arrows = arrows ? 1 : 0;
  m_owner = owner ? owner : parent;
  // Loading again (a second attach) takes the bitmaps afresh.
  for (CBitmap& bitmap : m_bitmaps) bitmap.DeleteObject();
  // The six arrow bitmaps are loaded even when arrows is FALSE, so their resources must exist for
  // a slider without arrows too. A failure here returns before layout and range are touched.
  for (int i = kLeftUp; i <= kRightGrey; ++i)
    if (!m_bitmaps[i].LoadBitmap(kFlipSliderBitmaps[i])) return FALSE;
  BITMAP size{};
  // The raised left arrow gives the width for both buttons; the other arrow pictures are stretched
  // to it when painted.
  m_bitmaps[kLeftUp].GetObject(sizeof size, &size);
  m_arrowWidth = m_arrowWidth2 = size.bmWidth;
  m_arrowHeight = size.bmHeight;
  if (!m_bitmaps[kThumbOn].LoadBitmap(kFlipSliderBitmaps[kThumbOn])) return FALSE;
  m_bitmaps[kThumbOn].GetObject(sizeof size, &size);
  m_thumbWidth = size.bmWidth;
  m_thumbHeight = size.bmHeight;
  if (!m_bitmaps[kThumbDown].LoadBitmap(kFlipSliderBitmaps[kThumbDown]) ||
      !m_bitmaps[kThumbGrey].LoadBitmap(kFlipSliderBitmaps[kThumbGrey]))
    return FALSE;
  // Needs the arrow and thumb sizes read above, because the track length is what they leave of the
  // client width.
  RecalcLayout();
  SetRange(minimum, maximum, FALSE);
  return TRUE;
}

void CFlipSlider::SetNotifyWnd(CWnd* owner) { m_owner = owner; }

void CFlipSlider::RecalcLayout() {
  GetClientRect(&m_client);
  // The track length is the distance the thumb's left edge can travel. A client 200 wide with
  // arrows of 16 and a thumb of 10 gives 200 - 10 - 32 = 158. It is measured at this moment, so a
  // resized window needs this method run again.
  const int32_t track = int32_t(Width(m_client)) - m_thumbWidth - (m_arrows ? 2 * int32_t(m_arrowWidth) : 0);
  // A window too narrow for its arrows and thumb gives a negative length, held at the 16-bit
  // minimum so that the cast cannot wrap.
  m_track = int16_t(track < INT16_MIN ? INT16_MIN : track);
  m_thumb.top = int16_t(m_client.top + 2);
  m_thumb.bottom = int16_t(m_client.bottom - 2);
  if (m_arrows) {
    m_left = RECT{m_client.left, m_client.top, int16_t(m_client.left + m_arrowWidth), m_client.bottom};
    m_right = RECT{int16_t(m_client.right - m_arrowWidth), m_client.top, m_client.right, m_client.bottom};
  } else {
    // Without arrows both rectangles have zero width and lie on the client's edges, so the track
    // and drawing arithmetic works unchanged.
    m_left = RECT{m_client.left, m_client.top, m_client.left, m_client.bottom};
    m_right = RECT{m_client.right, m_client.top, m_client.right, m_client.bottom};
  }
  CalcThumbRect();
  const int16_t h = Height(m_client);
  // The drag bounds reach one client height beyond each side: a client of 200 by 20 gives -20 to
  // 220 across and -20 to 40 down.
  m_dragBounds = RECT{int16_t(m_client.left - h), int16_t(m_client.top - h), int16_t(m_client.right + h),
                      int16_t(m_client.bottom + h)};
}

// The track parts beside the thumb follow it.
void CFlipSlider::CalcThumbRect() {
  // The rectangle is derived from the value, never the reverse. SetPos, SetRange and the drag
  // change just m_value, so HitTest and OnPaint call this before they use the thumb or track
  // parts.
  m_thumb.left = PosToPixel(m_value);
  m_thumb.right = int16_t(m_thumb.left + m_thumbWidth);
  m_trackLeft = RECT{m_left.right, m_client.top, m_thumb.left, m_client.bottom};
  m_trackRight = RECT{m_thumb.right, m_client.top, m_right.left, m_client.bottom};
}

// The left arrow's width counts only when arrows are drawn (its rectangle is empty otherwise).
int16_t CFlipSlider::PosToPixel(double value) {
  return dialkit::detail::PosToPixel(value, SliderRange{m_min, m_max}, int32_t(m_client.left) + Width(m_left),
                                     m_track);
}

// The pixel is where the thumb's left edge should be, not the cursor, so callers first subtract
// the distance from that edge to the cursor.
double CFlipSlider::PixelToPos(int16_t pixel) {
  return dialkit::detail::PixelToPos(pixel, SliderRange{m_min, m_max}, int32_t(m_client.left) + Width(m_left),
                                     m_track);
}

void CFlipSlider::GetRange(int32_t* minimum, int32_t* maximum) {
  if (minimum) *minimum = m_min;
  if (maximum) *maximum = m_max;
}

void CFlipSlider::SetRange(int32_t minimum, int32_t maximum, BOOL redraw) {
  const SliderRange range = OrderRange(minimum, maximum);
  m_min = range.minimum;
  m_max = range.maximum;
  m_value = ClampValue(m_value, range);
  if (redraw) RedrawWindow(nullptr, 0, RDW_INVALIDATE | RDW_ERASE | RDW_UPDATENOW);
}

// The fraction left by a drag stays in m_value: at 41.6 this answers 42 and the thumb is still
// drawn at 41.6.
int32_t CFlipSlider::GetPos() { return RoundPos(m_value); }

// Sends no notification, so an owner can call it while handling WM_FLIPSLIDER without starting a
// loop.
void CFlipSlider::SetPos(int32_t position, BOOL redraw) {
  m_value = ClampValue(double(position), SliderRange{m_min, m_max});
  if (redraw) RedrawWindow(nullptr, 0, RDW_INVALIDATE | RDW_ERASE | RDW_UPDATENOW);
}

// Asks for the cursor's present position, not that of the message being handled, which lets timer
// and paint code use it as well.
int16_t CFlipSlider::HitTest(int16_t part) {
  POINT cursor{};
  GetCursorPos(&cursor);
  ScreenToClient(&cursor);
  CalcThumbRect();
  if (!Holds(m_client, cursor)) return FS_NONE;
  // The order must follow the FS_ values, as part n is looked up at n - 1. FS_ELSEWHERE has no
  // rectangle and is tested first below, so the array is not read past its end. It is the answer
  // for the two-pixel strip above the thumb, for example.
  const RECT* parts[] = {&m_left, &m_right, &m_thumb, &m_trackLeft, &m_trackRight};
  for (int16_t n = FS_LEFT; n <= FS_ELSEWHERE; ++n) {
    const bool over = n == FS_ELSEWHERE || Holds(*parts[n - 1], cursor);
    if (over && (part == 0 || part == n)) return n;
  }
  return FS_NONE;
}

// The message is sent, not posted: the owner may move the slider or destroy the window before this
// returns, so callers check m_hWnd before they go on using the window.
void CFlipSlider::Notify(WPARAM code) {
  if (m_owner && m_owner->m_hWnd) ::SendMessage(m_owner->m_hWnd, WM_FLIPSLIDER, code, LPARAM(GetPos()));
}

// The second press of a double click is swallowed: it takes no capture and starts neither a step
// nor a drag.
void CFlipSlider::OnLButtonDblClk(UINT, CPoint) {}

// The capture is taken before the part is known, so the release arrives here even when the cursor
// has left the window.
void CFlipSlider::OnLButtonDown(UINT, CPoint point) {
  ::SetCapture(m_hWnd);
  m_pressed = HitTest(0);
  switch (m_pressed) {
    case FS_THUMB:
      m_saved = m_value;
      // Keeps the grabbed pixel under the cursor: a press 4 pixels right of the thumb's left edge
      // stores 4, which OnMouseMove subtracts again.
      m_dragOffset = int16_t(point.x - PosToPixel(m_value));
      break;
    case FS_TRACKLEFT:
    case FS_TRACKRIGHT:
      // The thumb jumps under the cursor and the drag begins.
      m_saved = m_value;
      // Centres the thumb on the cursor: with a thumb 11 wide and a press at 60, the left edge
      // goes to 55. The value from before the jump is already saved, so leaving the drag bounds
      // undoes the jump too.
      m_dragOffset = int16_t(m_thumbWidth / 2);
      m_value = PixelToPos(int16_t(point.x - m_thumbWidth / 2));
      // From here the press counts as a thumb drag, which is what OnMouseMove and OnLButtonUp test
      // for.
      m_pressed = FS_THUMB;
      break;
    case FS_LEFT:
    case FS_RIGHT:
      OnTimer(kPressTimer);
      return;
    default:
      return;
  }
  Invalidate(true);
}

// The slider asks for a step and leaves m_value to the owner. With the cursor off the arrow or the
// value at its limit no step is sent, but the timer runs on, so stepping resumes when the cursor
// returns. Holding an arrow for one second gives steps at 0 and 200 ms and then 16 more, 18 in
// all.
void CFlipSlider::OnTimer(UINT id) {
  if (m_pressed == FS_LEFT && HitTest(FS_LEFT) == FS_LEFT) {
    if (m_value > double(m_min)) Notify(FS_LEFTSTEP);
  } else if (m_pressed == FS_RIGHT && HitTest(FS_RIGHT) == FS_RIGHT) {
    if (m_value < double(m_max)) Notify(FS_RIGHTSTEP);
  }
  if (!m_hWnd) return;  // the owner may close the dialog on a step
  if (id == kPressTimer) {
    SetTimer(kFirstRepeat, 200);
  } else if (id == kFirstRepeat) {
    KillTimer(kFirstRepeat);
    SetTimer(kRepeat, 50);
  }
}

void CFlipSlider::OnMouseMove(UINT, CPoint point) {
  // Both tests are needed: m_pressed still names the thumb after a release, and the capture is
  // also held during an arrow press.
  if (::GetCapture() != m_hWnd || m_pressed != FS_THUMB) return;
  if (Holds(m_dragBounds, point)) {
    m_value = PixelToPos(int16_t(point.x - m_dragOffset));
  } else {
    // m_saved is left alone, so moving back inside the bounds picks the drag up again.
    m_value = m_saved;  // far away: the thumb jumps back
  }
  Notify(FS_TRACKING);
  if (m_hWnd) Invalidate(true);
}

void CFlipSlider::OnLButtonUp(UINT, CPoint) {
  KillTimer(kRepeat);
  KillTimer(kFirstRepeat);
  // Read before the capture is released, since the test depends on it. The release then comes
  // before the notification, so the owner can move the focus or close the dialog without the mouse
  // still being captured.
  const bool dragging = ::GetCapture() == m_hWnd && m_pressed == FS_THUMB;
  if (::GetCapture() == m_hWnd) ::ReleaseCapture();
  // The pressed part keeps its value; without the capture it no longer counts.
  if (dragging) Notify(FS_TRACKEND);
  if (m_hWnd) Invalidate(true);
}

// Claims the background as erased: OnPaint covers the client area in one copy, and a separate
// erase would flicker.
BOOL CFlipSlider::OnEraseBkgnd(CDC*) { return TRUE; }

void CFlipSlider::OnPaint() {
  // Constructed before any early return, because it validates the update region; otherwise Windows
  // would keep sending WM_PAINT.
  CPaintDC dc(this);
  if (!dc.m_hDC) return;
  const int16_t width = Width(m_client), height = Height(m_client);
  CDC memory;
  CBitmap picture;
  if (width <= 0 || height <= 0 || !memory.CreateCompatibleDC(&dc) ||
      !picture.CreateCompatibleBitmap(&dc, width, height))
    return;
  const HGDIOBJ oldPicture = memory.SelectObject(&picture);
  CalcThumbRect();
  if (m_arrows) {
    CDC arrows;
    if (arrows.CreateCompatibleDC(&dc)) {
      const bool enabled = IsWindowEnabled();
      const bool captured = ::GetCapture() == m_hWnd;
      int left = kLeftGrey, right = kRightGrey;
      if (enabled) {
        // The pressed picture needs the capture as well, since m_pressed outlives the press, and
        // the cursor still over the arrow.
        left = m_pressed == FS_LEFT && captured && HitTest(FS_LEFT) == FS_LEFT ? kLeftDown : kLeftUp;
        right = m_pressed == FS_RIGHT && captured && HitTest(FS_RIGHT) == FS_RIGHT ? kRightDown : kRightUp;
      }
      BITMAP size{};
      const HGDIOBJ oldArrow = arrows.SelectObject(&m_bitmaps[left]);
      m_bitmaps[left].GetObject(sizeof size, &size);
      memory.StretchBlt(m_client.left, m_client.top, m_arrowWidth, height, &arrows, 0, 0, size.bmWidth,
                        size.bmHeight, SRCCOPY);
      arrows.SelectObject(&m_bitmaps[right]);
      m_bitmaps[right].GetObject(sizeof size, &size);
      memory.StretchBlt(int16_t(m_client.right - m_arrowWidth), m_client.top, m_arrowWidth, height, &arrows,
                        0, 0, size.bmWidth, size.bmHeight, SRCCOPY);
      arrows.SelectObject(oldArrow);
    }
  }
  // The track is filled across the thumb's whole path, so the thumb has to be drawn after it.
  DrawTrack(&memory);
  DrawThumb(&memory);
  dc.BitBlt(m_client.left, m_client.top, width, height, &memory, 0, 0, SRCCOPY);
  // The picture is destroyed before the memory context, and a bitmap cannot be deleted while
  // selected, so it is taken out here.
  memory.SelectObject(oldPicture);
}

void CFlipSlider::DrawTrack(CDC* dc) {
  if (!dc) return;
  RECT r = m_client;
  r.left = int16_t(r.left + Width(m_left));
  r.right = int16_t(r.right - Width(m_right));
  CBrush face(GetSysColor(COLOR_BTNFACE));
  const HGDIOBJ oldBrush = dc->SelectObject(&face);
  dc->PatBlt(r.left, r.top, Width(r), Height(r), PATCOPY);
  const int16_t half = int16_t(m_thumbWidth / 2);
  // With arrows the box ends where the thumb's middle stops. For a client 200 wide, arrows of 16
  // and a thumb of 10, the area 16 to 184 becomes a box from 21 to 179 and a groove from 26 to
  // 174. The bottom row is given up for the white line drawn below the box.
  if (m_arrows) {
    r.left = int16_t(r.left + half);
    r.right = int16_t(r.right - half);
    r.bottom = int16_t(r.bottom - 1);
  }
  const HGDIOBJ oldPen = dc->SelectStockObject(BLACK_PEN);
  dc->Rectangle(r.left, r.top, r.right, r.bottom);
  if (m_arrows) {
    dc->SelectStockObject(WHITE_PEN);
    dc->MoveTo(r.left, r.bottom);
    dc->LineTo(r.right, r.bottom);
  }
  // The groove: a black line with a grey and a white one below it.
  const int16_t y = int16_t(r.top + Height(r) / 2 - 1);
  const int16_t x1 = int16_t(r.left + half), x2 = int16_t(r.right - half);
  dc->SelectStockObject(BLACK_PEN);
  dc->MoveTo(x1, y);
  dc->LineTo(x2, y);
  // LineTo leaves out its end point and stays there, so the next pen continues the same row. For a
  // groove from 26 to 174 that is black at 26, grey from 27 to 172 and white at 173.
  dc->MoveTo(x1, int16_t(y + 1));
  dc->LineTo(int16_t(x1 + 1), int16_t(y + 1));
  CPen grey(PS_SOLID, 1, RGB(128, 128, 128));
  dc->SelectObject(&grey);
  dc->LineTo(int16_t(x2 - 1), int16_t(y + 1));
  dc->SelectStockObject(WHITE_PEN);
  dc->LineTo(x2, int16_t(y + 1));
  dc->MoveTo(x1, int16_t(y + 2));
  dc->LineTo(x2, int16_t(y + 2));
  dc->SelectObject(oldPen);
  // The face brush must leave the context before its destructor deletes it.
  dc->SelectObject(oldBrush);
}

// Draws at m_thumb as it stands, so CalcThumbRect has to have run for the current value; OnPaint
// sees to that.
void CFlipSlider::DrawThumb(CDC* dc) {
  if (!dc) return;
  int which = kThumbGrey;
  if (IsWindowEnabled())
    which = m_pressed == FS_THUMB && ::GetCapture() == m_hWnd && HitTest(FS_THUMB) == FS_THUMB ? kThumbDown
                                                                                               : kThumbOn;
  CDC source;
  if (!source.CreateCompatibleDC(nullptr)) return;
  const HGDIOBJ old = source.SelectObject(&m_bitmaps[which]);
  BITMAP size{};
  m_bitmaps[which].GetObject(sizeof size, &size);
  // The picture keeps its own width but is stretched to the client height less four pixels.
  dc->StretchBlt(m_thumb.left, m_thumb.top, Width(m_thumb), Height(m_thumb), &source, 0, 0, size.bmWidth,
                 size.bmHeight, SRCCOPY);
  source.SelectObject(old);
}
