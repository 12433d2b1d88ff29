// Fonts and text: font objects made from a LOGFONT and matched to a face of the font set, the stock
// system font, enumeration of families and faces, metrics and widths through the DC's mapping
// mode, and text output of monochrome glyphs in the text colour over an optional background.
#include <algorithm>
#include <cstring>
#include <memory>
#include <new>

#include "../fonts/fontset.h"
#include "gdiobjects.h"

namespace platform::gdi {
namespace {

namespace pf = platform::fonts;

// Turns a font request into pixels in two stages. A Font keeps the LOGFONT and its matched face,
// and Realise combines them with a DC's mapping mode to get a face at a device size. Drawing,
// metrics, widths and extents all go through Realise, so they agree on the size; drawing stays in
// device pixels, while the query calls convert back to logical units. A DC whose font is 0 uses
// the stock font, whose face is matched on first use and again whenever the font set's version
// changes.
struct Font {
  LOGFONT request{};
  bool stock = false;
  int selected = 0;  // DCs holding it
  // Shared ownership keeps the face alive for this font even if the font set drops it.
  std::shared_ptr<pf::Face> face;
  uint32_t version = 0;  // of the set the stock font's face was matched in
};

Font* FontOf(HFONT h) { return HandleAs<Font>(HandleKind::Font, h); }

HFONT MakeStockFont() {
  auto* font = new Font;
  font->stock = true;
  font->request.lfHeight = 16;
  font->request.lfWeight = FW_BOLD;
  return HandleCreate(HandleKind::Font, font);
}

HFONT g_stockFont = MakeStockFont();  // made when the library is loaded, so counts never see it

// The face of a font; the stock font follows the set.
pf::Face* FaceOf(Font& font) {
  // Only the stock font is matched again; a font from CreateFontIndirect keeps the face it was
  // created with.
  if (font.stock) {
    uint32_t version = pf::Current().version;
    if (!font.face || font.version != version) {
      font.face = pf::Match("", font.request.lfWeight, false);
      font.version = version;
    }
  }
  return font.face.get();
}

// A font as a DC shows it: its face at the device size its height maps to.
struct Realised {
  // The face and request are borrowed from the Font, so a Realised must not outlive it; the size
  // is held by shared ownership.
  pf::Face* face = nullptr;
  std::shared_ptr<const pf::Size> size;
  const LOGFONT* request = nullptr;
};

bool Realise(const DC& dc, Realised& out) {
  // Only a zero font falls back to the stock font. A nonzero handle that does not resolve makes
  // Realise fail.
  Font* font = FontOf(dc.font ? dc.font : g_stockFont);
  if (!font) return false;
  pf::Face* face = FaceOf(*font);
  if (!face) return false;
  // The magnitude is mapped and clamped without its sign, which is then restored because a
  // negative lfHeight asks for character height rather than cell height. At two device pixels a
  // unit, -12 becomes 24 and then -24.
  int height = DeviceLengthY(dc, std::abs(font->request.lfHeight));
  height = std::clamp(height, 1, pf::kMostPixels);
  if (font->request.lfHeight < 0) height = -height;
  out.face = face;
  out.size = pf::SizeOf(*face, pf::PixelsFor(*face, height));
  out.request = &font->request;
  return out.size != nullptr;
}

// The metrics in logical units.
TEXTMETRIC LogicalMetrics(const DC& dc, const Realised& r) {
  // Works on a copy, so the shared size keeps its device-pixel metrics for drawing.
  TEXTMETRIC tm = r.size->metrics;
  auto y = [&](int16_t v) { return int16_t(LogicalLengthY(dc, v)); };
  auto x = [&](int16_t v) { return int16_t(LogicalLengthX(dc, v)); };
  tm.tmHeight = y(tm.tmHeight);
  tm.tmAscent = y(tm.tmAscent);
  tm.tmDescent = y(tm.tmDescent);
  // A negative leading is converted as a magnitude and negated again, so -3 gives the negative of
  // what 3 gives.
  tm.tmInternalLeading =
      int16_t(tm.tmInternalLeading < 0 ? -y(int16_t(-tm.tmInternalLeading)) : y(tm.tmInternalLeading));
  tm.tmExternalLeading = y(tm.tmExternalLeading);
  tm.tmAveCharWidth = x(tm.tmAveCharWidth);
  tm.tmMaxCharWidth = x(tm.tmMaxCharWidth);
  tm.tmUnderlined = r.request->lfUnderline ? 1 : 0;
  tm.tmStruckOut = r.request->lfStrikeOut ? 1 : 0;
  return tm;
}

void FillDevice(DC& dc, Box box, uint32_t value) {
  box = Intersect(box, ClipBox(dc));
  for (int32_t y = box.top; y < box.bottom; ++y)
    for (int32_t x = box.left; x < box.right; ++x) dc.surface->Set(x, y, value);
}

// Draws the text with its cell's top-left at logical (x, y); positions of each character come
// from the widths or from the logical advances.
BOOL DrawText(DC& dc, int16_t x, int16_t y, UINT options, const RECT* rect, const char* text, UINT count,
              const int16_t* advances) {
  // Null text is accepted with a zero count, which lets ExtTextOut fill a rectangle without
  // drawing characters.
  if (!dc.surface || (!text && count > 0)) return FALSE;
  Realised r;
  if (!Realise(dc, r)) return FALSE;
  Box clip = ClipBox(dc);
  if (rect) {
    // The mapping may flip an axis, so the mapped corners are sorted before they form a box.
    POINT a = ToDevice(dc, rect->left, rect->top), b = ToDevice(dc, rect->right, rect->bottom);
    Box box{std::min(a.x, b.x) + dc.origin.x, std::min(a.y, b.y) + dc.origin.y,
            std::max(a.x, b.x) + dc.origin.x, std::max(a.y, b.y) + dc.origin.y};
    // This fill depends on ETO_OPAQUE alone, whatever the background mode, and comes before the
    // clip is narrowed.
    if (options & ETO_OPAQUE) FillDevice(dc, box, dc.surface->ValueOf(RgbOf(dc.backColour)));
    if (options & ETO_CLIPPED) clip = Intersect(clip, box);
  }
  POINT start = ToDevice(dc, x, y);
  int32_t left = start.x + dc.origin.x, top = start.y + dc.origin.y;
  int32_t baseline = top + r.size->metrics.tmAscent;
  int ppem = r.size->ppem;
  // Pen positions in device pixels, one more than there are characters.
  std::unique_ptr<int32_t[]> pen(new (std::nothrow) int32_t[size_t(count) + 1]);
  if (!pen) return FALSE;
  pen[0] = left;
  int32_t logical = x;
  for (UINT i = 0; i < count; ++i) {
    if (advances) {
      // Advances are summed in logical units and each total is mapped afresh, so rounding does not
      // build up. At 1.5 pixels a unit, two advances of 1 end 3 pixels along, where rounding each
      // alone would give 2 or 4.
      logical += advances[i];
      pen[i + 1] = ToDevice(dc, logical, y).x + dc.origin.x;
    } else {
      // The widths are already device pixels. The BYTE cast keeps characters above 127 from
      // becoming negative indices where char is signed.
      pen[i + 1] = pen[i] + r.size->widths[BYTE(text[i])];
    }
  }
  if (dc.bkMode == OPAQUE) {
    // Negative advances can leave the last pen position left of the first, hence the min and max.
    // The whole background is painted before any glyph, so it cannot erase a neighbour's overhang.
    Box cell{std::min(pen[0], pen[count]), top, std::max(pen[0], pen[count]), top + r.size->metrics.tmHeight};
    FillDevice(dc, Intersect(cell, clip), dc.surface->ValueOf(RgbOf(dc.backColour)));
  }
  uint32_t ink = dc.surface->ValueOf(RgbOf(dc.textColour));
  for (UINT i = 0; i < count; ++i) {
    pf::GlyphImage g;
    // A character that cannot be rendered is skipped without moving the others, since the pen
    // positions are already fixed.
    if (!pf::Render(*r.face, ppem, BYTE(text[i]), g)) continue;
    // The glyph's top counts upward from the baseline while device rows count downward, hence the
    // subtraction.
    int32_t gx = pen[i] + g.left, gy = baseline - g.top;
    Box box = Intersect({gx, gy, gx + g.width, gy + g.rows}, clip);
    for (int32_t py = box.top; py < box.bottom; ++py) {
      const uint8_t* row = g.bits + size_t(py - gy) * size_t(g.pitch);
      for (int32_t px = box.left; px < box.right; ++px) {
        int32_t c = px - gx;
        // Glyph rows hold one bit a pixel, leftmost pixel in the high bit: column 10 is tested in
        // byte 1 with mask 0x20.
        if (row[c >> 3] & (0x80 >> (c & 7))) dc.surface->Set(px, py, ink);
      }
    }
  }
  return TRUE;
}

LOGFONT EnumLogFont(const pf::Face& face, const TEXTMETRIC& tm) {
  LOGFONT lf{};
  lf.lfHeight = tm.tmHeight;
  lf.lfWidth = tm.tmAveCharWidth;
  lf.lfWeight = face.weight;
  lf.lfItalic = face.italic ? 1 : 0;
  lf.lfCharSet = face.charset;
  lf.lfOutPrecision = OUT_STROKE_PRECIS;
  lf.lfClipPrecision = CLIP_STROKE_PRECIS;
  lf.lfQuality = DRAFT_QUALITY;
  lf.lfPitchAndFamily = face.fixedPitch ? FIXED_PITCH : VARIABLE_PITCH;
  // The record starts zeroed and at most 31 bytes are copied, so a longer name is cut but stays
  // terminated.
  std::memcpy(lf.lfFaceName, face.family.data(), std::min<size_t>(face.family.size(), 31));
  return lf;
}

// Offers one face to an enumeration callback; false when it has no metrics at 16 pixels.
bool Offer(pf::Face& face, bool truetype, FONTENUMPROC proc, LPARAM data, int16_t& answer) {
  std::shared_ptr<const pf::Size> size = pf::SizeOf(face, 16);
  if (!size) return false;
  TEXTMETRIC tm = size->metrics;
  LOGFONT lf = EnumLogFont(face, tm);
  answer = proc(&lf, &tm, truetype ? TRUETYPE_FONTTYPE : DEVICE_FONTTYPE, data);
  return true;
}

// Ignores case for ASCII letters only; other bytes must match exactly.
bool SameFamily(const std::string& a, const char* b) {
  size_t n = std::strlen(b);
  if (a.size() != n) return false;
  for (size_t i = 0; i < n; ++i) {
    char x = a[i], y = b[i];
    if (x >= 'A' && x <= 'Z') x = char(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = char(y - 'A' + 'a');
    if (x != y) return false;
  }
  return true;
}

}  // namespace

HFONT StockFont() { return g_stockFont; }

HGDIOBJ SelectFont(DC& dc, HFONT h) {
  Font* font = FontOf(h);
  if (!font) return 0;
  // Reports the stock font for a DC that has none selected, so the caller has a handle to select
  // back.
  HFONT previous = dc.font ? dc.font : g_stockFont;
  // Looks up dc.font rather than previous, because a stock font used merely by default was never
  // counted.
  if (Font* old = FontOf(dc.font)) --old->selected;
  ++font->selected;
  dc.font = h;
  return previous;
}

void ReleaseFont(DC& dc) {
  if (Font* font = FontOf(dc.font)) --font->selected;
  // Clearing the handle keeps a second release from lowering the count again.
  dc.font = 0;
}

BOOL DeleteFont(HFONT h) { return DeleteCounted(HandleKind::Font, h, FontOf(h)); }

// Returns the LOGFONT as it was requested, not a description of the matched face. A null buffer
// asks for the size, and a short buffer receives only the leading bytes.
int16_t GetFontObject(HFONT h, int16_t size, void* buffer) {
  Font* font = FontOf(h);
  if (!font) return 0;
  if (!buffer) return int16_t(sizeof(LOGFONT));
  if (size <= 0) return 0;
  size_t bytes = std::min(size_t(size), sizeof(LOGFONT));
  std::memcpy(buffer, &font->request, bytes);
  return int16_t(bytes);
}

}  // namespace platform::gdi

using namespace platform::gdi;
namespace pf = platform::fonts;

int16_t EnumFontFamilies(HDC dc, const char* family, FONTENUMPROC proc, LPARAM data) {
  // The DC is optional and only checked for validity; the metrics offered are for 16 pixels, not
  // for its mapping mode.
  if (!proc || (dc && !DcOf(dc))) return 0;
  try {
    const pf::Set& set = pf::Current();
    std::vector<std::pair<std::shared_ptr<pf::Face>, bool>> offers;  // taken first: proc may change the set
    for (const pf::Family& f : set.families) {
      // Without a family name each family offers one representative face; with one, every face of
      // the matching family is offered.
      if (!family) {
        offers.emplace_back(f.Representative(), f.truetype);
      } else if (SameFamily(f.name, family)) {
        for (const auto& face : f.faces) offers.emplace_back(face, f.truetype);
      }
    }
    // This is the result when nothing is offered. Otherwise the callback's last answer is
    // returned, and an answer of 0 ends the enumeration.
    int16_t answer = 1;
    for (auto& [face, truetype] : offers) {
      if (!Offer(*face, truetype, proc, data, answer)) continue;
      if (answer == 0) break;
    }
    return answer;
  } catch (...) {
    return 0;
  }
}

HFONT CreateFontIndirect(const LOGFONT* request) {
  if (!request || request->lfHeight == 0 || request->lfHeight > pf::kMostPixels ||
      request->lfHeight < -pf::kMostPixels)
    return 0;
  // The name must end within its field, or reading it as a string would run past the record.
  if (!std::memchr(request->lfFaceName, 0, sizeof request->lfFaceName)) return 0;
  try {
    std::shared_ptr<pf::Face> face =
        pf::Match(request->lfFaceName, request->lfWeight, request->lfItalic != 0);
    // Building a size now makes an unusable face fail at creation. The height is taken as pixels
    // here; Realise applies the DC's mapping later.
    if (!face || !pf::SizeOf(*face, pf::PixelsFor(*face, request->lfHeight))) return 0;
    auto* font = new Font;
    font->request = *request;
    font->face = std::move(face);
    HFONT h = platform::HandleCreate(platform::HandleKind::Font, font);
    if (!h) delete font;
    return h;
  } catch (...) {
    return 0;
  }
}

BOOL GetTextMetrics(HDC dc, TEXTMETRIC* metrics) {
  DC* d = DcOf(dc);
  Realised r;
  if (!d || !metrics) return FALSE;
  try {
    if (!Realise(*d, r)) return FALSE;
    *metrics = LogicalMetrics(*d, r);
    return TRUE;
  } catch (...) {
    return FALSE;
  }
}

BOOL GetCharWidth(HDC dc, UINT first, UINT last, int16_t* widths) {
  DC* d = DcOf(dc);
  // The limit of 255 keeps the index inside the width table. The caller's array needs last - first
  // + 1 elements: 65 to 90 fills 26.
  if (!d || !widths || first > last || last > 255) return FALSE;
  try {
    Realised r;
    if (!Realise(*d, r)) return FALSE;
    for (UINT c = first; c <= last; ++c) widths[c - first] = int16_t(LogicalLengthX(*d, r.size->widths[c]));
    return TRUE;
  } catch (...) {
    return FALSE;
  }
}

DWORD GetTextExtent(HDC dc, const char* text, int16_t count) {
  DC* d = DcOf(dc);
  if (!d || count < 0 || (!text && count > 0)) return 0;
  try {
    Realised r;
    if (!Realise(*d, r)) return 0;
    int32_t width = 0;
    // Device widths are summed before one conversion, so the result can differ from adding up
    // GetCharWidth's separately converted values.
    for (int16_t i = 0; i < count; ++i) width += r.size->widths[BYTE(text[i])];
    // Each extent must fit a 16-bit half of the result, so 70000 is reported as 65535.
    int32_t w = std::min<int32_t>(LogicalLengthX(*d, width), 0xFFFF);
    int32_t h = std::min<int32_t>(LogicalLengthY(*d, r.size->metrics.tmHeight), 0xFFFF);
    return MAKELONG(WORD(w), WORD(h));
  } catch (...) {
    return 0;
  }
}

BOOL TextOut(HDC dc, int16_t x, int16_t y, const char* text, int16_t count) {
  DC* d = DcOf(dc);
  // A negative count is refused before the cast to UINT, which would turn -1 into a huge length.
  if (!d || count < 0) return FALSE;
  try {
    return DrawText(*d, x, y, 0, nullptr, text, UINT(count), nullptr);
  } catch (...) {
    return FALSE;
  }
}

BOOL ExtTextOut(HDC dc, int16_t x, int16_t y, UINT options, const RECT* rect, const char* text, UINT count,
                const int16_t* advances) {
  DC* d = DcOf(dc);
  if (!d || count > 0x7FFF) return FALSE;
  try {
    return DrawText(*d, x, y, options, rect, text, count, advances);
  } catch (...) {
    return FALSE;
  }
}

COLORREF SetTextColor(HDC dc, COLORREF colour) {
  DC* d = DcOf(dc);
  if (!d) return CLR_INVALID;
  COLORREF previous = d->textColour;
  // Dropping the top byte means a stored colour can never be mistaken for CLR_INVALID when it is
  // returned later.
  d->textColour = colour & 0xFFFFFF;
  return previous;
}

COLORREF SetBkColor(HDC dc, COLORREF colour) {
  DC* d = DcOf(dc);
  if (!d) return CLR_INVALID;
  COLORREF previous = d->backColour;
  d->backColour = colour & 0xFFFFFF;
  return previous;
}

int16_t SetBkMode(HDC dc, int16_t mode) {
  DC* d = DcOf(dc);
  // An unknown mode leaves the DC unchanged and returns 0, the same answer as for a bad DC.
  if (!d || (mode != TRANSPARENT && mode != OPAQUE)) return 0;
  int16_t previous = d->bkMode;
  d->bkMode = mode;
  return previous;
}

COLORREF GetTextColor(HDC dc) {
  DC* d = DcOf(dc);
  return d ? d->textColour : CLR_INVALID;
}
COLORREF GetBkColor(HDC dc) {
  DC* d = DcOf(dc);
  return d ? d->backColour : CLR_INVALID;
}
int16_t GetBkMode(HDC dc) {
  DC* d = DcOf(dc);
  return d ? d->bkMode : 0;
}

int16_t AddFontResource(const char* file) {
  try {
    return pf::AddFile(file);
  } catch (...) {
    return 0;
  }
}

BOOL RemoveFontResource(const char* file) {
  try {
    return pf::RemoveFile(file) ? TRUE : FALSE;
  } catch (...) {
    return FALSE;
  }
}

namespace platform::gdi {

// The face and pixels per em of the DC's font, for the glyph calls (glyph.cpp).
bool DcFace(const DC& dc, platform::fonts::Face*& face, int& ppem) {
  Realised r;
  if (!Realise(dc, r)) return false;
  // The face is still owned by the font, so the pointer is good only while that font keeps it;
  // ppem is a plain copy.
  face = r.face;
  ppem = r.size->ppem;
  return true;
}

}  // namespace platform::gdi
