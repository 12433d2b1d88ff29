// The "TIFF Write Options" dialog (resource 101): eight radio buttons for the compression and a
// "Multiple Strips" box, exchanged with the dialog's radio value and check state, on the
// platform's class framework. The module's application object lets the library show it.
#include "tiffoptions.h"

#include "platform/mfc.h"

namespace {

using namespace qv::tiff;

constexpr UINT kTemplateId = 101;

const DialogItem kItems[] = {
    {IDOK, "BUTTON", BS_DEFPUSHBUTTON | WS_TABSTOP, "OK", 141, 104, 50, 14},
    {IDCANCEL, "BUTTON", BS_PUSHBUTTON | WS_TABSTOP, "Cancel", 141, 79, 50, 14},
    {-1, "BUTTON", BS_GROUPBOX, "Encoding", 10, 10, 113, 111},
    {1000, "BUTTON", BS_AUTORADIOBUTTON | WS_GROUP, "Uncompressed", 21, 25, 99, 10},
    {1004, "BUTTON", BS_AUTORADIOBUTTON, "TIFF LZW Predictor", 21, 36, 99, 10},
    {1005, "BUTTON", BS_AUTORADIOBUTTON, "TIFF LZW", 21, 47, 99, 10},
    {1006, "BUTTON", BS_AUTORADIOBUTTON, "Macpaint Packbits", 21, 58, 99, 10},
    {1001, "BUTTON", BS_AUTORADIOBUTTON, "CCITT G3 1D Byte-Align", 21, 69, 99, 10},
    {1002, "BUTTON", BS_AUTORADIOBUTTON, "CCITT G3 1D Lead-Eol", 21, 80, 99, 10},
    {1007, "BUTTON", BS_AUTORADIOBUTTON, "CCITT G3 1D Word-Align", 21, 91, 99, 10},
    {1003, "BUTTON", BS_AUTORADIOBUTTON, "CCITT G4 2D", 21, 102, 99, 10},
    {kMultipleStripsId, "BUTTON", BS_AUTOCHECKBOX | WS_TABSTOP | WS_GROUP, "Multiple Strips", 137, 16, 62, 10},
};

const DialogTemplate kTemplate = {kTemplateId, "TIFF Write Options", "MS Sans Serif", 8, 160, 120, 207, 131,
                                  DS_MODALFRAME, kItems, int16_t(sizeof kItems / sizeof kItems[0])};

// The module's application object.
class CTiffWriterApp : public CWinApp {
 public:
  CTiffWriterApp() : CWinApp("TIFF WRITER") {}
  bool InitInstance() override { return true; }
};

CTiffWriterApp theApp;

}  // namespace

class CTiffOptionsDlg : public CDialog {
 public:
  CTiffOptionsDlg(bool bitonal, bool large) : CDialog(kTemplate), bitonal_(bitonal), large_(large) {}
  int m_radio = 0;     // position of the checked radio button, in dialog order
  int m_multiple = 0;  // "Multiple Strips"

  bool OnInitDialog() override {
    CDialog::OnInitDialog();
    if (CWnd* strips = GetDlgItem(kMultipleStripsId)) strips->EnableWindow(large_);
    for (UINT id : {1001u, 1002u, 1003u, 1007u})
      if (CWnd* button = GetDlgItem(id)) button->EnableWindow(bitonal_);
    return true;
  }

 protected:
  void DoDataExchange(CDataExchange* exchange) override {
    DDX_Radio(exchange, kFirstRadioId, m_radio);
    DDX_Check(exchange, kMultipleStripsId, m_multiple);
  }
  // Any of the nine buttons takes the controls' state into the values at once.
  void OnButton(UINT) { UpdateData(true); }
  DECLARE_MESSAGE_MAP()

 private:
  bool bitonal_;
  bool large_;
};

BEGIN_MESSAGE_MAP(CTiffOptionsDlg, CDialog)
ON_CONTROL_RANGE(BN_CLICKED, 1000, 1008, &CTiffOptionsDlg::OnButton)
END_MESSAGE_MAP()

bool qv::tiff::RunTiffOptionsDialog(const TiffOptionsStart& start, TiffOptionsChoice& choice) {
  CTiffOptionsDlg dialog(start.bitonal, start.large);
  dialog.m_radio = 0;
  for (int32_t position = 0; position < kRadioCount; ++position)
    if (kRadioIndexes[position] == start.index) dialog.m_radio = position;
  dialog.m_multiple = start.multipleStrips ? 1 : 0;
  if (dialog.DoModal() != IDOK) return false;
  const int position = dialog.m_radio >= 0 && dialog.m_radio < kRadioCount ? dialog.m_radio : 0;
  choice.index = kRadioIndexes[position];
  choice.multipleStrips = dialog.m_multiple != 0;
  return true;
}
