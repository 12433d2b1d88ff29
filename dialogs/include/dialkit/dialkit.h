// The dialog-control library: a horizontal flip slider drawn from the application's nine
// bitmaps, edits that let through only the character classes of their style, a number edit that
// holds a 32-bit integer within a range, and the number combo that pairs a number edit with a
// flip slider stepping or dragging the same value. The controls attach to a dialog's items by
// subclassing and report to their owners with the messages below.
#pragma once

#include "platform/mfc.h"

#define DIALKIT_API __attribute__((visibility("default")))

// The slider's notification to its owner: wParam the code, lParam the value as GetPos rounds it.
constexpr UINT WM_FLIPSLIDER = WM_USER + 3001;
constexpr WPARAM FS_LEFTSTEP = 1;   // a left-arrow step is due (only while value > minimum)
constexpr WPARAM FS_RIGHTSTEP = 2;  // a right-arrow step is due (only while value < maximum)
constexpr WPARAM FS_TRACKING = 3;   // the thumb moved during a drag
constexpr WPARAM FS_TRACKEND = 4;   // a thumb drag ended
// A number edit's Enter: wParam the edit's id.
constexpr UINT WM_NUMBERENTER = WM_USER + 2001;
// The number combo's notification: wParam the edit id, lParam the code.
constexpr UINT WM_NUMBERCOMBO = WM_USER + 3050;
constexpr LPARAM NC_ENTER = 1;      // Enter committed a changed value
constexpr LPARAM NC_TRACKING = 2;   // the thumb is being dragged (with notify-while-tracking)
constexpr LPARAM NC_KILLFOCUS = 3;  // the edit lost the focus, after validation
constexpr LPARAM NC_SLIDER = 4;     // the value was changed through the slider
constexpr LPARAM NC_SAME = 5;       // Enter with the text equal to the saved value
// The WM_COMMAND notification code of a refused character (high word of lParam).
constexpr UINT PE_BADINPUT = 0x8000;

// Character classes of a parsed edit's style.
constexpr WORD PES_NUMBERS = 0x01;
constexpr WORD PES_LETTERS = 0x02;
constexpr WORD PES_COLON = 0x04;
constexpr WORD PES_OTHERCHARS = 0x08;
constexpr WORD PES_MINUS = 0x10;
constexpr WORD PES_ALL = 0xFFFF;  // control characters below 32 need every bit

// Parts of the slider, as HitTest names them.
enum : int16_t {
  FS_NONE = 0,
  FS_LEFT = 1,
  FS_RIGHT = 2,
  FS_THUMB = 3,
  FS_TRACKLEFT = 4,
  FS_TRACKRIGHT = 5,
  FS_ELSEWHERE = 6
};

// The slider's nine bitmaps, by resource name, in the order the control keeps them.
extern DIALKIT_API const char* const kFlipSliderBitmaps[9];

class DIALKIT_API CFlipSlider : public CWnd {
  DECLARE_DYNAMIC(CFlipSlider)
 public:
  CFlipSlider();
  ~CFlipSlider() override;  // deletes the nine bitmaps

  // Subclasses the parent's item and loads the bitmaps; FALSE when either fails.
  virtual BOOL SubclassCreate(UINT id, CWnd* parent, CWnd* owner, int32_t minimum, int32_t maximum,
                              BOOL arrows);
  // Makes a child window (id 0 becomes 0xE801) and loads the bitmaps; FALSE when either fails.
  using CWnd::Create;
  virtual BOOL Create(CWnd* parent, const RECT& rect, UINT id, CWnd* owner, int32_t minimum, int32_t maximum,
                      BOOL arrows);
  virtual void GetRange(int32_t* minimum, int32_t* maximum);
  // Limits in order; equal limits are made one apart; the value clamped into them.
  virtual void SetRange(int32_t minimum, int32_t maximum, BOOL redraw);
  // The value rounded half away from zero.
  virtual int32_t GetPos();
  virtual void SetPos(int32_t position, BOOL redraw);
  WNDPROC* GetSuperWndProcAddr() override;

  BOOL LoadBitmaps(CWnd* parent, CWnd* owner, int32_t minimum, int32_t maximum, BOOL arrows);
  void SetNotifyWnd(CWnd* owner);
  void DrawThumb(CDC* dc);
  void DrawTrack(CDC* dc);
  int16_t PosToPixel(double value);
  double PixelToPos(int16_t pixel);
  void RecalcLayout();
  void CalcThumbRect();
  // The part under the cursor (part 0), or part when the cursor is over it, else 0.
  int16_t HitTest(int16_t part);

  // For tests and the host: what the control holds.
  double Value() const { return m_value; }
  double SavedValue() const { return m_saved; }
  int16_t PressedPart() const { return m_pressed; }
  int16_t TrackLength() const { return m_track; }
  const RECT& ThumbRect() const { return m_thumb; }
  const RECT& ClientRect() const { return m_client; }
  const RECT& DragBounds() const { return m_dragBounds; }
  int16_t ArrowWidth() const { return m_arrows ? m_arrowWidth : 0; }

 protected:
  void OnLButtonDblClk(UINT flags, CPoint point);
  void OnLButtonDown(UINT flags, CPoint point);
  void OnLButtonUp(UINT flags, CPoint point);
  void OnMouseMove(UINT flags, CPoint point);
  void OnTimer(UINT id);
  BOOL OnEraseBkgnd(CDC* dc);
  void OnPaint();
  DECLARE_MESSAGE_MAP()

 private:
  void Notify(WPARAM code);
  CBitmap m_bitmaps[9];
  RECT m_client{}, m_left{}, m_right{}, m_thumb{}, m_trackLeft{}, m_trackRight{}, m_dragBounds{};
  int16_t m_track = 0;
  int32_t m_min = 0;
  int32_t m_max = 100;
  double m_value = 0.0;
  double m_saved = 0.0;
  int16_t m_arrowWidth = 0, m_arrowHeight = 0, m_arrowWidth2 = 0;
  int16_t m_thumbWidth = 0, m_thumbHeight = 0;
  int16_t m_pressed = 0;
  int16_t m_dragOffset = 0;
  int16_t m_arrows = 1;
  CWnd* m_owner = nullptr;
};

class DIALKIT_API CParsedEdit : public CEdit {
  DECLARE_DYNAMIC(CParsedEdit)
 public:
  CParsedEdit();
  // Subclasses the window (0: the owner's item id); FALSE when there is none.
  BOOL SubclassEdit(UINT id, CWnd* owner, WORD style, HWND window = 0);
  virtual void OnBadInput();
  // Enter, Esc and Tab the edit does something with; non-zero when the key is done.
  virtual BOOL OnSpecialKey(UINT key, UINT repeat, UINT flags);
  WORD Style() const { return m_style; }

 protected:
  void OnChar(UINT character, UINT repeat, UINT flags);
  void OnKeyDown(UINT key, UINT repeat, UINT flags);
  UINT OnGetDlgCode();
  DECLARE_MESSAGE_MAP()

 protected:
  WORD m_style = 0;
  CWnd* m_owner = nullptr;
  UINT m_id = 0;
};

class DIALKIT_API CNumberParsedEdit : public CParsedEdit {
  DECLARE_DYNAMIC(CNumberParsedEdit)
 public:
  CNumberParsedEdit();
  BOOL SubclassEdit(UINT id, CWnd* owner, int32_t minimum, int32_t maximum, HWND window = 0);
  void SetRange(int32_t minimum, int32_t maximum);
  void GetRange(int32_t* minimum, int32_t* maximum);
  void SetValue(int32_t value);
  int32_t GetValue();
  void GetCleanText(CString& text);
  void Validate();
  BOOL OnSpecialKey(UINT key, UINT repeat, UINT flags) override;
  int32_t SavedValue() const { return m_saved; }

 protected:
  void OnKillFocus(CWnd* next);
  void OnSetFocus(CWnd* previous);
  void OnChar(UINT character, UINT repeat, UINT flags);
  DECLARE_MESSAGE_MAP()

 protected:
  int32_t m_min = 0;
  int32_t m_max = 0;
  int32_t m_saved = 0;
};

class DIALKIT_API CNumberCombo : public CNumberParsedEdit {
  DECLARE_DYNCREATE(CNumberCombo)
 public:
  CNumberCombo();
  ~CNumberCombo() override;
  BOOL SubclassEdit(UINT editId, UINT sliderId, CWnd* owner, int32_t minimum, int32_t maximum,
                    BOOL notifyTracking);
  void SetValue(int32_t value);
  void SetRange(int32_t minimum, int32_t maximum);
  void EnableWindow(BOOL enable);
  BOOL OnSpecialKey(UINT key, UINT repeat, UINT flags) override;
  CFlipSlider& Slider() { return m_slider; }

 protected:
  LRESULT OnSliderNotify(WPARAM code, LPARAM value);
  void OnKillFocus(CWnd* next);
  DECLARE_MESSAGE_MAP()

 private:
  void Notify(LPARAM code);
  CWnd* m_notify = nullptr;
  UINT m_editId = 0;
  UINT m_sliderId = 0;
  WORD m_notifyTracking = 0;
  CFlipSlider m_slider;
};

extern "C" {
// Run once when the library is loaded: records the library's module and its classes.
DIALKIT_API int16_t LibMain(HINSTANCE instance, WORD dataSegment, WORD heapSize, const char* commandLine);
// The host calls it once after loading the library: makes the library known to the application
// (its classes and resources); answers the library record, null when it cannot be made. The
// record lives until the library is unloaded.
DIALKIT_API CDynLinkLibrary* InitControlsDLL();
DIALKIT_API int16_t WEP(int16_t exitType);
}
