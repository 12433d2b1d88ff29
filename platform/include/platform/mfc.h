// The platform's small class framework for dialogs: run-time classes (CObject, CRuntimeClass),
// command targets with table-driven message maps, windows (CWnd) over the USER window system,
// buttons, modal dialogs built from an in-memory template with data exchange, and the application
// object. Modal dialogs are shown through the replaceable presenter of platform/testing.h.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "platform/types.h"
#include "platform/gdi.h"
#include "platform/kernel.h"
#include "platform/user.h"

// ---- messages, styles and notifications (Win16 numbering; window messages come with user.h) ----
constexpr UINT WM_INITDIALOG = 0x0110;
constexpr UINT BM_GETCHECK = WM_USER + 0;
constexpr UINT BM_SETCHECK = WM_USER + 1;
constexpr UINT BN_CLICKED = 0;

constexpr DWORD DS_MODALFRAME = 0x00000080;
constexpr DWORD BS_PUSHBUTTON = 0x0;
constexpr DWORD BS_DEFPUSHBUTTON = 0x1;
constexpr DWORD BS_CHECKBOX = 0x2;
constexpr DWORD BS_AUTOCHECKBOX = 0x3;
constexpr DWORD BS_RADIOBUTTON = 0x4;
constexpr DWORD BS_GROUPBOX = 0x7;
constexpr DWORD BS_AUTORADIOBUTTON = 0x9;
constexpr DWORD BS_TYPEMASK = 0xF;

constexpr UINT BST_UNCHECKED = 0;
constexpr UINT BST_CHECKED = 1;

// The WM_COMMAND lParam of a control's notification: its window and the code.
constexpr LPARAM MakeCommandParam(HWND control, UINT code) { return LPARAM(uint32_t(control) | uint32_t(code) << 16); }
constexpr UINT CommandCode(LPARAM lParam) { return UINT(uint32_t(lParam) >> 16); }

// ---- run-time classes ----
// A class's record: its name, object size, schema (0xFFFF: not serialisable), the function that
// makes an object of it (null: not dynamically creatable) and its base class's record.
class CObject;
struct PLATFORM_API CRuntimeClass {
  const char* m_lpszClassName;
  int16_t m_nObjectSize;
  UINT m_wSchema;
  CObject* (*m_pfnCreateObject)();
  const CRuntimeClass* m_pBaseClass;
  // A new object of the class, or null when the class is not dynamically creatable.
  CObject* CreateObject() const;
  bool IsDerivedFrom(const CRuntimeClass* base) const;
};

// Classes known to the framework by name. A library registers its records when it is loaded
// (one AFX_CLASSINIT each, in order); AfxInitExtensionModule moves those of an extension library
// into its module record, and a CDynLinkLibrary makes them known to the application.
struct PLATFORM_API AFX_CLASSINIT {
  explicit AFX_CLASSINIT(const CRuntimeClass* runtimeClass);
};
// The record of that name: the application's own registered classes first, then those of each
// extension library in the order they were added; null when none.
PLATFORM_API const CRuntimeClass* AfxFindRuntimeClass(const char* name);
// The registered classes not claimed by an extension library, in registration order.
PLATFORM_API std::vector<const CRuntimeClass*> AfxApplicationClasses();

#define RUNTIME_CLASS(name) (&name::class##name)
#define DECLARE_DYNAMIC(name)                                \
 public:                                                     \
  static const CRuntimeClass class##name;                    \
  const CRuntimeClass* GetRuntimeClass() const override;
#define DECLARE_DYNCREATE(name) \
  DECLARE_DYNAMIC(name)         \
  static CObject* CreateObject();
#define IMPLEMENT_RUNTIMECLASS_(name, base, schema, create)                                          \
  const CRuntimeClass name::class##name = {#name, int16_t(sizeof(name) < 0x7FFF ? sizeof(name) : 0x7FFF), \
                                           UINT(schema), create, RUNTIME_CLASS(base)};                \
  const CRuntimeClass* name::GetRuntimeClass() const { return &name::class##name; }
#define IMPLEMENT_DYNAMIC(name, base) IMPLEMENT_RUNTIMECLASS_(name, base, 0xFFFF, nullptr)
#define IMPLEMENT_DYNCREATE(name, base)                       \
  CObject* name::CreateObject() { return new name; }          \
  IMPLEMENT_RUNTIMECLASS_(name, base, 0xFFFF, &name::CreateObject)

class PLATFORM_API CObject {
 public:
  virtual ~CObject();
  virtual const CRuntimeClass* GetRuntimeClass() const;
  bool IsKindOf(const CRuntimeClass* runtimeClass) const;
  static const CRuntimeClass classCObject;

 protected:
  CObject() = default;
};

// ---- small value types ----
struct CPoint : POINT {
  CPoint() : POINT{0, 0} {}
  CPoint(int16_t px, int16_t py) : POINT{px, py} {}
  CPoint(POINT p) : POINT(p) {}
};

// A string of bytes (Windows-1252 text), always ended with a zero for those who read it as one.
class PLATFORM_API CString {
 public:
  CString() = default;
  CString(const char* text) : m_text(text ? text : "") {}
  CString(const std::string& text) : m_text(text) {}
  int16_t GetLength() const { return int16_t(m_text.size() < 0x7FFF ? m_text.size() : 0x7FFF); }
  bool IsEmpty() const { return m_text.empty(); }
  void Empty() { m_text.clear(); }
  char GetAt(int16_t index) const { return index >= 0 && size_t(index) < m_text.size() ? m_text[size_t(index)] : 0; }
  // The first index of the character from start on, -1 when none.
  int16_t Find(char c, int16_t start = 0) const;
  operator const char*() const { return m_text.c_str(); }
  const std::string& str() const { return m_text; }
  CString& operator=(const char* text) {
    m_text = text ? text : "";
    return *this;
  }
  CString& operator+=(const char* text) {
    m_text += text ? text : "";
    return *this;
  }
  bool operator==(const char* text) const { return m_text == (text ? text : ""); }
  // printf-style; the result replaces the string.
  void Format(const char* format, ...) __attribute__((format(printf, 2, 3)));

 private:
  std::string m_text;
};

// ---- command targets and message maps ----
class CCmdTarget;
class CWnd;
class CDC;
using AFX_PMSG = void (CCmdTarget::*)();
// Handler signatures a map entry can name.
enum AfxSig : uint16_t {
  AfxSig_end = 0,
  AfxSig_vv,    // void ()
  AfxSig_vw,    // void (UINT): an id of a range, a timer id
  AfxSig_vwww,  // void (UINT, UINT, UINT): key and character messages
  AfxSig_wv,    // UINT (): WM_GETDLGCODE
  AfxSig_vW,    // void (CWnd*): focus messages, the other window (null when none or not known)
  AfxSig_vwp,   // void (UINT flags, CPoint): mouse messages
  AfxSig_bD,    // BOOL (CDC*): WM_ERASEBKGND
  AfxSig_lwl,   // LRESULT (WPARAM, LPARAM): any message
};
// The handler types, one per signature (commas cannot pass through a macro argument).
using AFX_PMSG_vw = void (CCmdTarget::*)(UINT);
using AFX_PMSGW_vwww = void (CWnd::*)(UINT, UINT, UINT);
using AFX_PMSGW_wv = UINT (CWnd::*)();
using AFX_PMSGW_vW = void (CWnd::*)(CWnd*);
using AFX_PMSGW_vwp = void (CWnd::*)(UINT, CPoint);
using AFX_PMSGW_bD = BOOL (CWnd::*)(CDC*);
using AFX_PMSGW_lwl = LRESULT (CWnd::*)(WPARAM, LPARAM);
// An entry's handler: the member its signature names is the one set.
union AFX_HANDLER {
  AFX_PMSG vv;
  AFX_PMSG_vw vw;
  AFX_PMSGW_vwww vwww;
  AFX_PMSGW_wv wv;
  AFX_PMSGW_vW vW;
  AFX_PMSGW_vwp vwp;
  AFX_PMSGW_bD bD;
  AFX_PMSGW_lwl lwl;
};
struct AFX_MSGMAP_ENTRY {
  UINT nMessage;  // WM_COMMAND for commands and control notifications
  UINT nCode;     // the notification code
  UINT nID;       // first and last control id the entry serves
  UINT nLastID;
  AfxSig nSig;
  AFX_HANDLER pfn;
};
// A class's map: its base class's map and its own entries (ended by an AfxSig_end entry).
struct AFX_MSGMAP {
  const AFX_MSGMAP* pBaseMap;
  const AFX_MSGMAP_ENTRY* (*pfnEntries)();
};

// DECLARE_MESSAGE_MAP in a class and BEGIN_MESSAGE_MAP ... END_MESSAGE_MAP beside its members
// give it a map chained to its base's. Inside the map ThisClass names the class.
#define DECLARE_MESSAGE_MAP()                       \
 protected:                                         \
  static const AFX_MSGMAP messageMap;               \
  const AFX_MSGMAP* GetMessageMap() const override; \
                                                    \
 private:                                           \
  static const AFX_MSGMAP_ENTRY* _GetMessageEntries();
#define BEGIN_MESSAGE_MAP(theClass, baseClass)                                                      \
  const AFX_MSGMAP* theClass::GetMessageMap() const { return &theClass::messageMap; }               \
  const AFX_MSGMAP theClass::messageMap = {&baseClass::messageMap, &theClass::_GetMessageEntries}; \
  const AFX_MSGMAP_ENTRY* theClass::_GetMessageEntries() {                                          \
    using ThisClass [[maybe_unused]] = theClass;                                                    \
    static const AFX_MSGMAP_ENTRY entries[] = {
#define END_MESSAGE_MAP()                 \
  {0, 0, 0, 0, AfxSig_end, {.vv = nullptr}} \
  }                                       \
  ;                                       \
  return entries;                         \
  }

#define AFX_ENTRY_(message, code, first, last, sig, member, type, fn) \
  {UINT(message), UINT(code), UINT(first), UINT(last), AfxSig_##sig, {.member = static_cast<type>(fn)}},
#define ON_COMMAND(id, memberFn) AFX_ENTRY_(WM_COMMAND, 0, id, id, vv, vv, AFX_PMSG, memberFn)
#define ON_BN_CLICKED(id, memberFn) AFX_ENTRY_(WM_COMMAND, BN_CLICKED, id, id, vv, vv, AFX_PMSG, memberFn)
#define ON_CONTROL_RANGE(code, first, last, memberFn) \
  AFX_ENTRY_(WM_COMMAND, code, first, last, vw, vw, AFX_PMSG_vw, memberFn)
#define ON_MESSAGE(message, memberFn) AFX_ENTRY_(message, 0, 0, 0, lwl, lwl, AFX_PMSGW_lwl, memberFn)
#define ON_WM_CHAR() AFX_ENTRY_(WM_CHAR, 0, 0, 0, vwww, vwww, AFX_PMSGW_vwww, &ThisClass::OnChar)
#define ON_WM_KEYDOWN() AFX_ENTRY_(WM_KEYDOWN, 0, 0, 0, vwww, vwww, AFX_PMSGW_vwww, &ThisClass::OnKeyDown)
#define ON_WM_GETDLGCODE() AFX_ENTRY_(WM_GETDLGCODE, 0, 0, 0, wv, wv, AFX_PMSGW_wv, &ThisClass::OnGetDlgCode)
#define ON_WM_SETFOCUS() AFX_ENTRY_(WM_SETFOCUS, 0, 0, 0, vW, vW, AFX_PMSGW_vW, &ThisClass::OnSetFocus)
#define ON_WM_KILLFOCUS() AFX_ENTRY_(WM_KILLFOCUS, 0, 0, 0, vW, vW, AFX_PMSGW_vW, &ThisClass::OnKillFocus)
#define ON_WM_LBUTTONDOWN() AFX_ENTRY_(WM_LBUTTONDOWN, 0, 0, 0, vwp, vwp, AFX_PMSGW_vwp, &ThisClass::OnLButtonDown)
#define ON_WM_LBUTTONUP() AFX_ENTRY_(WM_LBUTTONUP, 0, 0, 0, vwp, vwp, AFX_PMSGW_vwp, &ThisClass::OnLButtonUp)
#define ON_WM_LBUTTONDBLCLK() \
  AFX_ENTRY_(WM_LBUTTONDBLCLK, 0, 0, 0, vwp, vwp, AFX_PMSGW_vwp, &ThisClass::OnLButtonDblClk)
#define ON_WM_MOUSEMOVE() AFX_ENTRY_(WM_MOUSEMOVE, 0, 0, 0, vwp, vwp, AFX_PMSGW_vwp, &ThisClass::OnMouseMove)
#define ON_WM_TIMER() AFX_ENTRY_(WM_TIMER, 0, 0, 0, vw, vw, AFX_PMSG_vw, &ThisClass::OnTimer)
#define ON_WM_ERASEBKGND() AFX_ENTRY_(WM_ERASEBKGND, 0, 0, 0, bD, bD, AFX_PMSGW_bD, &ThisClass::OnEraseBkgnd)
#define ON_WM_PAINT() AFX_ENTRY_(WM_PAINT, 0, 0, 0, vv, vv, AFX_PMSG, &ThisClass::OnPaint)

class PLATFORM_API CCmdTarget : public CObject {
  DECLARE_DYNAMIC(CCmdTarget)
 public:
  // Runs the first entry of the map chain (most derived first) for the command or notification;
  // false when no entry serves it.
  virtual bool OnCmdMsg(UINT id, UINT code);

 protected:
  static const AFX_MSGMAP messageMap;
  virtual const AFX_MSGMAP* GetMessageMap() const;
  // The first entry of the chain for a window message (not WM_COMMAND), or null.
  const AFX_MSGMAP_ENTRY* FindMessageEntry(UINT message) const;
};

// ---- windows ----
// A CWnd is attached to one window. Windows the framework makes (Create) are of the framework's
// own class; an existing window of any class is attached by subclassing (SubclassWindow), which
// puts the framework's procedure in place and keeps the old one: messages the object's map does
// not take, and Default(), go to it. FromHandle answers the attached object, or for another
// window a temporary object that lives until the current message has been handled.
class PLATFORM_API CWnd : public CCmdTarget {
  DECLARE_DYNAMIC(CWnd)
 public:
  CWnd();
  ~CWnd() override;  // destroys a window it still has
  CWnd(const CWnd&) = delete;
  CWnd& operator=(const CWnd&) = delete;

  // Makes the window (of the framework's window class) as a child of parent when one is given.
  bool Create(const char* text, DWORD style, const RECT& rect, CWnd* parent, UINT id);
  // The same with a class name (null: the framework's class) and a creation context (unused).
  virtual bool Create(const char* className, const char* windowName, DWORD style, const RECT& rect, CWnd* parent,
                      UINT id, void* context = nullptr);
  bool DestroyWindow();
  // The attached object of a window, else a temporary one (null for 0 or a handle that is not a
  // window).
  static CWnd* FromHandle(HWND window);
  // The attached object only.
  static CWnd* FromHandlePermanent(HWND window);
  // Frees the temporary objects (the framework does it after each message).
  static void DeleteTempMap();
  HWND GetSafeHwnd() const { return m_hWnd; }

  // Attaches an existing window: false when this object has a window, or the window is none or
  // already attached.
  bool SubclassWindow(HWND window);
  bool SubclassDlgItem(UINT id, CWnd* parent);
  // Puts the old procedure back and answers the window.
  HWND UnsubclassWindow();

  LRESULT SendMessage(UINT message, WPARAM wParam = 0, LPARAM lParam = 0);
  bool PostMessage(UINT message, WPARAM wParam = 0, LPARAM lParam = 0);
  UINT GetDlgCtrlID() const;
  CWnd* GetParent() const;
  // The child with that id, or null.
  CWnd* GetDlgItem(UINT id) const;
  // The framework's objects of the controls made as children of this window, in creation order.
  const std::vector<CWnd*>& Children() const { return m_children; }
  DWORD GetStyle() const;
  bool EnableWindow(bool enable = true);  // answers whether it was disabled before
  bool IsWindowEnabled() const;
  void SetWindowText(const char* text);
  std::string GetWindowText() const;
  void GetWindowText(CString& text) const;
  void GetClientRect(RECT* rect) const;
  void Invalidate(bool erase = true);
  void InvalidateRect(const RECT* rect, bool erase = true);
  void UpdateWindow();
  bool RedrawWindow(const RECT* rect = nullptr, HRGN region = 0, UINT flags = RDW_INVALIDATE | RDW_UPDATENOW | RDW_ERASE);
  void ScreenToClient(POINT* point) const;
  void ClientToScreen(POINT* point) const;
  // The focus moves here; answers the window that had it (a temporary object, or null).
  CWnd* SetFocus();
  static CWnd* GetFocus();
  UINT SetTimer(UINT id, UINT elapse, TIMERPROC procedure = nullptr);
  bool KillTimer(UINT id);
  void CheckDlgButton(UINT id, UINT check);
  UINT IsDlgButtonChecked(UINT id) const;
  // Checks `check` and clears every other button of ids first to last.
  void CheckRadioButton(UINT first, UINT last, UINT check);

  HWND m_hWnd = 0;

  // The procedure Default() passes messages to: the one subclassing replaced, else the class's
  // saved procedure, else DefWindowProc. Each class that subclasses windows of one kind keeps its
  // own saved procedure and answers its address here.
  virtual WNDPROC* GetSuperWndProcAddr();

 protected:
  // Every message of the window comes here: WM_COMMAND through OnCommand, other messages through
  // the message map, and what neither takes through DefWindowProc.
  virtual LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam);
  // A command or a child's notification: the message map decides.
  virtual bool OnCommand(WPARAM wParam, LPARAM lParam);
  // Runs the map entry for the message; false when there is none.
  bool OnWndMsg(UINT message, WPARAM wParam, LPARAM lParam, LRESULT* result);
  // The old procedure (or DefWindowProc) with the message.
  virtual LRESULT DefWindowProc(UINT message, WPARAM wParam, LPARAM lParam);
  // The message being handled, passed on as it came.
  LRESULT Default();
  virtual void PostNcDestroy() {}

 private:
  friend LRESULT FrameworkWindowProc(HWND, UINT, WPARAM, LPARAM);
  struct CurrentMessage {
    UINT message;
    WPARAM wParam;
    LPARAM lParam;
  };
  CurrentMessage m_current{0, 0, 0};
  WNDPROC m_pfnSuper = nullptr;  // the procedure subclassing replaced
  CWnd* m_pParent = nullptr;     // the framework parent whose child list holds this object
  std::vector<CWnd*> m_children;
  bool m_temporary = false;
};

// A button paints its face, a frame (thicker for the default button) and its text; check boxes
// and radio buttons a box with a mark before the text.
class PLATFORM_API CButton : public CWnd {
  DECLARE_DYNAMIC(CButton)
 public:
  UINT GetCheck() const { return m_check; }
  void SetCheck(UINT check);
  DWORD ButtonStyle() const { return GetStyle() & BS_TYPEMASK; }
  // What a person's click does: nothing on a disabled button; an automatic check box toggles, an
  // automatic radio button checks itself and clears the others of its group; then the parent is
  // told BN_CLICKED.
  bool Click();

 protected:
  LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam) override;

 private:
  UINT m_check = BST_UNCHECKED;
};

// ---- edits ----
// The single-line EDIT control's wrapper; its saved procedure is its own.
class PLATFORM_API CEdit : public CWnd {
  DECLARE_DYNAMIC(CEdit)
 public:
  // The selection as MAKELONG(start, end), and its parts.
  DWORD GetSel() const;
  void GetSel(int16_t& start, int16_t& end) const;
  void SetSel(int16_t start, int16_t end, bool noScroll = false);
  bool GetModify() const;
  void SetModify(bool modified = true);
  void LimitText(int16_t characters = 0);
  WNDPROC* GetSuperWndProcAddr() override;
};

// ---- drawing objects ----
class PLATFORM_API CGdiObject : public CObject {
  DECLARE_DYNAMIC(CGdiObject)
 public:
  ~CGdiObject() override;  // deletes the object it holds
  CGdiObject() = default;
  CGdiObject(const CGdiObject&) = delete;
  CGdiObject& operator=(const CGdiObject&) = delete;
  bool Attach(HGDIOBJ object);
  HGDIOBJ Detach();
  bool DeleteObject();
  HGDIOBJ GetSafeHandle() const { return m_hObject; }
  int16_t GetObject(int16_t size, void* buffer) const;
  HGDIOBJ m_hObject = 0;
};

class PLATFORM_API CBitmap : public CGdiObject {
  DECLARE_DYNAMIC(CBitmap)
 public:
  // The bitmap of that name from the application's resources, then each extension library's
  // (AfxFindResourceHandle); false when none has it or this object holds one already.
  bool LoadBitmap(const char* name);
  bool CreateCompatibleBitmap(CDC* dc, int16_t width, int16_t height);
  operator HBITMAP() const { return m_hObject; }
};

class PLATFORM_API CPen : public CGdiObject {
  DECLARE_DYNAMIC(CPen)
 public:
  CPen() = default;
  CPen(int16_t style, int16_t width, COLORREF colour) { CreatePen(style, width, colour); }
  bool CreatePen(int16_t style, int16_t width, COLORREF colour);
  operator HPEN() const { return m_hObject; }
};

class PLATFORM_API CBrush : public CGdiObject {
  DECLARE_DYNAMIC(CBrush)
 public:
  CBrush() = default;
  explicit CBrush(COLORREF colour) { CreateSolidBrush(colour); }
  bool CreateSolidBrush(COLORREF colour);
  operator HBRUSH() const { return m_hObject; }
};

// A DC the object owns (CreateCompatibleDC: deleted with it) or borrows (Attach).
class PLATFORM_API CDC : public CObject {
  DECLARE_DYNAMIC(CDC)
 public:
  CDC() = default;
  ~CDC() override;
  CDC(const CDC&) = delete;
  CDC& operator=(const CDC&) = delete;
  bool CreateCompatibleDC(CDC* dc);
  bool DeleteDC();
  bool Attach(HDC dc);
  HDC Detach();
  HDC GetSafeHdc() const { return m_hDC; }
  // Selecting answers the handle of the object that was selected before, which a later
  // SelectObject puts back.
  HGDIOBJ SelectObject(CGdiObject* object);
  HGDIOBJ SelectObject(HGDIOBJ object);
  HGDIOBJ SelectStockObject(int16_t index);
  bool PatBlt(int16_t x, int16_t y, int16_t width, int16_t height, DWORD rop);
  CPoint MoveTo(int16_t x, int16_t y);  // answers the previous position
  bool LineTo(int16_t x, int16_t y);
  bool Rectangle(int16_t left, int16_t top, int16_t right, int16_t bottom);
  bool BitBlt(int16_t x, int16_t y, int16_t width, int16_t height, CDC* source, int16_t xSource, int16_t ySource,
              DWORD rop);
  bool StretchBlt(int16_t x, int16_t y, int16_t width, int16_t height, CDC* source, int16_t xSource,
                  int16_t ySource, int16_t sourceWidth, int16_t sourceHeight, DWORD rop);
  HDC m_hDC = 0;

 private:
  bool m_owned = false;
};

// BeginPaint and EndPaint of a window for the object's life.
class PLATFORM_API CPaintDC : public CDC {
  DECLARE_DYNAMIC(CPaintDC)
 public:
  explicit CPaintDC(CWnd* window);
  ~CPaintDC() override;
  PAINTSTRUCT m_ps{};

 private:
  HWND m_hWnd;
};

// ---- dialog templates ----
struct DialogItem {
  int16_t id;             // -1 for controls nobody addresses
  const char* className;  // "BUTTON" makes a CButton; EDIT and STATIC are windows of those
                          // classes without objects; other classes a plain CWnd
  DWORD style;
  const char* text;
  int16_t x, y, cx, cy;  // dialog units
};
struct DialogTemplate {
  UINT resourceId;
  const char* caption;
  const char* fontName;
  int16_t pointSize;
  int16_t x, y, cx, cy;
  DWORD style;
  const DialogItem* items;
  int16_t itemCount;
};

// ---- data exchange ----
class PLATFORM_API CDataExchange {
 public:
  CDataExchange(CWnd* dialog, bool saveAndValidate) : m_pDlgWnd(dialog), m_bSaveAndValidate(saveAndValidate) {}
  CWnd* m_pDlgWnd;
  bool m_bSaveAndValidate;  // true: controls to values; false: values to controls
};
// The position of the checked button in the radio group that starts at id (-1 when none), or the
// button to check.
PLATFORM_API void DDX_Radio(CDataExchange* exchange, UINT id, int& value);
// A check box's state: 0 or 1.
PLATFORM_API void DDX_Check(CDataExchange* exchange, UINT id, int& value);

// ---- dialogs ----
class PLATFORM_API CDialog : public CWnd {
  DECLARE_DYNAMIC(CDialog)
 public:
  explicit CDialog(const DialogTemplate& dialogTemplate, CWnd* parent = nullptr);
  ~CDialog() override;
  // Makes the dialog and its controls, runs OnInitDialog, shows it through the presenter and
  // answers IDOK or IDCANCEL (-1 when it cannot be made). Without a presenter the dialog is
  // accepted as it opened.
  int DoModal();
  // Makes the dialog and its controls and runs OnInitDialog, without showing it: a modeless
  // dialog, which DestroyWindow ends. False when it cannot be made.
  bool CreateIndirect();
  void EndDialog(int result);
  // The default button's id (DM_GETDEFID): the first BS_DEFPUSHBUTTON control, 0 when none.
  UINT GetDefID() const;
  // Gives the control the focus (WM_NEXTDLGCTL with a window), or the next or the previous
  // control with WS_TABSTOP after the one that has it; an edit taking it is selected whole.
  void GotoDlgCtrl(HWND control);
  void NextDlgCtrl(bool previous = false);
  bool Ended() const { return m_ended; }
  int Result() const { return m_result; }
  // Moves values to the controls (false) or the controls' state to the values (true).
  bool UpdateData(bool saveAndValidate = true);
  const DialogTemplate& Template() const { return m_template; }
  // The window that owns the dialog (null: none).
  CWnd* GetOwner() const { return m_pParentWnd; }

  virtual bool OnInitDialog();
  virtual void OnOK();
  virtual void OnCancel();

 protected:
  virtual void DoDataExchange(CDataExchange* exchange) {}
  LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam) override;
  DECLARE_MESSAGE_MAP()

 private:
  bool MakeWindows();
  void DestroyControls();
  const DialogTemplate& m_template;
  CWnd* m_pParentWnd;
  std::vector<CWnd*> m_controls;  // the framework objects of its buttons and labels
  bool m_ended = false;
  int m_result = IDCANCEL;
};

// ---- the application object ----
class PLATFORM_API CWinApp : public CCmdTarget {
  DECLARE_DYNAMIC(CWinApp)
 public:
  explicit CWinApp(const char* appName = nullptr);
  ~CWinApp() override;
  virtual bool InitInstance() { return true; }
  virtual int ExitInstance() { return 0; }
  const char* m_pszAppName;
};
// The first application object that exists in the process, or null.
PLATFORM_API CWinApp* AfxGetApp();

// ---- extension libraries ----
// An extension library's record, filled by AfxInitExtensionModule from its LibMain: its module
// and the classes it registered while it was loaded.
struct AFX_EXTENSION_MODULE {
  bool bInitialized = false;
  HINSTANCE hModule = 0;
  std::vector<const CRuntimeClass*> classes;
};
// Takes the classes the module registered (its AFX_CLASSINIT objects lie in it) into its record;
// false for a module that is not loaded.
PLATFORM_API bool AfxInitExtensionModule(AFX_EXTENSION_MODULE& state, HINSTANCE module);

// One extension library in the application's list, from construction to destruction: its classes
// are found by AfxFindRuntimeClass and its resources by AfxFindResourceHandle.
class PLATFORM_API CDynLinkLibrary : public CCmdTarget {
  DECLARE_DYNAMIC(CDynLinkLibrary)
 public:
  explicit CDynLinkLibrary(AFX_EXTENSION_MODULE& state);
  ~CDynLinkLibrary() override;
  HINSTANCE m_hModule;
  const std::vector<const CRuntimeClass*>& m_classList;
};
// The application's extension libraries, oldest first.
PLATFORM_API std::vector<CDynLinkLibrary*> AfxDynLinkLibraries();

// The module whose resources the framework searches first (0: the program's own table, see
// platform::SetProgramResources).
PLATFORM_API HINSTANCE AfxGetResourceHandle();
PLATFORM_API void AfxSetResourceHandle(HINSTANCE module);
// The module holding the named resource: the resource module first, then each extension
// library's; the resource module when none has it.
PLATFORM_API HINSTANCE AfxFindResourceHandle(const char* name, const char* type);
