// The class framework's machinery: run-time class records (creation, derivation, registration
// and lookup through extension libraries), message maps chained to the base class's, subclassing
// an existing window with Default() reaching the old procedure, temporary objects, the dialog's
// default button, and resources found in the application's table before the libraries'.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "leakcheck.h"
#include "platform/kernel.h"
#include "platform/mfc.h"
#include "platform/testing.h"
#include "platform/testing_input.h"

namespace {

// Exercises the class framework with small classes of its own, from run-time class records up to
// whole dialogs. Shape and Square stand for the application's registered classes. Base and Derived
// write what their handlers receive to one list, while OldProc notes in g_old what gets through to
// the window procedure beneath them; together they show which layer took a message. The fixture
// registers OldProc's class before the counts are taken and removes it after they are checked, so
// tests must let go of their windows and objects themselves.
class Shape : public CObject {
  DECLARE_DYNAMIC(Shape)
};
IMPLEMENT_DYNAMIC(Shape, CObject)
class Square : public Shape {
  DECLARE_DYNCREATE(Square)
};
IMPLEMENT_DYNCREATE(Square, Shape)

const AFX_CLASSINIT registerShape(RUNTIME_CLASS(Shape));
// Constructing these objects at start-up registers the two classes, which is what lets
// AfxFindRuntimeClass find them by name.
const AFX_CLASSINIT registerSquare(RUNTIME_CLASS(Square));

// A window class of the window system that records what reaches it.
std::vector<UINT> g_old;
// Only messages from WM_USER up are noted, so those the system sends on its own, such as at
// creation, do not disturb the comparison. The answer 77 marks a reply that came from here.
LRESULT OldProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  if (message >= WM_USER) g_old.push_back(message);
  if (message == WM_USER + 5) return 77;
  return DefWindowProc(window, message, wParam, lParam);
}

class Base : public CWnd {
  DECLARE_DYNAMIC(Base)
 public:
  // Derived's handlers append here too, so a single list gives the order of calls across both
  // maps.
  std::vector<std::string> heard;
  LRESULT OnFirst(WPARAM, LPARAM) { return heard.push_back("base first"), 1; }
  LRESULT OnSecond(WPARAM, LPARAM) { return heard.push_back("base second"), 2; }
  void OnTimer(UINT id) { heard.push_back("timer " + std::to_string(id)); }
  DECLARE_MESSAGE_MAP()
};
IMPLEMENT_DYNAMIC(Base, CWnd)
BEGIN_MESSAGE_MAP(Base, CWnd)
ON_MESSAGE(WM_USER + 1, &Base::OnFirst)
ON_MESSAGE(WM_USER + 2, &Base::OnSecond)
ON_WM_TIMER()
END_MESSAGE_MAP()

class Derived : public Base {
  DECLARE_DYNAMIC(Derived)
 public:
  // This hides Base::OnFirst and does not override it, as neither is virtual. Derived's own map
  // entry is what makes it win.
  LRESULT OnFirst(WPARAM, LPARAM) { return heard.push_back("derived first"), 10; }
  // Adds one to what the old procedure answers.
  LRESULT OnFive(WPARAM, LPARAM) { return Default() + 1; }
  // Subclassing stores the replaced procedure through this pointer and Default() calls it from
  // there. The slot is static, so all Derived objects share it.
  WNDPROC* GetSuperWndProcAddr() override { return &super; }
  static WNDPROC super;
  DECLARE_MESSAGE_MAP()
};
WNDPROC Derived::super = nullptr;
IMPLEMENT_DYNAMIC(Derived, Base)
BEGIN_MESSAGE_MAP(Derived, Base)
ON_MESSAGE(WM_USER + 1, &Derived::OnFirst)
ON_MESSAGE(WM_USER + 5, &Derived::OnFive)
END_MESSAGE_MAP()

class FrameworkTest : public limner::testing::CountedTest {
 protected:
  void SetUp() override {
    GetCurrentTask();
    WNDCLASS c{};
    c.lpfnWndProc = OldProc;
    c.lpszClassName = "OldClass";
    RegisterClass(&c);
    g_old.clear();
    counts_.Take();
  }
  // The base check comes first, while the window class is still registered as it was when the
  // counts were taken.
  void TearDown() override {
    CountedTest::TearDown();
    UnregisterClass("OldClass", 0);
  }
};

TEST_F(FrameworkTest, RunTimeClassesCreateAndAreFoundByName) {
  EXPECT_EQ(RUNTIME_CLASS(Shape)->CreateObject(), nullptr) << "not dynamically creatable";
  CObject* made = RUNTIME_CLASS(Square)->CreateObject();
  ASSERT_NE(made, nullptr);
  EXPECT_TRUE(made->IsKindOf(RUNTIME_CLASS(Square)));
  EXPECT_TRUE(made->IsKindOf(RUNTIME_CLASS(Shape)));
  EXPECT_FALSE(made->IsKindOf(RUNTIME_CLASS(CWnd)));
  EXPECT_FALSE(made->IsKindOf(nullptr));
  delete made;
  EXPECT_EQ(RUNTIME_CLASS(Square)->m_wSchema, 0xFFFF);
  EXPECT_EQ(RUNTIME_CLASS(Square)->m_pBaseClass, RUNTIME_CLASS(Shape));
  EXPECT_TRUE(RUNTIME_CLASS(CEdit)->IsDerivedFrom(RUNTIME_CLASS(CWnd)));
  EXPECT_EQ(AfxFindRuntimeClass("Square"), RUNTIME_CLASS(Square));
  EXPECT_EQ(AfxFindRuntimeClass("Circle"), nullptr);

  // An extension library's classes are found once the application knows the library, after its
  // own; the library's record is what AfxInitExtensionModule filled.
  static const CRuntimeClass circle = {"Circle", 8, 0xFFFF, nullptr, RUNTIME_CLASS(Shape)};
  // It has the same name as the application's Square, to show which of the two a lookup prefers.
  static const CRuntimeClass otherSquare = {"Square", 8, 0xFFFF, nullptr, RUNTIME_CLASS(Shape)};
  AFX_EXTENSION_MODULE module;
  module.classes = {&circle, &otherSquare};
  // The failed call leaves the class list in place, since the library built from this record below
  // still finds Circle.
  EXPECT_FALSE(AfxInitExtensionModule(module, 0)) << "no such module";
  {
    // The object joins the list of libraries when it is made and leaves it at the end of the
    // block, after which Circle is unknown again.
    CDynLinkLibrary library(module);
    EXPECT_EQ(AfxDynLinkLibraries(), std::vector<CDynLinkLibrary*>{&library});
    EXPECT_EQ(AfxFindRuntimeClass("Circle"), &circle);
    EXPECT_EQ(AfxFindRuntimeClass("Square"), RUNTIME_CLASS(Square)) << "the application's first";
  }
  EXPECT_EQ(AfxFindRuntimeClass("Circle"), nullptr);
  EXPECT_TRUE(AfxDynLinkLibraries().empty());
}

TEST_F(FrameworkTest, MessageMapsChainToTheBaseClass) {
  Derived derived;
  ASSERT_TRUE(derived.Create("", WS_VISIBLE, RECT{0, 0, 20, 20}, nullptr, 0));
  EXPECT_EQ(derived.SendMessage(WM_USER + 1), 10) << "the derived entry wins";
  EXPECT_EQ(derived.SendMessage(WM_USER + 2), 2) << "the base's entry serves the rest";
  EXPECT_EQ(derived.SendMessage(WM_USER + 3), 0) << "no entry: the default";
  derived.SendMessage(WM_TIMER, 7, 0);
  EXPECT_EQ(derived.heard, (std::vector<std::string>{"derived first", "base second", "timer 7"}));
  Base base;
  ASSERT_TRUE(base.Create("", 0, RECT{0, 0, 20, 20}, nullptr, 0));
  // Derived's entry for the same message leaves Base's map as it was, so a plain Base answers 1
  // and not 10.
  EXPECT_EQ(base.SendMessage(WM_USER + 1), 1);
  EXPECT_EQ(CWnd::FromHandlePermanent(base.m_hWnd), &base);
}

TEST_F(FrameworkTest, SubclassingKeepsTheOldProcedureForDefault) {
  HWND parent = CreateWindow("OldClass", "parent", WS_VISIBLE, 0, 0, 50, 50, 0, 0, 0, nullptr);
  HWND child =
      CreateWindow("OldClass", "child", WS_CHILD | WS_VISIBLE, 0, 0, 10, 10, parent, HMENU(42), 0, nullptr);
  CWnd* plain = CWnd::FromHandle(child);
  ASSERT_NE(plain, nullptr);
  EXPECT_EQ(CWnd::FromHandlePermanent(child), nullptr) << "a temporary object";
  EXPECT_EQ(plain->GetDlgCtrlID(), 42u);
  EXPECT_EQ(plain->GetWindowText(), "child");
  // Temporary objects end here, so plain must not be used after this call.
  CWnd::DeleteTempMap();
  {
    CWnd parentObject;
    ASSERT_TRUE(parentObject.SubclassWindow(parent));
    EXPECT_FALSE(parentObject.SubclassWindow(child)) << "one window an object";
    Derived derived;
    EXPECT_FALSE(derived.SubclassDlgItem(43, &parentObject));
    // 42 is the child's id, passed as its menu argument at creation; no child has the 43 tried
    // before.
    ASSERT_TRUE(derived.SubclassDlgItem(42, &parentObject));
    EXPECT_FALSE(CWnd().SubclassWindow(child)) << "one object a window";
    EXPECT_EQ(CWnd::FromHandle(child), &derived);
    EXPECT_EQ(Derived::super, &OldProc) << "the class keeps the procedure it replaced";
    // OnFive adds one to OldProc's 77.
    EXPECT_EQ(derived.SendMessage(WM_USER + 5), 78) << "Default reaches the old procedure";
    // Base's map takes this message, so it never gets to OldProc and is absent from g_old.
    EXPECT_EQ(derived.SendMessage(WM_USER + 2), 2);
    EXPECT_EQ(derived.SendMessage(WM_USER + 6), 0);
    EXPECT_EQ(g_old, (std::vector<UINT>{WM_USER + 5, WM_USER + 6})) << "what the map did not take";
    EXPECT_EQ(derived.GetParent(), &parentObject);
    // Letting go puts OldProc back, so the next message gives its plain 77 and not 78.
    EXPECT_EQ(derived.UnsubclassWindow(), child);
    EXPECT_EQ(SendMessage(child, WM_USER + 5, 0, 0), 77);
    // The window is taken again so that its destruction is seen by an object that still holds it.
    // Destroying the parent takes the child with it, and both objects must end with a handle of 0.
    ASSERT_TRUE(derived.SubclassWindow(child));
    DestroyWindow(parent);  // the windows go first: the objects let go of them
    EXPECT_EQ(derived.m_hWnd, 0);
    EXPECT_EQ(parentObject.m_hWnd, 0);
  }
  EXPECT_FALSE(IsWindow(child));
}

TEST_F(FrameworkTest, DialogsAnswerTheirDefaultButtonAndKeepWindowSystemControls) {
  const DialogItem items[] = {
      {IDCANCEL, "BUTTON", BS_PUSHBUTTON, "Cancel", 60, 10, 40, 14},
      {IDOK, "BUTTON", BS_DEFPUSHBUTTON, "OK", 10, 10, 40, 14},
      {100, "EDIT", WS_TABSTOP, "12", 10, 30, 60, 14},
      {101, "STATIC", 0, "label", 10, 50, 60, 14},
  };
  const DialogTemplate t = {5, "Items", "MS Sans Serif", 8, 0, 0, 120, 80, DS_MODALFRAME, items, 4};
  CDialog dialog(t);
  ASSERT_TRUE(dialog.CreateIndirect());
  // The low word is the button's id and the high word says that there is one. Cancel stands first
  // in the template, so the style decides and not the position.
  EXPECT_EQ(DWORD(dialog.SendMessage(DM_GETDEFID)), MAKELONG(IDOK, DC_HASDEFID));
  HWND edit = GetDlgItem(dialog.m_hWnd, 100);
  ASSERT_NE(edit, 0);
  EXPECT_EQ(CWnd::FromHandlePermanent(edit), nullptr) << "no object until one subclasses it";
  CEdit wrapper;
  ASSERT_TRUE(wrapper.SubclassDlgItem(100, &dialog));
  // An end of -1 means the end of the text, so "12" is selected from 0 to 2. The 9 typed below
  // then replaces both characters.
  wrapper.SetSel(0, -1);
  EXPECT_EQ(wrapper.GetSel(), MAKELONG(0, 2));
  wrapper.LimitText(3);
  SendMessage(edit, WM_CHAR, '9', 0);
  EXPECT_EQ(wrapper.GetWindowText(), "9");
  EXPECT_TRUE(wrapper.GetModify());
  wrapper.SetModify(false);
  EXPECT_FALSE(wrapper.GetModify());
  dialog.DestroyWindow();
  EXPECT_EQ(wrapper.m_hWnd, 0);
}

// The dialog manager's keys for controls that do not ask for them: Tab moves the focus over the
// tab stops (an edit taking it is selected whole), Enter presses the default button, Esc Cancel;
// characters and Backspace reach the edit.
class KeyDialog : public CDialog {
 public:
  using CDialog::CDialog;
  // The overrides record the command and leave the dialog open, so one dialog can receive both
  // Enter and Esc.
  std::vector<UINT> commands;
  void OnOK() override { commands.push_back(IDOK); }
  void OnCancel() override { commands.push_back(IDCANCEL); }
};

TEST_F(FrameworkTest, TheDialogManagerTakesTabEnterAndEsc) {
  const DialogItem items[] = {
      {100, "EDIT", WS_TABSTOP, "ab", 10, 10, 60, 14},
      {101, "EDIT", WS_TABSTOP, "cd", 10, 30, 60, 14},
      {102, "EDIT", 0, "no stop", 10, 50, 60, 14},
      {IDOK, "BUTTON", BS_DEFPUSHBUTTON | WS_TABSTOP, "OK", 80, 10, 40, 14},
  };
  const DialogTemplate t = {6, "Keys", "MS Sans Serif", 8, 0, 0, 130, 80, 0, items, 4};
  KeyDialog dialog(t);
  ASSERT_TRUE(dialog.CreateIndirect());
  ShowWindow(dialog.m_hWnd, SW_SHOW);
  const HWND first = GetDlgItem(dialog.m_hWnd, 100), second = GetDlgItem(dialog.m_hWnd, 101);
  // The key goes to whichever window has the focus at that moment. Messages it caused to be posted
  // are then drained in the manner of a message loop, the dialog being asked before dispatch, so
  // the effects are complete when press returns. PM_NOYIELD keeps other tasks from running
  // meanwhile.
  auto press = [&](UINT message, WPARAM key) {
    MSG m{GetFocus(), message, key, 1, 0, {0, 0}};
    EXPECT_TRUE(IsDialogMessage(dialog.m_hWnd, &m));
    MSG posted;
    while (PeekMessage(&posted, 0, 0, 0, PM_REMOVE | PM_NOYIELD))
      if (!IsDialogMessage(dialog.m_hWnd, &posted)) DispatchMessage(&posted);
  };
  dialog.GotoDlgCtrl(first);
  EXPECT_EQ(DWORD(SendMessage(first, EM_GETSEL, 0, 0)), MAKELONG(0, 2)) << "selected whole";
  press(WM_KEYDOWN, VK_TAB);
  EXPECT_EQ(GetFocus(), second);
  press(WM_KEYDOWN, VK_TAB);
  EXPECT_EQ(GetFocus(), GetDlgItem(dialog.m_hWnd, IDOK)) << "the edit without WS_TABSTOP is passed";
  press(WM_KEYDOWN, VK_TAB);
  EXPECT_EQ(GetFocus(), first) << "round again";
  // The message itself carries no Shift state, so the key is held down in the simulated keyboard
  // and released before later presses.
  platform::testing::KeyDown(VK_SHIFT);
  press(WM_KEYDOWN, VK_TAB);
  platform::testing::KeyUp(VK_SHIFT);
  EXPECT_EQ(GetFocus(), GetDlgItem(dialog.m_hWnd, IDOK)) << "Shift+Tab goes back";
  // Going to the edit selects "cd" whole: x replaces it, Backspace empties the edit, and y is all
  // that remains.
  dialog.GotoDlgCtrl(second);
  press(WM_CHAR, 'x');  // over the selection
  press(WM_KEYDOWN, VK_BACK);
  press(WM_CHAR, 'y');
  char text[16];
  GetWindowText(second, text, sizeof text);
  EXPECT_STREQ(text, "y");
  // The focus is on an edit, yet Enter gives the default button's IDOK. Esc gives IDCANCEL
  // although the template has no Cancel button.
  press(WM_KEYDOWN, VK_RETURN);
  press(WM_KEYDOWN, VK_ESCAPE);
  EXPECT_EQ(dialog.commands, (std::vector<UINT>{IDOK, IDCANCEL}));
  // A message for a window outside the dialog is left to the caller.
  MSG elsewhere{0, WM_KEYDOWN, VK_TAB, 1, 0, {0, 0}};
  EXPECT_FALSE(IsDialogMessage(dialog.m_hWnd, &elsewhere));
  dialog.DestroyWindow();
  EXPECT_EQ(GetFocus(), 0);
}

TEST_F(FrameworkTest, ResourcesAreFoundInTheApplicationFirst) {
  static const uint8_t dib[] = {40, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0, 1, 0, 24, 0, 0, 0, 0,  0,  0,  0,
                                0,  0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,  0, 0, 0, 10, 20, 30, 0};
  // The row of nulls ends the table, which has no separate count.
  static const platform::Resource table[] = {{RT_BITMAP_NAME, "DOT", dib, sizeof dib},
                                             {nullptr, nullptr, nullptr, 0}};
  // The table in force before is kept and put back at the end, since the setting outlives this
  // test.
  const platform::Resource* previous = platform::SetProgramResources(table);
  EXPECT_EQ(AfxGetResourceHandle(), 0);
  // The application's own handle is 0, so a find in its table answers 0 as well.
  EXPECT_EQ(AfxFindResourceHandle("DOT", RT_BITMAP_NAME), 0);
  {
    CBitmap bitmap;
    ASSERT_TRUE(bitmap.LoadBitmap("DOT"));
    // The refused load leaves the first bitmap in place, and GetObject still describes it.
    EXPECT_FALSE(bitmap.LoadBitmap("DOT")) << "it holds one already";
    BITMAP record{};
    EXPECT_EQ(bitmap.GetObject(sizeof record, &record), int16_t(sizeof record));
    EXPECT_EQ(record.bmWidth, 1);
    CBitmap missing;
    EXPECT_FALSE(missing.LoadBitmap("NONE"));
  }
  platform::SetProgramResources(previous);
}

}  // namespace
