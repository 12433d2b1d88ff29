// Modal dialogs: a dialog window and its controls made from the template, data exchange between
// the controls and the dialog's values, and the presenter that shows a dialog and acts on it
// (scripted in tests, on a terminal for the command line, none: accepted as it opened).
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "platform/mfc.h"
#include "platform/testing.h"
#include "../user/userwindows.h"

namespace {

// Runs a modal dialog from its template to a result code. DoModal has CreateIndirect make the
// windows and send WM_INITDIALOG, passes a DialogSession to the presenter kept in this shared
// slot, then destroys the windows. UpdateData drives the DDX functions: values go to the controls
// when the dialog opens and come back in OnOK. EndDialog only records the result and a flag, which
// presenters read through Ended().
platform::testing::ModalDialogPresenter& Presenter() {
  static auto* presenter = new platform::testing::ModalDialogPresenter;
  return *presenter;
}

CButton* ButtonAt(CWnd* window) {
  return window && window->IsKindOf(RUNTIME_CLASS(CButton)) ? static_cast<CButton*>(window) : nullptr;
}

// The dialog's controls in template order: its child windows.
std::vector<HWND> ChildWindows(CWnd* dialog) {
  // Asks twice: the call without a buffer gives the count, the second fills the vector, whose size
  // is then set to what that call returned.
  std::vector<HWND> children;
  if (!dialog || !dialog->m_hWnd) return children;
  children.resize(size_t(GetChildWindows(dialog->m_hWnd, nullptr, 0)));
  children.resize(size_t(GetChildWindows(dialog->m_hWnd, children.data(), int16_t(children.size()))));
  return children;
}

// The radio buttons of the group that starts at the control with that id, in template order.
std::vector<CButton*> RadioGroup(CWnd* dialog, UINT id) {
  // An id that is not found leaves at past the end, so the group comes back empty.
  std::vector<CButton*> group;
  const std::vector<HWND> children = ChildWindows(dialog);
  size_t at = 0;
  while (at < children.size() && UINT(uint16_t(GetDlgCtrlID(children[at]))) != id) ++at;
  for (size_t i = at; i < children.size(); ++i) {
    // The first control is exempt from the test because it normally carries WS_GROUP itself; the
    // next one that has it begins another group.
    if (i > at && (DWORD(GetWindowLong(children[i], GWL_STYLE)) & WS_GROUP)) break;
    CButton* button = ButtonAt(CWnd::FromHandlePermanent(children[i]));
    const DWORD kind = button ? button->ButtonStyle() : 0;
    // Other controls inside the group are passed over and take no index, so positions count radio
    // buttons only.
    if (button && (kind == BS_AUTORADIOBUTTON || kind == BS_RADIOBUTTON)) group.push_back(button);
  }
  return group;
}

// The session over one dialog on show.
class DialogSession : public platform::testing::ModalDialogSession {
 public:
  // Keeps a reference, so the session must not outlive the dialog.
  explicit DialogSession(CDialog& dialog) : dialog_(dialog) {}
  uint16_t TemplateId() const override { return uint16_t(dialog_.Template().resourceId); }
  std::string Caption() const override { return dialog_.GetWindowText(); }
  std::vector<platform::testing::DialogControl> Controls() const override {
    std::vector<platform::testing::DialogControl> controls;
    for (HWND child : ChildWindows(&dialog_)) {
      CButton* button = ButtonAt(CWnd::FromHandlePermanent(child));
      platform::user::WindowFacts facts;
      platform::user::FactsOf(child, facts);
      std::string className = button ? "BUTTON" : facts.className;
      // Plain framework windows are reported as STATIC, so a presenter sees the usual control
      // class and not the framework's own window class.
      if (className == "LimnerFrameworkWindow") className = "STATIC";
      controls.push_back({GetDlgCtrlID(child), className, DWORD(GetWindowLong(child, GWL_STYLE)), facts.text,
                          IsWindowEnabled(child) != 0, uint16_t(button ? button->GetCheck() : 0)});
    }
    return controls;
  }
  // Returns false once the dialog has ended, and for ids that belong to no button. The id passes
  // through uint16_t so that a negative one is not sign-extended into a different UINT.
  bool Click(int16_t id) override {
    if (dialog_.Ended()) return false;
    CButton* button = ButtonAt(dialog_.GetDlgItem(UINT(uint16_t(id))));
    return button && button->Click();
  }
  bool Ended() const override { return dialog_.Ended(); }
  int16_t Result() const override { return int16_t(dialog_.Result()); }

 private:
  CDialog& dialog_;
};

}  // namespace

// ---- data exchange ----

void DDX_Radio(CDataExchange* exchange, UINT id, int& value) {
  if (!exchange) return;
  std::vector<CButton*> group = RadioGroup(exchange->m_pDlgWnd, id);
  if (exchange->m_bSaveAndValidate) {
    // Stays -1 when no button is checked; with the second of three checked the value becomes 1.
    value = -1;
    for (size_t i = 0; i < group.size(); ++i)
      if (group[i]->GetCheck()) {
        value = int(i);
        break;
      }
  } else {
    // Sets every button, so the old choice is cleared as well; a value outside the group, such as
    // -1, leaves them all unchecked.
    for (size_t i = 0; i < group.size(); ++i) group[i]->SetCheck(int(i) == value ? BST_CHECKED : BST_UNCHECKED);
  }
}

// Saving reduces any nonzero check state to 1; loading treats any nonzero value as checked.
void DDX_Check(CDataExchange* exchange, UINT id, int& value) {
  if (!exchange || !exchange->m_pDlgWnd) return;
  if (exchange->m_bSaveAndValidate) {
    value = exchange->m_pDlgWnd->IsDlgButtonChecked(id) ? 1 : 0;
  } else {
    exchange->m_pDlgWnd->CheckDlgButton(id, value ? BST_CHECKED : BST_UNCHECKED);
  }
}

// ---- dialogs ----

IMPLEMENT_DYNAMIC(CDialog, CWnd)

BEGIN_MESSAGE_MAP(CDialog, CWnd)
ON_COMMAND(IDOK, &CDialog::OnOK)
ON_COMMAND(IDCANCEL, &CDialog::OnCancel)
END_MESSAGE_MAP()

CDialog::CDialog(const DialogTemplate& dialogTemplate, CWnd* parent)
    : m_template(dialogTemplate), m_pParentWnd(parent) {}

// Stops at the first control that cannot be made and returns false; CreateIndirect then removes
// what already exists.
bool CDialog::MakeWindows() {
  const DialogTemplate& t = m_template;
  if (!Create(t.caption, WS_POPUP | t.style, RECT{t.x, t.y, int16_t(t.x + t.cx), int16_t(t.y + t.cy)}, nullptr, 0))
    return false;
  // Buttons are the framework's; controls of a class the window system knows (EDIT, STATIC) are
  // its windows, which a dialog class attaches objects to by subclassing; others the framework's.
  for (int16_t i = 0; i < t.itemCount; ++i) {
    const DialogItem& item = t.items[i];
    const DWORD style = WS_CHILD | WS_VISIBLE | item.style;
    const RECT place{item.x, item.y, int16_t(item.x + item.cx), int16_t(item.y + item.cy)};
    const bool button = item.className && std::strcmp(item.className, "BUTTON") == 0;
    // A class that CreateWindow accepts needs no object in m_controls. If the call fails, or the
    // item names no class, control falls through to a plain CWnd.
    if (!button && item.className &&
        ::CreateWindow(item.className, item.text ? item.text : "", style, item.x, item.y, item.cx, item.cy, m_hWnd,
                       HMENU(uint16_t(item.id)), 0, nullptr))
      continue;
    std::unique_ptr<CWnd> control(button ? new CButton : new CWnd);
    const bool made = control->Create(item.text, style, place, this, UINT(uint16_t(item.id)));
    // Stored before made is checked, so that a control whose window failed is still deleted by
    // DestroyControls.
    m_controls.push_back(control.release());
    if (!made) return false;
  }
  return true;
}

void CDialog::DestroyControls() {
  // The list is emptied before the first delete, so code reached from a control's destructor finds
  // no half-deleted entries in m_controls.
  std::vector<CWnd*> controls = std::move(m_controls);
  m_controls.clear();
  for (CWnd* control : controls) delete control;
}

// Refuses while a window exists. The flag and result are reset on each showing, so one object can
// be shown repeatedly, and IDCANCEL stands until EndDialog replaces it.
bool CDialog::CreateIndirect() {
  if (m_hWnd) return false;
  DestroyControls();  // of an earlier showing
  m_ended = false;
  m_result = IDCANCEL;
  if (!MakeWindows()) {
    DestroyWindow();
    DestroyControls();
    return false;
  }
  SendMessage(WM_INITDIALOG, 0, 0);
  // Handling WM_INITDIALOG may have destroyed the window, so the handle is tested again.
  return m_hWnd != 0;
}

// Returns -1 if the dialog could not be made, otherwise the result given to EndDialog. The session
// lives on this stack, so a presenter must not keep it after returning.
int CDialog::DoModal() {
  if (!CreateIndirect()) return -1;
  DialogSession session(*this);
  if (Presenter()) {
    Presenter()(session);
    if (!m_ended) OnCancel();  // left open: closed as a person closes it
  } else {
    OnOK();
  }
  // The window goes first, while the control objects attached to its children still exist.
  DestroyWindow();
  DestroyControls();
  return m_result;
}

CDialog::~CDialog() {
  DestroyWindow();
  DestroyControls();
}

// Takes the first button whose style is exactly BS_DEFPUSHBUTTON; 0 means there is none, which
// WindowProc passes on as a zero answer to DM_GETDEFID.
UINT CDialog::GetDefID() const {
  for (HWND child : ChildWindows(const_cast<CDialog*>(this))) {
    CButton* button = ButtonAt(CWnd::FromHandlePermanent(child));
    if (button && button->ButtonStyle() == BS_DEFPUSHBUTTON) return UINT(uint16_t(::GetDlgCtrlID(child)));
  }
  return 0;
}

// Destroys nothing, so it may be called from a control's click handler; DoModal removes the
// windows after the presenter returns. A later call replaces the result.
void CDialog::EndDialog(int result) {
  m_result = result;
  m_ended = true;
}

// True copies from the controls into the dialog's values, false copies the values out to the
// controls.
bool CDialog::UpdateData(bool saveAndValidate) {
  CDataExchange exchange(this, saveAndValidate);
  DoDataExchange(&exchange);
  return true;
}

bool CDialog::OnInitDialog() {
  UpdateData(false);
  return true;
}

void CDialog::OnOK() {
  if (UpdateData(true)) EndDialog(IDOK);
}

void CDialog::OnCancel() { EndDialog(IDCANCEL); }

void CDialog::GotoDlgCtrl(HWND control) {
  if (!control || !IsWindow(control)) return;
  ::SetFocus(control);
  // Only controls that say they understand EM_SETSEL get it; start 0 with end 0xFFFF selects the
  // whole text.
  if (::SendMessage(control, WM_GETDLGCODE, 0, 0) & DLGC_HASSETSEL)
    ::SendMessage(control, EM_SETSEL, 0, LPARAM(MAKELONG(0, 0xFFFF)));
}

void CDialog::NextDlgCtrl(bool previous) {
  std::vector<HWND> stops;
  for (HWND child : ChildWindows(this))
    if ((DWORD(GetWindowLong(child, GWL_STYLE)) & WS_TABSTOP) && ::IsWindowEnabled(child) && ::IsWindowVisible(child))
      stops.push_back(child);
  if (stops.empty()) return;
  const HWND focus = ::GetFocus();
  // The list size stands for "focus is on none of the stops"; the move then enters at the first
  // stop, or at the last when going back.
  size_t at = stops.size();
  for (size_t i = 0; i < stops.size(); ++i)
    if (stops[i] == focus) at = i;
  size_t next;
  if (at == stops.size()) {
    next = previous ? stops.size() - 1 : 0;
  } else {
    // Adding the size before subtracting keeps the unsigned index from wrapping: from stop 0 of 4
    // going back, (0 + 4 - 1) % 4 is 3.
    next = previous ? (at + stops.size() - 1) % stops.size() : (at + 1) % stops.size();
  }
  GotoDlgCtrl(stops[next]);
}

LRESULT CDialog::WindowProc(UINT message, WPARAM wParam, LPARAM lParam) {
  if (message == WM_INITDIALOG) return OnInitDialog() ? 1 : 0;
  if (message == DM_GETDEFID) {
    const UINT id = GetDefID();
    return id ? LRESULT(MAKELONG(WORD(id), DC_HASDEFID)) : 0;
  }
  if (message == WM_NEXTDLGCTL) {
    // A nonzero low word of lParam means wParam is the handle to focus; otherwise wParam is the
    // direction, nonzero for back.
    if (LOWORD(DWORD(lParam))) {
      GotoDlgCtrl(HWND(wParam));
    } else {
      NextDlgCtrl(wParam != 0);
    }
    return 0;
  }
  return CWnd::WindowProc(message, wParam, lParam);
}

// ---- presenters ----

namespace platform::testing {

ModalDialogSession::~ModalDialogSession() {}

// Hands back the replaced presenter, so a caller can restore it later.
ModalDialogPresenter SetModalDialogPresenter(ModalDialogPresenter next) {
  ModalDialogPresenter previous = std::move(Presenter());
  Presenter() = std::move(next);
  return previous;
}

// Each dialog shown uses up one list of clicks; past the last list, only IDOK is clicked. The
// presenter captures this, so the object must stay in place while installed.
ScriptedDialogs::ScriptedDialogs(std::vector<std::vector<int16_t>> clicks) : clicks_(std::move(clicks)) {
  previous_ = SetModalDialogPresenter([this](ModalDialogSession& session) {
    shown_.push_back({session.TemplateId(), session.Caption(), session.Controls(), 0});
    if (next_ < clicks_.size()) {
      for (int16_t id : clicks_[next_]) session.Click(id);
      ++next_;
    }
    if (!session.Ended()) session.Click(IDOK);
    shown_.back().result = session.Result();
  });
}

// Puts back the presenter found at construction, so nested objects must be destroyed in reverse
// order; otherwise one that captures a dead object could return.
ScriptedDialogs::~ScriptedDialogs() { SetModalDialogPresenter(std::move(previous_)); }

namespace {

void PrintDialog(ModalDialogSession& session, std::FILE* out) {
  std::fprintf(out, "%s\n", session.Caption().c_str());
  for (const DialogControl& control : session.Controls()) {
    // The kind is a number in the low style bits, not a set of flags, so it is masked out and
    // compared whole.
    const DWORD kind = control.style & BS_TYPEMASK;
    if (control.className != "BUTTON" || kind == BS_GROUPBOX) {
      std::fprintf(out, "  %s\n", control.text.c_str());
      continue;
    }
    const char* mark = kind == BS_AUTORADIOBUTTON || kind == BS_RADIOBUTTON
                           ? (control.check ? "(*)" : "( )")
                           : (kind == BS_AUTOCHECKBOX || kind == BS_CHECKBOX ? (control.check ? "[x]" : "[ ]") : "< >");
    std::fprintf(out, "  %5d %s %s%s\n", int(control.id), mark, control.text.c_str(),
                 control.enabled ? "" : "  (not available)");
  }
  std::fprintf(out, "Type the number of a control to click it (%d accepts, %d cancels): ", int(IDOK),
               int(IDCANCEL));
  std::fflush(out);
}

}  // namespace

// The returned function keeps the two stream pointers, so both must stay open as long as it is
// installed.
ModalDialogPresenter TerminalDialogPresenter(std::FILE* in, std::FILE* out) {
  return [in, out](ModalDialogSession& session) {
    char line[64];
    while (!session.Ended()) {
      PrintDialog(session, out);
      if (!std::fgets(line, sizeof line, in)) {
        std::fprintf(out, "\n");
        // Returns with the dialog not ended, which makes DoModal call OnCancel.
        return;  // the end of the input closes the dialog
      }
      char* end = nullptr;
      const long id = std::strtol(line, &end, 10);
      // The range is checked before narrowing: 65537 cut to 16 bits would become 1, which is IDOK.
      if (end == line || id < INT16_MIN || id > INT16_MAX || !session.Click(int16_t(id)))
        std::fprintf(out, "No control %s can be clicked.\n", std::string(line, std::strcspn(line, "\n")).c_str());
    }
  };
}

}  // namespace platform::testing
