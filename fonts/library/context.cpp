// Font contexts: MAKEFONTCONTEXT creates the font of a typeface entry, selects it into the
// caller's DC and fills the caller's LSFONTCONTEXT (metrics, a 1-byte work block, the centred clip
// box, the widths of 0-255 in MM_TEXT with the DC's mode and extents put back, the double-byte
// flag); DESTROYFONTCONTEXT undoes it.
#include "lsfontlib.h"
#include "platform/user.h"

namespace lsfont {
bool FillRequest(WORD index, LOGFONT& request, BYTE& kind);
}

using namespace lsfont;

int16_t MAKEFONTCONTEXT(WORD index, LOGFONT* request, HDC dc, LSFONTCONTEXT* context) {
  if (!request || !context) return 0;
  BYTE kind = 0;
  if (!FillRequest(index, *request, kind)) return 0;
  HFONT font = CreateFontIndirect(request);
  context->font = font;
  if (!font) return 0;
  HFONT previous = SelectObject(dc, font);
  if (!previous) {  // not a DC: nothing is kept
    DeleteObject(font);
    context->font = 0;
    return 0;
  }
  context->dc = dc;
  context->previousFont = previous;
  GetTextMetrics(dc, &context->metrics);
  context->kind = kind;
  context->workBlock = GlobalAlloc(GMEM_FIXED, 1);
  if (!context->workBlock) {  // undone, so the context is not left half made
    SelectObject(dc, previous);
    DeleteObject(font);
    context->font = 0;
    return 0;
  }
  RECT clip{0, 0, 0, 0};
  GetClipBox(dc, &clip);
  int16_t halfWidth = int16_t(int16_t(clip.right - clip.left) / 2);
  int16_t halfHeight = int16_t(int16_t(clip.bottom - clip.top) / 2);
  context->clipLeft = int16_t(-halfWidth);
  context->clipTop = int16_t(-halfHeight);
  context->clipRight = halfWidth;
  context->clipBottom = halfHeight;
  // The widths are measured in MM_TEXT; the DC's mode and extents are put back after.
  int16_t mode = GetMapMode(dc);
  DWORD windowExt = 0, viewportExt = 0;
  if (mode != MM_TEXT) {
    windowExt = GetWindowExt(dc);
    viewportExt = GetViewportExt(dc);
    SetMapMode(dc, MM_TEXT);
  }
  if (!GetCharWidth(dc, 0, 255, context->widths))
    for (int16_t& w : context->widths) w = 0;
  if (mode != MM_TEXT) {
    SetMapMode(dc, mode);
    if (mode == MM_ISOTROPIC || mode == MM_ANISOTROPIC) {
      SetWindowExt(dc, int16_t(LOWORD(windowExt)), int16_t(HIWORD(windowExt)));
      SetViewportExt(dc, int16_t(LOWORD(viewportExt)), int16_t(HIWORD(viewportExt)));
    }
  }
  context->doubleByte = GetSystemMetrics(SM_DBCSENABLED) ? 1 : 0;
  return 1;
}

int16_t DESTROYFONTCONTEXT(LSFONTCONTEXT* context) {
  if (!context) return 1;
  if (context->workBlock) {
    GlobalFree(context->workBlock);
    context->workBlock = 0;
  }
  if (context->font) {
    SelectObject(context->dc, context->previousFont);
    DeleteObject(context->font);
  }
  context->font = 0;
  return 1;
}
