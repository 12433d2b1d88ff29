// Bitmaps and their surfaces: the pixel store every DC draws into (1, 8, 24 or 32 bits, top-down
// rows padded to 16 bits), nearest-colour mapping into a surface's colour table, and the
// single-pixel calls.
#include <cstring>
#include <new>

#include "gdiobjects.h"

namespace platform::gdi {

// The order matters because InitSurface copies entry i to slot i and entry 10 + i to slot 246 + i
// of an 8-bit table. Entry 13, 0xFF0000, therefore lands in slot 249.
const std::array<Rgb, 20> kStaticColours = {
    0x000000, 0x800000, 0x008000, 0x808000, 0x000080, 0x800080, 0x008080, 0xC0C0C0, 0xC0DCC0, 0xA6CAF0,
    0xFFFBF0, 0xA0A0A4, 0x808080, 0xFF0000, 0x00FF00, 0xFFFF00, 0x0000FF, 0xFF00FF, 0x00FFFF, 0xFFFFFF,
};

namespace {

// A surface's pixel block is bounded so that no size product can overflow and a wild size
// fails cleanly instead of exhausting memory.
constexpr size_t kMaxSurfaceBytes = size_t(256) << 20;
// Incremented before it is handed out, so the first serial is 1 and a DC's initial realisedSerial
// of 0 matches no surface yet.
uint32_t g_nextSerial = 0;

}  // namespace

// Returns the raw pixel value, a table index up to 8 bits and 0x00RRGGBB above. Coordinates are
// not checked here, so callers clip first.
uint32_t Surface::Get(int32_t x, int32_t y) const {
  const uint8_t* row = Row(y);
  switch (bits) {
    case 1:
      // The leftmost pixel is the top bit of its byte: x = 10 reads byte 1, shifted right by 5.
      return (row[x >> 3] >> (7 - (x & 7))) & 1;
    case 8:
      return row[x];
    case 24: {
      const uint8_t* p = row + size_t(x) * 3;
      return p[0] | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16;
    }
    default: {
      const uint8_t* p = row + size_t(x) * 4;
      return p[0] | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16;
    }
  }
}

// Takes a value in the surface's own format, as ValueOf gives it. Bits beyond the depth are
// dropped, and the caller must have clipped the point.
void Surface::Set(int32_t x, int32_t y, uint32_t value) {
  uint8_t* row = Row(y);
  switch (bits) {
    case 1: {
      uint8_t bit = uint8_t(0x80 >> (x & 7));
      if (value & 1)
        row[x >> 3] |= bit;
      else
        row[x >> 3] &= uint8_t(~bit);
      break;
    }
    case 8:
      row[x] = uint8_t(value);
      break;
    case 24: {
      uint8_t* p = row + size_t(x) * 3;
      p[0] = uint8_t(value);
      p[1] = uint8_t(value >> 8);
      p[2] = uint8_t(value >> 16);
      break;
    }
    default: {
      uint8_t* p = row + size_t(x) * 4;
      p[0] = uint8_t(value);
      p[1] = uint8_t(value >> 8);
      p[2] = uint8_t(value >> 16);
      p[3] = 0;
      break;
    }
  }
}

// TableSize limits the search to entries in use, so a DIB with a short colour table never gets an
// index past its end.
uint32_t Surface::ValueOf(Rgb colour) const {
  if (bits > 8) return colour & 0xFFFFFF;
  return uint32_t(NearestIndex(table.data(), TableSize(), colour));
}

// Compares squared RGB distances, at most 3 x 255 x 255 = 195075. Ties keep the lowest index, and
// an empty table gives 0. Between black and white, 0x808080 is 49152 from black and 48387 from
// white, so it becomes white.
int NearestIndex(const Rgb* table, int count, Rgb colour) {
  int best = 0;
  int32_t bestDistance = INT32_MAX;
  int r = int(colour >> 16 & 0xFF), g = int(colour >> 8 & 0xFF), b = int(colour & 0xFF);
  for (int i = 0; i < count; ++i) {
    int dr = int(table[i] >> 16 & 0xFF) - r, dg = int(table[i] >> 8 & 0xFF) - g,
        db = int(table[i] & 0xFF) - b;
    int32_t distance = dr * dr + dg * dg + db * db;
    if (distance < bestDistance) {
      bestDistance = distance;
      best = i;
      if (distance == 0) break;
    }
  }
  return best;
}

uint32_t NewSurfaceSerial() { return ++g_nextSerial; }

// Every check and the allocation come before the first write to the surface, so a failed call
// leaves it as it was.
bool InitSurface(Surface& surface, int32_t width, int32_t height, int bits) {
  // The 0x7FFF limit lets AttachSurface store the size in the 16-bit fields of a clip RECT.
  if (width < 1 || height < 1 || width > 0x7FFF || height > 0x7FFF) return false;
  if (bits != 1 && bits != 8 && bits != 24 && bits != 32) return false;
  // Rounds a row up to whole 16-bit words: 17 pixels at 1 bit take 2 words, 4 bytes; 3 pixels at
  // 24 bits take 5 words, 10 bytes.
  size_t stride = (size_t(width) * size_t(bits) + 15) / 16 * 2;
  size_t bytes = stride * size_t(height);
  if (bytes > kMaxSurfaceBytes) return false;
  uint8_t* data = new (std::nothrow) uint8_t[bytes]();
  if (!data) return false;
  surface.data.reset(data);
  surface.width = width;
  surface.height = height;
  surface.bits = bits;
  surface.stride = stride;
  surface.top = data;
  surface.pitch = ptrdiff_t(stride);
  surface.colours = 0;
  surface.serial = ++g_nextSerial;
  surface.table.fill(0);
  if (bits == 1) {
    surface.table[1] = 0xFFFFFF;
  } else if (bits == 8) {
    // Slots 10 to 245 stay black from the fill above.
    for (int i = 0; i < 10; ++i) {
      surface.table[size_t(i)] = kStaticColours[size_t(i)];
      surface.table[size_t(246 + i)] = kStaticColours[size_t(10 + i)];
    }
  }
  return true;
}

}  // namespace platform::gdi

using namespace platform::gdi;

// The caller's bits must hold height rows in the surface's own layout, top-down and padded to 16
// bits, since the whole block is copied without a length to check against.
HBITMAP CreateBitmap(int16_t width, int16_t height, UINT planes, UINT bitsPerPixel, const void* bits) {
  if (planes != 1) return 0;
  auto* bitmap = new (std::nothrow) Bitmap;
  if (!bitmap) return 0;
  if (!InitSurface(bitmap->surface, width, height, bitsPerPixel)) {
    delete bitmap;
    return 0;
  }
  Surface& s = bitmap->surface;
  if (bits) {
    std::memcpy(s.data.get(), bits, s.stride * size_t(s.height));
    if (s.bits == 32) {
      // The fourth byte of a true-colour pixel is always 0, so raster operations and reads
      // see 24-bit values.
      for (int32_t y = 0; y < s.height; ++y)
        for (int32_t x = 0; x < s.width; ++x) s.Row(y)[size_t(x) * 4 + 3] = 0;
    }
  }
  HBITMAP h = platform::HandleCreate(platform::HandleKind::Bitmap, bitmap);
  // Without a handle nothing else could reach the bitmap, so it is freed here.
  if (!h) delete bitmap;
  return h;
}

// The depth is that of the surface the DC draws into now, so for a memory DC it follows the
// selected bitmap. The colour table is not copied; the new bitmap gets the default one.
HBITMAP CreateCompatibleBitmap(HDC dc, int16_t width, int16_t height) {
  DC* d = DcOf(dc);
  if (!d || !d->surface) return 0;
  return CreateBitmap(width, height, 1, UINT(d->surface->bits), nullptr);
}

namespace {

// The surface pixel of a logical point, or false when the point is outside the clip box.
bool DevicePoint(const DC& dc, int16_t x, int16_t y, int32_t& dx, int32_t& dy) {
  if (!dc.surface) return false;
  dx = int32_t(x) + dc.origin.x;
  dy = int32_t(y) + dc.origin.y;
  Box clip = ClipBox(dc);
  // The clip box lies within the surface, so a point that passes can go to Get and Set unchecked.
  return dx >= clip.left && dx < clip.right && dy >= clip.top && dy < clip.bottom;
}

}  // namespace

COLORREF GetPixel(HDC dc, int16_t x, int16_t y) {
  DC* d = DcOf(dc);
  int32_t dx, dy;
  if (!d || !DevicePoint(*d, x, y, dx, dy)) return CLR_INVALID;
  return ColorrefOf(d->surface->ColourOf(d->surface->Get(dx, dy)));
}

COLORREF SetPixel(HDC dc, int16_t x, int16_t y, COLORREF colour) {
  DC* d = DcOf(dc);
  int32_t dx, dy;
  if (!d || !DevicePoint(*d, x, y, dx, dy)) return CLR_INVALID;
  uint32_t value = d->surface->ValueOf(RgbOf(colour));
  d->surface->Set(dx, dy, value);
  // Reports the colour really stored, which on a surface with a colour table may differ from the
  // one asked for.
  return ColorrefOf(d->surface->ColourOf(value));
}
