// The dialog class framework: run-time classes, message maps searched from the most derived class
// with id ranges, buttons that act on clicks (automatic check boxes and radio groups, nothing when
// disabled), data exchange, modal dialogs through the presenter (none: accepted as opened; left
// open: cancelled), the terminal presenter, and the application object.
#include "platform/mfc.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "leakcheck.h"
#include "platform/kernel.h"
#include "platform/testing.h"

namespace {

using platform::testing::ModalDialogSession;
using platform::testing::ScriptedDialogs;

// Table order matters: the tests below find controls by index, so opened[4] is id 11 and opened[7]
// is id 30. WS_GROUP starts a new group and the next WS_GROUP ends it, so 10, 11 and 12 form one
// radio group while 20 stands in another. The group box and the label have no click handler.
const DialogItem kItems[] = {
    {IDOK, "BUTTON", BS_DEFPUSHBUTTON, "OK", 100, 10, 40, 14},
    {IDCANCEL, "BUTTON", BS_PUSHBUTTON, "Cancel", 100, 30, 40, 14},
    {-1, "BUTTON", BS_GROUPBOX, "Pick", 5, 5, 80, 60},
    {10, "BUTTON", BS_AUTORADIOBUTTON | WS_GROUP, "First", 10, 15, 60, 10},
    {11, "BUTTON", BS_AUTORADIOBUTTON, "Second", 10, 27, 60, 10},
    {12, "BUTTON", BS_AUTORADIOBUTTON, "Third", 10, 39, 60, 10},
    {20, "BUTTON", BS_AUTORADIOBUTTON | WS_GROUP, "Other group", 10, 51, 60, 10},
    {30, "BUTTON", BS_AUTOCHECKBOX | WS_GROUP, "Check", 100, 50, 40, 10},
    {40, "STATIC", 0, "A label", 5, 70, 80, 10},
};
// The id 77 and the caption are what the session reports back. The item count is derived from the
// array, so a new row is picked up here, but the check for 9 controls and the indexes further down
// must follow it.
const DialogTemplate kTemplate = {77, "Test Dialog", "MS Sans Serif", 8, 0, 0, 150, 90, DS_MODALFRAME, kItems,
                                  int16_t(sizeof kItems / sizeof kItems[0])};

// Holds the values exchanged with the controls and a log of the handlers that ran, so a test can
// tell a click that was handled from a value that was stored.
class TestDialog : public CDialog {
 public:
  TestDialog() : CDialog(kTemplate) {}
  // Zero-based position in the group that starts at id 10, so 1 means id 11.
  int m_radio = 1;
  int m_check = 1;
  std::vector<UINT> clicked;
  // Read while the dialog opens, so it must be set before DoModal.
  bool disableThird = false;
  bool OnInitDialog() override {
    // The base goes first, as is usual in MFC, where it moves the members into the controls.
    CDialog::OnInitDialog();
    // The control exists only once the dialog window does, so it is disabled here and not in the
    // constructor.
    if (disableThird) GetDlgItem(12)->EnableWindow(false);
    return true;
  }

 protected:
  // In MFC one body serves both directions: members to controls on opening, controls to members on
  // OK. Cancelling skips the second, which is why the cancel case expects the old values.
  void DoDataExchange(CDataExchange* exchange) override {
    // A radio group is named by its first id; the other buttons are found through the group, so 10
    // must keep its WS_GROUP.
    DDX_Radio(exchange, 10, m_radio);
    DDX_Check(exchange, 30, m_check);
  }
  // A range handler is given the id that was clicked, so one function can log all three buttons.
  void OnPick(UINT id) { clicked.push_back(id); }
  // 1000 is no control id of the template, so this entry cannot be confused with one from OnPick.
  void OnCheck() { clicked.push_back(1000); }
  DECLARE_MESSAGE_MAP()
};

// The range includes both ends, 10 to 12. Button 20 lies outside it, so clicking it logs nothing,
// and ids not listed here, such as IDOK, are left to the CDialog map.
BEGIN_MESSAGE_MAP(TestDialog, CDialog)
ON_CONTROL_RANGE(BN_CLICKED, 10, 12, &TestDialog::OnPick)
ON_BN_CLICKED(30, &TestDialog::OnCheck)
END_MESSAGE_MAP()

class Framework : public ::testing::Test {
 protected:
  // Windows belong to the current task, which the first one to ask for it makes.
  void SetUp() override {
    GetCurrentTask();
    // Counting starts after the task exists, so the task is not taken for a leak.
    counts_.Take();
  }
  limner::testing::LeakCheck counts_;
};

TEST_F(Framework, RunTimeClassesKnowTheirBases) {
  CButton button;
  EXPECT_TRUE(button.IsKindOf(RUNTIME_CLASS(CButton)));
  EXPECT_TRUE(button.IsKindOf(RUNTIME_CLASS(CWnd)));
  EXPECT_TRUE(button.IsKindOf(RUNTIME_CLASS(CObject)));
  EXPECT_FALSE(button.IsKindOf(RUNTIME_CLASS(CDialog)));
  EXPECT_STREQ(button.GetRuntimeClass()->m_lpszClassName, "CButton");
  TestDialog dialog;
  EXPECT_TRUE(dialog.IsKindOf(RUNTIME_CLASS(CDialog)));
  // GetRuntimeClass is virtual and TestDialog does not override it, so the nearest declared base
  // answers.
  EXPECT_STREQ(dialog.GetRuntimeClass()->m_lpszClassName, "CDialog") << "not declared dynamic itself";
}

TEST_F(Framework, WithoutAPresenterTheDialogIsAcceptedAsItOpens) {
  TestDialog dialog;
  // Both values differ from the defaults set in the class, so the test shows them surviving the
  // trip into the controls and back.
  dialog.m_radio = 2;
  dialog.m_check = 0;
  EXPECT_EQ(dialog.DoModal(), IDOK);
  EXPECT_EQ(dialog.m_radio, 2);
  EXPECT_EQ(dialog.m_check, 0);
  EXPECT_EQ(dialog.m_hWnd, 0) << "the window is gone";
}

TEST_F(Framework, ClicksActAsAPersonsDo) {
  struct Case {
    const char* why;
    std::vector<int16_t> clicks;
    bool disableThird;
    int result, radio, check;
    std::vector<UINT> clicked;  // what the message map ran
  };
  // The check box starts at 1, so three clicks take it through 0 and 1 to 0. On cancel the
  // handlers still log 10 and 1000, yet both members stay 1. With only 11 clicked the presenter
  // returns without ending the dialog, which gives IDCANCEL.
  const Case cases[] = {
      {"OK at once", {IDOK}, false, IDOK, 1, 1, {}},
      {"a radio button, then OK", {12, IDOK}, false, IDOK, 2, 1, {12}},
      {"the check box toggles", {30, 30, 30, IDOK}, false, IDOK, 1, 0, {1000, 1000, 1000}},
      {"another group leaves this one", {20, IDOK}, false, IDOK, 1, 1, {}},
      {"a disabled button does nothing", {12, IDOK}, true, IDOK, 1, 1, {}},
      {"cancel keeps the values", {10, 30, IDCANCEL}, false, IDCANCEL, 1, 1, {10, 1000}},
      {"left open: closed", {11}, false, IDCANCEL, 1, 1, {11}},
      {"clicks after the end do nothing", {IDOK, 12, IDCANCEL}, false, IDOK, 1, 1, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    TestDialog dialog;
    dialog.disableThird = c.disableThird;
    std::vector<platform::testing::DialogControl> opened;
    platform::testing::ModalDialogPresenter previous =
        platform::testing::SetModalDialogPresenter([&](ModalDialogSession& session) {
          // Taken before the first click, so the checks below see the opening state.
          opened = session.Controls();
          EXPECT_EQ(session.Caption(), "Test Dialog");
          EXPECT_EQ(session.TemplateId(), 77);
          for (int16_t id : c.clicks) session.Click(id);
        });
    EXPECT_EQ(dialog.DoModal(), c.result);
    // Put back before the checks, because a failing ASSERT leaves the function, and the presenter
    // refers to locals of this loop.
    platform::testing::SetModalDialogPresenter(previous);
    EXPECT_EQ(dialog.m_radio, c.radio);
    EXPECT_EQ(dialog.m_check, c.check);
    EXPECT_EQ(dialog.clicked, c.clicked);
    // As it opened: the values in the controls, one radio button of the group checked.
    ASSERT_EQ(opened.size(), 9u);
    EXPECT_EQ(opened[4].id, 11);
    EXPECT_EQ(opened[4].check, 1);
    // Ids 10 and 12; a sum of 0 means that neither is checked.
    EXPECT_EQ(opened[3].check + opened[5].check, 0);
    EXPECT_EQ(opened[5].enabled, !c.disableThird);
    EXPECT_EQ(opened[7].check, 1);
    EXPECT_EQ(opened[8].className, "STATIC");
    EXPECT_EQ(opened[8].text, "A label");
  }
}

TEST_F(Framework, ScriptedDialogsRecordWhatOpened) {
  // One click list per dialog, used in order. In the first, 11 is already checked, so the radio
  // value stays 1, while 30 turns the check box from 1 to 0.
  ScriptedDialogs dialogs({{11, 30, IDOK}, {IDCANCEL}});
  TestDialog first, second, third;
  EXPECT_EQ(first.DoModal(), IDOK);
  EXPECT_EQ(first.m_radio, 1);
  EXPECT_EQ(first.m_check, 0);
  EXPECT_EQ(second.DoModal(), IDCANCEL);
  EXPECT_EQ(third.DoModal(), IDOK) << "beyond the script: accepted as it opened";
  ASSERT_EQ(dialogs.shown().size(), 3u);
  EXPECT_EQ(dialogs.shown()[0].result, IDOK);
  EXPECT_EQ(dialogs.shown()[1].result, IDCANCEL);
}

TEST_F(Framework, TheTerminalPresenterClicksWhatIsTyped) {
  // Click Third, two entries that match no control, clear the check box, then 1, which is IDOK.
  char input[] = "12\nnonsense\n99\n30\n1\n";
  // The size leaves out the terminating null, so the reader meets the end of the input right after
  // the last newline.
  std::FILE* in = fmemopen(input, sizeof input - 1, "r");
  char* printed = nullptr;
  size_t printedSize = 0;
  std::FILE* out = open_memstream(&printed, &printedSize);
  ASSERT_TRUE(in && out);
  platform::testing::ModalDialogPresenter previous =
      platform::testing::SetModalDialogPresenter(platform::testing::TerminalDialogPresenter(in, out));
  TestDialog dialog;
  EXPECT_EQ(dialog.DoModal(), IDOK);
  platform::testing::SetModalDialogPresenter(previous);
  std::fclose(in);
  // The memory stream settles its buffer and size on closing, so this must come before the text is
  // built; the buffer is then ours to free.
  std::fclose(out);
  const std::string text(printed, printedSize);
  std::free(printed);
  EXPECT_EQ(dialog.m_radio, 2);
  EXPECT_EQ(dialog.m_check, 0);
  EXPECT_NE(text.find("Test Dialog"), std::string::npos);
  // Second is marked only in the listing printed before 12 was typed, so this and the next check
  // together need two listings.
  EXPECT_NE(text.find("(*) Second"), std::string::npos);
  EXPECT_NE(text.find("(*) Third"), std::string::npos) << "shown again after the click";
  EXPECT_NE(text.find("[x] Check"), std::string::npos);
  EXPECT_NE(text.find("No control 99 can be clicked."), std::string::npos);
  EXPECT_NE(text.find("No control nonsense can be clicked."), std::string::npos);

  // The end of the input closes the dialog.
  char none[] = "11\n";
  in = fmemopen(none, sizeof none - 1, "r");
  out = std::fopen("/dev/null", "w");
  previous = platform::testing::SetModalDialogPresenter(platform::testing::TerminalDialogPresenter(in, out));
  TestDialog closed;
  EXPECT_EQ(closed.DoModal(), IDCANCEL);
  platform::testing::SetModalDialogPresenter(previous);
  std::fclose(in);
  std::fclose(out);
  EXPECT_EQ(closed.m_radio, 1);
}

TEST_F(Framework, TheFirstApplicationObjectIsTheApp) {
  CWinApp* before = AfxGetApp();
  {
    CWinApp app("TEST APP");
    // An application object that already exists keeps its place, so the test holds with or without
    // one.
    CWinApp* expected = before ? before : &app;
    EXPECT_EQ(AfxGetApp(), expected);
    EXPECT_STREQ(app.m_pszAppName, "TEST APP");
    EXPECT_TRUE(app.InitInstance());
  }
  EXPECT_EQ(AfxGetApp(), before);
}

TEST_F(Framework, WindowsAnswerTheirTextAndEnabledState) {
  TestDialog dialog;
  platform::testing::ModalDialogPresenter previous =
      platform::testing::SetModalDialogPresenter([&](ModalDialogSession& session) {
        // The controls have windows only while the dialog is open, so these checks run inside the
        // presenter.
        CWnd* check = dialog.GetDlgItem(30);
        ASSERT_NE(check, nullptr);
        EXPECT_EQ(CWnd::FromHandle(check->m_hWnd), check);
        EXPECT_EQ(check->GetParent(), &dialog);
        char text[4] = {};
        // Four bytes hold three characters and the null, so "Check" is cut to "Che"; the answer
        // counts the characters without the null.
        EXPECT_EQ(check->SendMessage(WM_GETTEXT, sizeof text, LPARAM(text)), 3);
        EXPECT_STREQ(text, "Che");
        check->SetWindowText("Renamed");
        EXPECT_EQ(check->GetWindowText(), "Renamed");
        // The answer tells whether the window was disabled before the call, hence false first and
        // true the second time.
        EXPECT_FALSE(check->EnableWindow(false));
        EXPECT_TRUE(check->EnableWindow(false)) << "already disabled";
        EXPECT_FALSE(session.Click(30));
        // Checks 10 and clears the rest of 10 to 12. OK then stores position 0, the value expected
        // in m_radio at the end.
        dialog.CheckRadioButton(10, 12, 10);
        EXPECT_EQ(dialog.IsDlgButtonChecked(10), 1u);
        EXPECT_EQ(dialog.IsDlgButtonChecked(11), 0u);
        session.Click(IDOK);
      });
  EXPECT_EQ(dialog.DoModal(), IDOK);
  platform::testing::SetModalDialogPresenter(previous);
  EXPECT_EQ(dialog.m_radio, 0);
}

}  // namespace
