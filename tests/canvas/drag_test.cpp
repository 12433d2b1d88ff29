// The drag picture: random drags of a masked picture and of a mask's outline against the model
// "the window is the background with the dragged thing at its place", the background back after
// ERASE, a recording painter showing that only the uncovered bands of the last position are
// restored, trimming to the alpha (also where the four-column widening passes the picture's
// edge), the focus rectangle with no background, and faults injected into RENDER.
#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "canvastest.h"
#include "platform/gdi.h"
#include "platform/testing.h"
#include "platform/testing_gdi.h"

namespace {

using canvastest::CanvasTest;
using canvastest::Make;

// Drives a drag object the way a view would and compares what reaches the window with a per-pixel
// model. CHANGEBACKGROUND and CHANGEFOREGROUND set the scene, then each step calls RENDER for the
// new place and PAINT to show it, and ERASE ends the drag. The pictures are filled from small
// functions of the position, and the same functions give the expected pixels, so no reference
// images are needed. The view painter either paints into a memory DC or, given no DC, only records
// its calls, which is how the geometry tests see which regions were restored. Drag objects live in
// an inner scope so that their references are gone before the painter's count is read and the
// pictures are released.
class Drag : public CanvasTest {};

// One PAINTREGION call: the target rectangle, with right and bottom exclusive, and the source
// origin. The picture pointer holds no reference and serves for comparison while the test keeps
// the picture alive.
struct Region {
  ICANVAS* picture;
  RECT r;
  int16_t sx, sy;
};

// A view painter that paints each region with the picture's PAINT (when it has a DC) and keeps
// a record of the calls.
struct ViewPainter : IFRAMEVIEWPAINT {
  HRESULT QUERYINTERFACE(REFIID, void** out) override {
    *out = nullptr;
    return E_NOINTERFACE;
  }
  uint32_t ADDREF() override { return ++references; }
  // Counts without deleting at zero, because the painter lives on the test's stack; the tests read
  // the count once the drag object is gone.
  uint32_t RELEASE() override { return --references; }
  HRESULT PAINTREGION(HDC dc, ICANVAS* picture, int16_t x, int16_t y, uint16_t w, uint16_t h, int16_t sx,
                      int16_t sy) override {
    calls.push_back({picture, RECT{x, y, int16_t(x + w), int16_t(y + h)}, sx, sy});
    // Source and target sizes are equal, so nothing is scaled. Without a DC the call is recorded
    // and succeeds.
    return dc ? picture->PAINT(dc, x, y, w, h, sx, sy, w, h, 0) : S_OK;
  }
  // View and window coordinates are the same here, so recorded rectangles can be compared with
  // extents directly.
  POINT* MAPPOINT(POINT* out, POINT in) override {
    *out = in;
    return out;
  }
  uint32_t references = 0;
  std::vector<Region> calls;
};

// A memory DC over a 32-bit bitmap.
struct Window {
  HDC dc;
  HBITMAP bitmap;
  HGDIOBJ previous;
  Window(int w, int h) {
    dc = CreateCompatibleDC(0);
    bitmap = CreateBitmap(int16_t(w), int16_t(h), 1, 32, nullptr);
    previous = SelectObject(dc, bitmap);
  }
  ~Window() {
    // The bitmap must leave the DC before it is deleted, since GDI does not delete a bitmap that
    // is still selected.
    SelectObject(dc, previous);
    DeleteObject(bitmap);
    DeleteDC(dc);
  }
  // One number a pixel, row after row from the top, red in bits 16 to 23, as BackgroundColour
  // builds them.
  std::vector<uint32_t> Pixels() const { return platform::testing::DCPixels(dc).rgb; }
};

// Red differs between any two columns less than 256 apart and green between any two such rows, so
// a region restored one pixel off is noticed. Pixel (10, 4) is red 70, green 20, blue 14.
uint32_t BackgroundColour(int x, int y) { return uint32_t((x * 7) & 255) << 16 | uint32_t((y * 5) & 255) << 8 | uint32_t((x ^ y) & 255); }

// An RGBDIBMODEL background whose colours vary with the position.
ICANVAS* Background(uint16_t w, uint16_t h) {
  ICANVAS* picture = Make(CLSID_RGBDIBMODEL, w, h);
  IPICBUF* buffer = canvastest::Buffer(picture, CLSID_RGBDIBMODEL);
  std::vector<uint8_t> row(size_t(w) * 3);
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      uint32_t c = BackgroundColour(x, y);
      // This model takes blue first, the lowest byte of the colour.
      row[size_t(x) * 3] = uint8_t(c), row[size_t(x) * 3 + 1] = uint8_t(c >> 8), row[size_t(x) * 3 + 2] = uint8_t(c >> 16);
    }
    buffer->PUTPIXELS(row.data(), 0, int16_t(y), w);
  }
  buffer->RELEASE();
  return picture;
}

// Whether pixel (i, j) of the dragged shapes is opaque: an irregular blob that touches the right
// edge at a column that is not a multiple of 4.
bool InBlob(int i, int j, int w, int h) { return (i * 3 + j * 5) % 7 != 0 && i >= 2 && j >= 1 && j < h - 1 && i < w; }
// Red is fixed at 128 while green follows the column and blue the row: (2, 1) gives 0x80120D.
uint32_t ForegroundColour(int i, int j) { return 0x800000u | uint32_t(i * 9 & 255) << 8 | uint32_t(j * 13 & 255); }

// An RGBAPACKEDMODEL foreground, premultiplied: the blob opaque, the rest clear.
ICANVAS* Foreground(uint16_t w, uint16_t h) {
  ICANVAS* picture = Make(CLSID_RGBAPACKEDMODEL, w, h);
  IPICBUF* buffer = canvastest::Buffer(picture, CLSID_RGBAPACKEDMODEL);
  for (int j = 0; j < h; ++j)
    for (int i = 0; i < w; ++i) {
      uint32_t c = ForegroundColour(i, j);
      bool on = InBlob(i, j, w, h);
      // Red comes first here, unlike in Background. Clear pixels are zero in all four bytes, as
      // premultiplied colour requires, and opaque ones keep their colour unchanged.
      uint8_t p[4] = {uint8_t(on ? c >> 16 : 0), uint8_t(on ? c >> 8 : 0), uint8_t(on ? c : 0), uint8_t(on ? 255 : 0)};
      buffer->PUTPIXEL(p, int16_t(i), int16_t(j));
    }
  buffer->RELEASE();
  return picture;
}

// An ALPHA8MODEL mask: a band of rows and columns on, starting at a column that is not a
// multiple of 4.
bool InMask(int i, int j) { return i >= 5 && i < 17 && j >= 2 && j < 11 && !(i == 9 && j == 6); }
// The single hole at (9, 6) gives the mask an inner outline besides the one around its box of
// columns 5 to 16 and rows 2 to 10.
ICANVAS* Mask(uint16_t w, uint16_t h) {
  ICANVAS* picture = Make(CLSID_ALPHA8MODEL, w, h);
  IPICBUF* buffer = canvastest::Buffer(picture, CLSID_ALPHA8MODEL);
  for (int j = 0; j < h; ++j)
    for (int i = 0; i < w; ++i) {
      uint8_t v = InMask(i, j) ? 255 : 0;
      buffer->PUTPIXEL(&v, int16_t(i), int16_t(j));
    }
  buffer->RELEASE();
  return picture;
}

// Holds three references to one drag object: the one it was made with and one for each interface.
struct DragObjects {
  IUnknown* inner = nullptr;
  IDRAGPICTURE* picture = nullptr;
  IDRAGRENDER* render = nullptr;
  DragObjects() {
    EXPECT_EQ(MAKEDRAGPICTURE(nullptr, &inner), S_OK);
    EXPECT_EQ(inner->QUERYINTERFACE(IID_IDRAGPICTURE, reinterpret_cast<void**>(&picture)), S_OK);
    EXPECT_EQ(inner->QUERYINTERFACE(IID_IDRAGRENDER, reinterpret_cast<void**>(&render)), S_OK);
  }
  ~DragObjects() {
    picture->RELEASE();
    render->RELEASE();
    // The last reference must bring the count to 0; a test that leaves an interface unreleased
    // fails here.
    EXPECT_EQ(inner->RELEASE(), 0u);
  }
};

// Gives the window the state a view has before a drag. PAINT touches only the dragged extent and
// the bands it uncovers, so the rest has to be right beforehand.
void PaintWhole(Window& window, ICANVAS* background) {
  background->PAINT(window.dc, 0, 0, background->WIDTH(), background->HEIGHT(), 0, 0, background->WIDTH(),
                    background->HEIGHT(), 0);
}

// The width 23 is not a multiple of 4, so widening to four columns meets the picture's right edge.
constexpr int kW = 64, kH = 48, kFw = 23, kFh = 14;

TEST_F(Drag, RandomDragsShowTheBackgroundWithTheThingAtItsPlace) {
  // Four kinds of drag: the masked picture, the picture by its own alpha, the mask's outline, and
  // the picture under a mask at an offset of (3, 2).
  for (int kind = 0; kind < 4; ++kind) {
    SCOPED_TRACE(kind == 0 ? "masked picture" : kind == 1 ? "picture" : kind == 2 ? "outline" : "mask at an offset");
    const int mx = kind == 3 ? 3 : 0, my = kind == 3 ? 2 : 0;
    ICANVAS* bg = Background(kW, kH);
    ICANVAS* fg = Foreground(kFw, kFh);
    ICANVAS* mask = Mask(kFw, kFh);
    // Declared outside the inner scope so that it outlives the drag object and its count can be
    // checked afterwards.
    ViewPainter painter;
    {
      DragObjects drag;
      Window window(kW, kH);
      PaintWhole(window, bg);
      ASSERT_EQ(drag.render->CHANGEBACKGROUND(&painter, bg, nullptr), S_OK);
      ASSERT_EQ(drag.picture->CHANGEFOREGROUND(kind == 2 ? nullptr : fg, 0, 0, kFw, kFh, DRAGALPHA_TRIM,
                                               kind == 1 ? nullptr : mask, int16_t(mx), int16_t(my)),
                S_OK);
      // A fixed seed for each kind makes a failing step repeatable.
      std::mt19937 random(uint32_t(kind + 5));
      for (int step = 0; step < 25; ++step) {
        // X runs from -15 to 71 and Y from -10 to 51, so the thing is cut by each edge of the view
        // and at times lies wholly past the right or the bottom one.
        int X = int(random() % (kW + kFw)) - kFw / 2 - 4, Y = int(random() % (kH + kFh)) - kFh / 2 - 3;
        SCOPED_TRACE(::testing::Message() << "step " << step << " at " << X << "," << Y);
        ASSERT_EQ(drag.render->RENDER(0, 0, kFw, kFh, int16_t(X), int16_t(Y), 0, 0), S_OK);
        ASSERT_EQ(drag.render->PAINT(window.dc), S_OK);
        std::vector<uint32_t> pixels = window.Pixels();
        int wrong = 0;
        for (int py = 0; py < kH; ++py)
          for (int px = 0; px < kW; ++px) {
            // Window position turned into a position within the dragged thing; it may be negative
            // or past its size, which the tests below have to allow for.
            int i = px - X, j = py - Y;
            uint32_t want = BackgroundColour(px, py);
            if (kind == 2) {
              // The outline: set, with a neighbour clear or outside the mask.
              bool edge = false;
              if (InMask(i, j))
                for (int dy = -1; dy <= 1; ++dy)
                  for (int dx = -1; dx <= 1; ++dx) {
                    // Diagonal neighbours count too, so all eight pixels around the hole at (9, 6)
                    // belong to the outline.
                    int a = i + dx, b = j + dy;
                    if (a < 0 || b < 0 || a >= kFw || b >= kFh || !InMask(a, b)) edge = true;
                  }
              // The outline inverts the background's colour bits, so it has no colour of its own.
              if (edge) want ^= 0xFFFFFFu;
            } else if (i >= 0 && j >= 0 && i < kFw && j < kFh && InBlob(i, j, kFw, kFh) &&
                       (kind == 1 || InMask(i - mx, j - my))) {
              // The mask's origin lies at (mx, my) of the picture: for the offset kind, picture
              // pixel (8, 4) is the first one the mask lets through, being mask pixel (5, 2).
              want = ForegroundColour(i, j);
            }
            // Each mismatch is counted but only the first three are reported, so a misplaced image
            // does not flood the log.
            if (pixels[size_t(py * kW + px)] != want && wrong++ < 3)
              ADD_FAILURE() << "pixel " << px << "," << py << " is " << std::hex << pixels[size_t(py * kW + px)]
                            << " not " << want;
          }
        ASSERT_EQ(wrong, 0);
      }
      drag.render->ERASE(window.dc);
      std::vector<uint32_t> pixels = window.Pixels();
      // No trace of any of the 25 places may be left, including bands restored along the way.
      for (int py = 0; py < kH; ++py)
        for (int px = 0; px < kW; ++px) ASSERT_EQ(pixels[size_t(py * kW + px)], BackgroundColour(px, py));
      RECT previous{1, 1, 1, 1};
      drag.render->GETPREVEXTENT(&previous);
      EXPECT_TRUE(previous.left >= previous.right || previous.top >= previous.bottom);
    }
    EXPECT_EQ(painter.references, 0u) << "the drag releases its painter";
    bg->RELEASE();
    fg->RELEASE();
    mask->RELEASE();
  }
}

// An RGBAPACKEDMODEL overlay over the whole view: opaque in a band of columns, clear elsewhere.
bool Covered(int x, int y) { return x >= 30 && x < 40 && y >= 0; }
ICANVAS* Overlay(uint16_t w, uint16_t h) {
  ICANVAS* picture = Make(CLSID_RGBAPACKEDMODEL, w, h);
  IPICBUF* buffer = canvastest::Buffer(picture, CLSID_RGBAPACKEDMODEL);
  for (int j = 0; j < h; ++j)
    for (int i = 0; i < w; ++i) {
      uint8_t v = Covered(i, j) ? 255 : 0;
      // White with alpha 255, or zero throughout.
      uint8_t p[4] = {v, v, v, v};
      buffer->PUTPIXEL(p, int16_t(i), int16_t(j));
    }
  buffer->RELEASE();
  return picture;
}

TEST_F(Drag, AnOverlayHidesTheDraggedThing) {
  // The masked picture, the picture alone, the outline of the mask's visible part, and the
  // picture under a mask lying at an offset of (3, 2) from it.
  for (int kind = 0; kind < 4; ++kind) {
    SCOPED_TRACE(kind == 0 ? "masked picture" : kind == 1 ? "picture" : kind == 2 ? "outline" : "mask at an offset");
    const int mx = kind == 3 ? 3 : 0, my = kind == 3 ? 2 : 0;
    ICANVAS* bg = Background(kW, kH);
    ICANVAS* fg = Foreground(kFw, kFh);
    ICANVAS* mask = Mask(kFw, kFh);
    ICANVAS* overlay = Overlay(kW, kH);
    ViewPainter painter;
    {
      DragObjects drag;
      Window window(kW, kH);
      PaintWhole(window, bg);
      ASSERT_EQ(drag.render->CHANGEBACKGROUND(&painter, bg, overlay), S_OK);
      ASSERT_EQ(drag.picture->CHANGEFOREGROUND(kind == 2 ? nullptr : fg, 0, 0, kFw, kFh, DRAGALPHA_TRIM,
                                               kind == 1 ? nullptr : mask, int16_t(mx), int16_t(my)),
                S_OK);
      // In turn: clear of the overlay's columns 30 to 39; the mask running in under their left
      // side; the mask starting at column 30 and coming out on the right; cut by the top and right
      // edges of the view; cut by the left and bottom ones.
      const int places[][2] = {{2, 3}, {20, 10}, {25, 30}, {50, -4}, {-6, 40}};
      for (const auto& at : places) {
        int X = at[0], Y = at[1];
        SCOPED_TRACE(::testing::Message() << "at " << X << "," << Y);
        ASSERT_EQ(drag.render->RENDER(0, 0, kFw, kFh, int16_t(X), int16_t(Y), 0, 0), S_OK);
        ASSERT_EQ(drag.render->PAINT(window.dc), S_OK);
        std::vector<uint32_t> pixels = window.Pixels();
        // The dragged rectangle: the mask's box widened to four columns, within the view.
        auto inRect = [&](int px, int py) {
          // The mask's columns 5 to 16 widen to 4 to 19, hence the bounds X + 4 and X + 20; its
          // rows 2 to 10 are not widened.
          return px >= X + 4 && px < X + 20 && py >= Y + 2 && py < Y + 11 && px >= 0 && py >= 0 && px < kW && py < kH;
        };
        // A pixel next to the overlay or at the edge of the view has an invisible neighbour, so
        // the outline also runs along those cuts. At (20, 10) the mask's pixels in column 29 are
        // on it, because column 30 is covered.
        auto visible = [&](int px, int py) { return inRect(px, py) && InMask(px - X, py - Y) && !Covered(px, py); };
        for (int py = 0; py < kH; ++py)
          for (int px = 0; px < kW; ++px) {
            int i = px - X, j = py - Y;
            uint32_t want = BackgroundColour(px, py);
            if (kind == 2) {
              bool edge = false;
              if (visible(px, py))
                for (int dy = -1; dy <= 1; ++dy)
                  for (int dx = -1; dx <= 1; ++dx)
                    if (!visible(px + dx, py + dy)) edge = true;
              if (edge) want ^= 0xFFFFFFu;
            } else if (i >= 0 && j >= 0 && i < kFw && j < kFh && InBlob(i, j, kFw, kFh) && !Covered(px, py) &&
                       (kind == 1 || InMask(i - mx, j - my))) {
              want = ForegroundColour(i, j);
            }
            ASSERT_EQ(pixels[size_t(py * kW + px)], want) << "pixel " << px << "," << py;
          }
      }
      // ERASE must bring back plain background here as well, with an overlay in place.
      drag.render->ERASE(window.dc);
      std::vector<uint32_t> pixels = window.Pixels();
      for (int py = 0; py < kH; ++py)
        for (int px = 0; px < kW; ++px) ASSERT_EQ(pixels[size_t(py * kW + px)], BackgroundColour(px, py));
      // Taking the overlay away brings the whole outline back.
      ASSERT_EQ(drag.render->CHANGEBACKGROUND(&painter, bg, nullptr), S_OK);
    }
    bg->RELEASE();
    fg->RELEASE();
    mask->RELEASE();
    overlay->RELEASE();
  }
}

// The emptiness check comes first because two negative sides would multiply to a positive area:
// left 5, right 3, top 6, bottom 4 would give 4.
int64_t Area(const RECT& r) {
  return r.left >= r.right || r.top >= r.bottom ? 0 : int64_t(r.right - r.left) * (r.bottom - r.top);
}
// Rectangles that do not meet give one with its sides crossed, which Area counts as 0.
RECT Meet(const RECT& a, const RECT& b) {
  return RECT{std::max(a.left, b.left), std::max(a.top, b.top), std::min(a.right, b.right), std::min(a.bottom, b.bottom)};
}

TEST_F(Drag, OnlyTheUncoveredBandsOfThePreviousExtentAreRestored) {
  ICANVAS* bg = Background(kW, kH);
  ICANVAS* fg = Foreground(kFw, kFh);
  ViewPainter painter;
  {
    DragObjects drag;
    ASSERT_EQ(drag.render->CHANGEBACKGROUND(&painter, bg, nullptr), S_OK);
    // An alpha use of 0 keeps the extent untrimmed, so the old and new rectangles stay easy to
    // reason about.
    ASSERT_EQ(drag.picture->CHANGEFOREGROUND(fg, 0, 0, kFw, kFh, 0, nullptr, 0, 0), S_OK);
    std::mt19937 random(3);
    int X = 20, Y = 20;
    // Empty at first, so the first PAINT is expected to restore nothing.
    RECT before{};
    for (int step = 0; step < 40; ++step) {
      // Each step moves by -5 to 5 on both axes, so the old and new places usually overlap and
      // leave narrow bands.
      X += int(random() % 11) - 5, Y += int(random() % 11) - 5;
      if (step % 10 == 9) X += 30;  // now and then a jump past the old place
      ASSERT_EQ(drag.render->RENDER(0, 0, kFw, kFh, int16_t(X), int16_t(Y), 0, 0), S_OK);
      RECT extent{};
      drag.render->EXTENT(&extent);
      // Keeps only the calls of this step's PAINT.
      painter.calls.clear();
      ASSERT_EQ(drag.render->PAINT(0), S_OK);
      ASSERT_FALSE(painter.calls.empty());
      // The dragged image has to come last, after the bands; the loop below takes all the calls
      // before it as bands.
      const Region& image = painter.calls.back();
      EXPECT_NE(image.picture, bg);
      EXPECT_EQ(std::vector<int16_t>({image.r.left, image.r.top, image.r.right, image.r.bottom}),
                std::vector<int16_t>({extent.left, extent.top, extent.right, extent.bottom}));
      int64_t restored = 0;
      for (size_t k = 0; k + 1 < painter.calls.size(); ++k) {
        const Region& band = painter.calls[k];
        EXPECT_EQ(band.picture, bg);
        // The background starts at the view's origin, so a band is read from the very place it is
        // painted to.
        EXPECT_EQ(band.sx, band.r.left);
        EXPECT_EQ(band.sy, band.r.top);
        EXPECT_EQ(Area(Meet(band.r, extent)), 0) << "a band under the new image";
        EXPECT_EQ(Area(Meet(band.r, before)), Area(band.r)) << "a band outside the old image";
        for (size_t l = 0; l < k; ++l) EXPECT_EQ(Area(Meet(band.r, painter.calls[l].r)), 0) << "bands overlap";
        restored += Area(band.r);
      }
      // The bands lie inside the old extent, outside the new one and apart from each other, so
      // equal areas prove that they cover the uncovered part exactly.
      EXPECT_EQ(restored, Area(before) - Area(Meet(before, extent))) << "step " << step;
      // The extent just painted is what the next step has to restore from.
      before = extent;
    }
  }
  bg->RELEASE();
  fg->RELEASE();
}

TEST_F(Drag, TrimmingFollowsTheAlphaAndWidensToFourColumns) {
  ICANVAS* bg = Background(400, 300);
  ViewPainter painter;
  struct Case {
    const char* why;
    int squareX, squareY, squareSide;  // the opaque square of a 30 x 20 picture, or side 0
    int16_t alphaUse;
    RECT extent;  // after RENDER(0, 0, 30, 20, 100, 100)
  };
  // Columns go outwards to multiples of 4 while rows stay. The square in columns 9 to 18 becomes 8
  // to 19, or 108 to 120 on the window. One ending at column 21 is widened to 23, and columns 27
  // to 29 start at 24 but stop at the picture's edge, 30.
  const Case cases[] = {
      {"a 10 x 10 square in the middle", 9, 5, 10, DRAGALPHA_TRIM, {108, 105, 120, 115}},
      {"the square at a multiple of 4 keeps its width", 12, 4, 10, DRAGALPHA_TRIM, {112, 104, 124, 114}},
      {"widening past the right edge", 27, 0, 3, DRAGALPHA_TRIM, {124, 100, 130, 103}},
      {"another alpha use only clips", 9, 5, 10, 0, {100, 100, 130, 120}},
      {"a fully clear picture leaves nothing", 0, 0, 0, DRAGALPHA_TRIM, {0, 0, 0, 0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    ICANVAS* fg = Make(CLSID_RGBAPACKEDMODEL, 30, 20);
    IPICBUF* buffer = canvastest::Buffer(fg, CLSID_RGBAPACKEDMODEL);
    const uint8_t opaque[4] = {200, 100, 50, 255};
    // The bounds 20 and 30 keep the writes inside the picture. With side 0 no pixel is written and
    // the picture stays as it was made.
    for (int j = c.squareY; j < c.squareY + c.squareSide && j < 20; ++j)
      for (int i = c.squareX; i < c.squareX + c.squareSide && i < 30; ++i) buffer->PUTPIXEL(opaque, int16_t(i), int16_t(j));
    buffer->RELEASE();
    {
      DragObjects drag;
      Window window(400, 300);
      ASSERT_EQ(drag.render->CHANGEBACKGROUND(&painter, bg, nullptr), S_OK);
      ASSERT_EQ(drag.picture->CHANGEFOREGROUND(fg, 0, 0, 30, 20, c.alphaUse, nullptr, 0, 0), S_OK);
      ASSERT_EQ(drag.render->RENDER(0, 0, 30, 20, 100, 100, 0, 0), S_OK);
      RECT e{};
      drag.render->EXTENT(&e);
      // Only emptiness matters here; where an empty extent lies is not checked, so the zeros in
      // the table are not compared.
      if (c.squareSide == 0) {
        EXPECT_TRUE(e.left >= e.right || e.top >= e.bottom);
      } else {
        EXPECT_EQ(std::vector<int16_t>({e.left, e.top, e.right, e.bottom}),
                  std::vector<int16_t>({c.extent.left, c.extent.top, c.extent.right, c.extent.bottom}));
      }
      ASSERT_EQ(drag.render->PAINT(window.dc), S_OK);
      // Wherever the square is not, the window shows the background (the widening reads zeros).
      std::vector<uint32_t> pixels = window.Pixels();
      // The background was not painted into this window first, so only pixels inside the extent
      // are known and compared.
      for (int py = e.top; py < e.bottom; ++py)
        for (int px = e.left; px < e.right; ++px) {
          int i = px - 100, j = py - 100;
          bool in = i >= c.squareX && i < c.squareX + c.squareSide && j >= c.squareY && j < c.squareY + c.squareSide;
          // The square's 200, 100, 50 is 0xC86432. The columns added by the widening must show the
          // background, not black.
          ASSERT_EQ(pixels[size_t(py * 400 + px)], in ? 0xC86432u : BackgroundColour(px, py)) << px << "," << py;
        }
    }
    fg->RELEASE();
  }
  bg->RELEASE();
}

TEST_F(Drag, AnOpaquePictureIsPaintedAsItIs) {
  ICANVAS* bg = Background(kW, kH);
  ICANVAS* fg = Background(kFw, kFh);  // no alpha
  ViewPainter painter;
  {
    DragObjects drag;
    ASSERT_EQ(drag.render->CHANGEBACKGROUND(&painter, bg, nullptr), S_OK);
    ASSERT_EQ(drag.picture->CHANGEFOREGROUND(fg, 0, 0, kFw, kFh, DRAGALPHA_TRIM, nullptr, 0, 0), S_OK);
    ASSERT_EQ(drag.render->RENDER(0, 0, kFw, kFh, 5, 6, 0, 0), S_OK);
    ASSERT_EQ(drag.render->PAINT(0), S_OK);
    ASSERT_EQ(painter.calls.size(), 1u);
    // Without alpha or mask there is nothing to compose, so the painter receives the caller's own
    // picture, read from its origin. It is the only call, as there is no earlier extent to
    // restore.
    EXPECT_EQ(painter.calls[0].picture, fg);
    EXPECT_EQ(painter.calls[0].sx, 0);
    EXPECT_EQ(painter.calls[0].sy, 0);
    EXPECT_EQ(painter.calls[0].r.left, 5);
    EXPECT_EQ(painter.calls[0].r.top, 6);
  }
  bg->RELEASE();
  fg->RELEASE();
}

TEST_F(Drag, WithoutBackgroundAFocusRectangleComesAndGoes) {
  ICANVAS* bg = Background(kW, kH);
  ICANVAS* fg = Foreground(kFw, kFh);
  ViewPainter painter;
  {
    DragObjects drag;
    Window window(kW, kH);
    PaintWhole(window, bg);
    // The expected pixels of each step are worked out from this snapshot, so a frame left over
    // from the step before would show up.
    const std::vector<uint32_t> start = window.Pixels();
    ASSERT_EQ(drag.render->CHANGEBACKGROUND(&painter, nullptr, nullptr), S_OK);
    ASSERT_EQ(drag.picture->CHANGEFOREGROUND(fg, 0, 0, kFw, kFh, DRAGALPHA_CLIP, nullptr, 0, 0), S_OK);
    // The first two places overlap, so the old frame has to be undone where the new one crosses
    // it; the third reaches past the left edge.
    const int places[][2] = {{3, 4}, {10, 9}, {-5, 30}};
    for (const auto& at : places) {
      ASSERT_EQ(drag.render->RENDER(0, 0, kFw, kFh, int16_t(at[0]), int16_t(at[1]), 0, 0), S_OK);
      ASSERT_EQ(drag.render->PAINT(window.dc), S_OK);
      // Exactly the dotted frame of the extent differs from the start: inverted, every other pixel.
      std::vector<uint32_t> pixels = window.Pixels();
      int l = at[0], t = at[1], r = at[0] + kFw, b = at[1] + kFh;
      for (int py = 0; py < kH; ++py)
        for (int px = 0; px < kW; ++px) {
          // Uses the unclipped rectangle: at X = -5 the left side is out of sight, and no line is
          // expected at column 0 in its stead.
          bool border = px >= l && px < r && py >= t && py < b && (px == l || px == r - 1 || py == t || py == b - 1);
          // The dots follow window coordinates, not the frame's corner: a border pixel is inverted
          // when px + py is even.
          bool dotted = border && ((px + py) & 1) == 0;
          uint32_t want = start[size_t(py * kW + px)] ^ (dotted ? 0xFFFFFFu : 0u);
          ASSERT_EQ(pixels[size_t(py * kW + px)], want) << px << "," << py;
        }
    }
    drag.render->ERASE(window.dc);
    EXPECT_EQ(window.Pixels(), start);
  }
  bg->RELEASE();
  fg->RELEASE();
}

TEST_F(Drag, AFailingRenderLeavesThePictureToBePaintedItself) {
  ICANVAS* bg = Background(kW, kH);
  ICANVAS* fg = Foreground(kFw, kFh);
  ICANVAS* mask = Mask(kFw, kFh);
  for (int allocator = 0; allocator < 2; ++allocator) {
    bool passed = false;
    int failures = 0;
    // Raises k until RENDER succeeds, so the failure moves on through its allocations one at a
    // time. The 300 only bounds the loop.
    for (int32_t k = 0; k < 300 && !passed; ++k) {
      SCOPED_TRACE(::testing::Message() << (allocator ? "imaging heap " : "picture library ") << k);
      ViewPainter painter;
      {
        // A new drag object for each k, so nothing allocated by an earlier attempt can shorten the
        // next one.
        DragObjects drag;
        ASSERT_EQ(drag.render->CHANGEBACKGROUND(&painter, bg, nullptr), S_OK);
        ASSERT_EQ(drag.picture->CHANGEFOREGROUND(fg, 0, 0, kFw, kFh, DRAGALPHA_TRIM, mask, 0, 0), S_OK);
        if (allocator)
          platform::testing::HeapFailAfter(k, 1000000);
        else
          canvas::testing::FailAfter(k);
        HRESULT result = drag.render->RENDER(0, 0, kFw, kFh, 7, 8, 0, 0);
        // Both fault sources are switched off before PAINT, which is expected to work even after
        // RENDER has failed.
        platform::testing::HeapResetFaults();
        canvas::testing::ResetFaults();
        passed = result == S_OK;
        if (!passed) {
          ++failures;
          EXPECT_EQ(result, E_OUTOFMEMORY);
        }
        ASSERT_EQ(drag.render->PAINT(0), S_OK);
        ASSERT_FALSE(painter.calls.empty());
        // After a failure the last call paints the foreground picture itself; after a success it
        // must be some other, composed picture.
        EXPECT_EQ(painter.calls.back().picture == fg, !passed) << "the picture itself after a failure";
      }
      // The painter's references are given back on the failing paths too.
      ASSERT_EQ(painter.references, 0u);
    }
    // Shows that the loop ended because RENDER succeeded and not because k ran out.
    EXPECT_TRUE(passed);
    EXPECT_GT(failures, 3) << "the faults reached RENDER";
  }
  bg->RELEASE();
  fg->RELEASE();
  mask->RELEASE();
}

TEST_F(Drag, InterfacesAndWorkPictures) {
  DragObjects drag;
  IUnknown* other = nullptr;
  EXPECT_EQ(drag.picture->QUERYINTERFACE(IID_ICANVAS, reinterpret_cast<void**>(&other)), E_NOINTERFACE);
  EXPECT_EQ(other, nullptr);
  IDRAGRENDER* render = nullptr;
  ASSERT_EQ(drag.picture->QUERYINTERFACE(IID_IDRAGRENDER, reinterpret_cast<void**>(&render)), S_OK);
  // Asking one interface for the other yields the same pointer the fixture got from the inner
  // object.
  EXPECT_EQ(render, drag.render);
  // Gives back the extra reference, without which the final count in ~DragObjects would not be 0.
  render->RELEASE();
  EXPECT_EQ(drag.picture->ALLOCATE(16, 8, 1), S_OK);
  EXPECT_EQ(drag.picture->ALLOCATEMORE(8, 8, 1), S_OK);
  EXPECT_EQ(drag.picture->ALLOCATE(16, 8, 0), S_OK);
  // Takes a position and a size, while GETPREVEXTENT returns edges: 3 + 5 = 8 and 4 + 6 = 10.
  drag.render->SETPREVEXTENT(3, 4, 5, 6);
  RECT r{};
  drag.render->GETPREVEXTENT(&r);
  EXPECT_EQ(std::vector<int16_t>({r.left, r.top, r.right, r.bottom}), std::vector<int16_t>({3, 4, 8, 10}));
  // A null result pointer is accepted; the check is simply that the call returns.
  drag.render->GETPREVEXTENT(nullptr);
  // Without a painter, PAINT and ERASE do nothing.
  EXPECT_EQ(drag.render->PAINT(0), S_OK);
  drag.render->ERASE(0);
}

}  // namespace
