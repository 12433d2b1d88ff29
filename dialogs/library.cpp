// The library's start: the four class records registered when it is loaded (CFlipSlider,
// CParsedEdit, CNumberParsedEdit, CNumberCombo, in that order), LibMain recording the library as
// an extension module, and InitControlsDLL making it known to the application's framework.
//
// The classes and their members are exported by name. For reference, the ordinals the original
// interface gave them: 1 WEP; 2-7 the framework's memory routines; 8 LibMain; 9 InitControlsDLL;
// 10-39 CFlipSlider (10 class record, 11 GetRuntimeClass, 12 constructor, 13 destructor, 14 saved
// procedure, 15 GetSuperWndProcAddr, 16 SubclassCreate, 17 Create, 18 LoadBitmaps, 19 SetRange,
// 20 SetPos, 21 SetNotifyWnd, 22 DrawThumb, 23 DrawTrack, 24 GetMessageMap, 25-26 its map,
// 27 OnPaint, 28 GetPos, 29 PosToPixel, 30 PixelToPos, 31 RecalcLayout, 32 CalcThumbRect,
// 33 HitTest, 34-39 the mouse, timer and erase handlers); 40-51 CParsedEdit; 52-68
// CNumberParsedEdit; 69-83 CNumberCombo; 84 the run-time library's stub.
#include "dialkit/dialkit.h"

namespace {

AFX_EXTENSION_MODULE g_module;
CDynLinkLibrary* g_library = nullptr;

const AFX_CLASSINIT g_flipSlider(RUNTIME_CLASS(CFlipSlider));
const AFX_CLASSINIT g_parsedEdit(RUNTIME_CLASS(CParsedEdit));
const AFX_CLASSINIT g_numberParsedEdit(RUNTIME_CLASS(CNumberParsedEdit));
const AFX_CLASSINIT g_numberCombo(RUNTIME_CLASS(CNumberCombo));

}  // namespace

extern "C" {

int16_t LibMain(HINSTANCE instance, WORD, WORD, const char*) {
  AfxInitExtensionModule(g_module, instance);
  return 1;
}

CDynLinkLibrary* InitControlsDLL() {
  if (g_library) return g_library;
  try {
    g_library = new CDynLinkLibrary(g_module);
  } catch (...) {
    g_library = nullptr;
  }
  return g_library;
}

int16_t WEP(int16_t) {
  delete g_library;
  g_library = nullptr;
  return 1;
}
}
