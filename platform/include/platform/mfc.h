// The platform's small class framework for dialogs: run-time classes (CObject, CRuntimeClass),
// command targets with table-driven message maps, windows (CWnd) over the USER window system,
// buttons, modal dialogs built from an in-memory template with data exchange, and the application
// object. Modal dialogs are shown through the replaceable presenter of platform/testing.h.
#pragma once

#include <string>
#include <vector>

#include "platform/types.h"
#include "platform/user.h"

// ---- messages, styles and notifications (Win16 numbering) ----
constexpr UINT WM_ENABLE = 0x000A;
// WM_SETTEXT comes with user.h.
constexpr UINT WM_GETTEXT = 0x000D;
constexpr UINT WM_INITDIALOG = 0x0110;
constexpr UINT WM_COMMAND = 0x0111;
constexpr UINT BM_GETCHECK = WM_USER + 0;
constexpr UINT BM_SETCHECK = WM_USER + 1;
constexpr UINT BN_CLICKED = 0;

constexpr DWORD WS_DISABLED = 0x08000000;
constexpr DWORD WS_GROUP = 0x00020000;
constexpr DWORD WS_TABSTOP = 0x00010000;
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
struct PLATFORM_API CRuntimeClass {
  const char* m_lpszClassName;
  const CRuntimeClass* m_pBaseClass;
  bool IsDerivedFrom(const CRuntimeClass* base) const;
};

#define RUNTIME_CLASS(name) (&name::class##name)
#define DECLARE_DYNAMIC(name)                  \
 public:                                       \
  static const CRuntimeClass class##name;      \
  const CRuntimeClass* GetRuntimeClass() const override;
#define IMPLEMENT_DYNAMIC(name, base)                                         \
  const CRuntimeClass name::class##name = {#name, RUNTIME_CLASS(base)};       \
  const CRuntimeClass* name::GetRuntimeClass() const { return &name::class##name; }

class PLATFORM_API CObject {
 public:
  virtual ~CObject();
  virtual const CRuntimeClass* GetRuntimeClass() const;
  bool IsKindOf(const CRuntimeClass* runtimeClass) const;
  static const CRuntimeClass classCObject;

 protected:
  CObject() = default;
};

// ---- command targets and message maps ----
class CCmdTarget;
using AFX_PMSG = void (CCmdTarget::*)();
using AFX_PMSGW = void (CCmdTarget::*)(UINT);
// Handler signatures a map entry can name.
enum AfxSig : uint16_t {
  AfxSig_end = 0,
  AfxSig_vv,  // void ()
  AfxSig_vw,  // void (UINT id), for ranges of ids
};
struct AFX_MSGMAP_ENTRY {
  UINT nMessage;  // WM_COMMAND for commands and control notifications
  UINT nCode;     // the notification code
  UINT nID;       // first and last control id the entry serves
  UINT nLastID;
  AfxSig nSig;
  AFX_PMSG pfn;    // AfxSig_vv
  AFX_PMSGW pfnW;  // AfxSig_vw
};
struct AFX_MSGMAP {
  const AFX_MSGMAP* pBaseMap;
  const AFX_MSGMAP_ENTRY* lpEntries;
};

#define DECLARE_MESSAGE_MAP()                           \
 protected:                                             \
  static const AFX_MSGMAP messageMap;                   \
  const AFX_MSGMAP* GetMessageMap() const override;     \
                                                        \
 private:                                               \
  static const AFX_MSGMAP_ENTRY _messageEntries[];
#define BEGIN_MESSAGE_MAP(theClass, baseClass)                                                 \
  const AFX_MSGMAP* theClass::GetMessageMap() const { return &theClass::messageMap; }          \
  const AFX_MSGMAP theClass::messageMap = {&baseClass::messageMap, &theClass::_messageEntries[0]}; \
  const AFX_MSGMAP_ENTRY theClass::_messageEntries[] = {
#define ON_COMMAND(id, memberFn) \
  {WM_COMMAND, 0, UINT(id), UINT(id), AfxSig_vv, static_cast<AFX_PMSG>(memberFn), nullptr},
#define ON_BN_CLICKED(id, memberFn) \
  {WM_COMMAND, BN_CLICKED, UINT(id), UINT(id), AfxSig_vv, static_cast<AFX_PMSG>(memberFn), nullptr},
#define ON_CONTROL_RANGE(code, first, last, memberFn) \
  {WM_COMMAND, UINT(code), UINT(first), UINT(last), AfxSig_vw, nullptr, static_cast<AFX_PMSGW>(memberFn)},
#define END_MESSAGE_MAP() \
  { 0, 0, 0, 0, AfxSig_end, nullptr, nullptr }                        \
  }                                                                   \
  ;

class PLATFORM_API CCmdTarget : public CObject {
  DECLARE_DYNAMIC(CCmdTarget)
 public:
  // Runs the first entry of the map chain (most derived first) for the command or notification;
  // false when no entry serves it.
  virtual bool OnCmdMsg(UINT id, UINT code);

 protected:
  static const AFX_MSGMAP messageMap;
  virtual const AFX_MSGMAP* GetMessageMap() const;
};

// ---- windows ----
class PLATFORM_API CWnd : public CCmdTarget {
  DECLARE_DYNAMIC(CWnd)
 public:
  CWnd();
  ~CWnd() override;  // destroys a window it still has
  CWnd(const CWnd&) = delete;
  CWnd& operator=(const CWnd&) = delete;

  // Makes the window (of the framework's window class) as a child of parent when one is given.
  bool Create(const char* text, DWORD style, const RECT& rect, CWnd* parent, UINT id);
  bool DestroyWindow();
  // The object of a window the framework made; null for other windows.
  static CWnd* FromHandle(HWND window);
  HWND GetSafeHwnd() const { return m_hWnd; }

  LRESULT SendMessage(UINT message, WPARAM wParam = 0, LPARAM lParam = 0);
  UINT GetDlgCtrlID() const { return m_nID; }
  CWnd* GetParent() const { return m_pParent; }
  // The child with that id, or null.
  CWnd* GetDlgItem(UINT id) const;
  const std::vector<CWnd*>& Children() const { return m_children; }
  DWORD GetStyle() const { return m_style; }
  bool EnableWindow(bool enable = true);  // answers whether it was disabled before
  bool IsWindowEnabled() const { return (m_style & WS_DISABLED) == 0; }
  void SetWindowText(const char* text);
  const std::string& GetWindowText() const { return m_text; }
  void CheckDlgButton(UINT id, UINT check);
  UINT IsDlgButtonChecked(UINT id) const;
  // Checks `check` and clears every other button of ids first to last.
  void CheckRadioButton(UINT first, UINT last, UINT check);

  HWND m_hWnd = 0;

 protected:
  // Every message of the window comes here; the default handles WM_COMMAND through OnCommand,
  // WM_ENABLE, WM_SETTEXT, WM_GETTEXT and WM_INITDIALOG (through OnInitDialog of dialogs).
  virtual LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam);
  // A command or a child's notification: the message map decides.
  virtual bool OnCommand(WPARAM wParam, LPARAM lParam);
  virtual void PostNcDestroy() {}

 private:
  friend LRESULT FrameworkWindowProc(HWND, UINT, WPARAM, LPARAM);
  UINT m_nID = 0;
  DWORD m_style = 0;
  std::string m_text;
  CWnd* m_pParent = nullptr;
  std::vector<CWnd*> m_children;
};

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

// ---- dialog templates ----
struct DialogItem {
  int16_t id;             // -1 for controls nobody addresses
  const char* className;  // "BUTTON" makes a CButton; other classes a plain CWnd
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
  // Makes the dialog and its controls, runs OnInitDialog, shows it through the presenter and
  // answers IDOK or IDCANCEL (-1 when it cannot be made). Without a presenter the dialog is
  // accepted as it opened.
  int DoModal();
  void EndDialog(int result);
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
  const DialogTemplate& m_template;
  CWnd* m_pParentWnd;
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
