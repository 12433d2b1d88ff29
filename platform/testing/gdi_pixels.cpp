// Reading the pixels of a bitmap or of the surface a DC draws into, as colours and as stored
// values, and saving them as an 8-bit RGB PNG (libpng) for people to look at.
#include <png.h>

#include <cstdio>
#include <new>

#include "../gdi/gdiobjects.h"
#include "platform/testing_gdi.h"

namespace {

using platform::gdi::Surface;
using platform::testing::Pixels;

// Copies a surface into a Pixels value, row by row from y = 0, and turns such values into PNG
// files. The bitmap and DC readers both go through PixelsOf, and the savers all go through Save,
// which packs the colours into RGB bytes before WritePNG opens the file. A missing surface or a
// failed allocation gives an empty Pixels, which Save then refuses because its width is 0.
Pixels PixelsOf(const Surface* s) {
  Pixels p;
  if (!s || !s->data) return p;
  p.width = s->width;
  p.height = s->height;
  p.bits = s->bits;
  size_t n = size_t(s->width) * size_t(s->height);
  try {
    p.rgb.resize(n);
    // Stored values are kept for palette depths alone; for deeper surfaces the indices stay empty.
    if (s->bits <= 8) p.indices.resize(n);
  } catch (const std::bad_alloc&) {
    return Pixels{};
  }
  for (int32_t y = 0; y < s->height; ++y) {
    for (int32_t x = 0; x < s->width; ++x) {
      uint32_t v = s->Get(x, y);
      size_t i = size_t(y) * size_t(s->width) + size_t(x);
      p.rgb[i] = s->ColourOf(v);
      if (s->bits <= 8) p.indices[i] = uint8_t(v);
    }
  }
  return p;
}

// libpng reports errors by a long jump; everything the jump may skip is made before it.
bool WritePNG(const Pixels& p, const std::string& path, std::vector<png_byte>& rows) {
  FILE* file = std::fopen(path.c_str(), "wb");
  if (!file) return false;
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png ? png_create_info_struct(png) : nullptr;
  // A libpng error in the calls below jumps back here with a non-zero value, so this one branch
  // cleans up for creation failures and write failures alike, and removes the partial file.
  if (!png || !info || setjmp(png_jmpbuf(png))) {
    png_destroy_write_struct(&png, &info);
    std::fclose(file);
    std::remove(path.c_str());
    return false;
  }
  png_init_io(png, file);
  png_set_IHDR(png, info, png_uint_32(p.width), png_uint_32(p.height), 8, PNG_COLOR_TYPE_RGB,
               PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  png_write_info(png, info);
  size_t stride = size_t(p.width) * 3;
  for (int y = 0; y < p.height; ++y) png_write_row(png, rows.data() + size_t(y) * stride);
  png_write_end(png, info);
  png_destroy_write_struct(&png, &info);
  // Buffered bytes may reach the disk only at the close, so its result decides success.
  return std::fclose(file) == 0;
}

bool Save(const Pixels& p, const std::string& path) {
  if (p.width <= 0 || p.height <= 0) return false;
  std::vector<png_byte> rows;
  try {
    rows.resize(size_t(p.width) * size_t(p.height) * 3);
  } catch (const std::bad_alloc&) {
    return false;
  }
  // Colours are 0xRRGGBB: 0x123456 becomes the bytes 0x12, 0x34, 0x56.
  for (size_t i = 0; i < p.rgb.size(); ++i) {
    rows[3 * i] = png_byte(p.rgb[i] >> 16);
    rows[3 * i + 1] = png_byte(p.rgb[i] >> 8);
    rows[3 * i + 2] = png_byte(p.rgb[i]);
  }
  return WritePNG(p, path, rows);
}

}  // namespace

namespace platform::testing {

Pixels BitmapPixels(HBITMAP bitmap) {
  platform::gdi::Bitmap* b = platform::gdi::BitmapOf(bitmap);
  return PixelsOf(b ? &b->surface : nullptr);
}

Pixels DCPixels(HDC dc) {
  platform::gdi::DC* d = platform::gdi::DcOf(dc);
  return PixelsOf(d ? d->surface : nullptr);
}

bool SaveBitmapPNG(HBITMAP bitmap, const std::string& path) { return Save(BitmapPixels(bitmap), path); }
bool SaveDCPNG(HDC dc, const std::string& path) { return Save(DCPixels(dc), path); }
bool SavePixelsPNG(const Pixels& pixels, const std::string& path) {
  // Save sizes its buffer from width and height but fills it by the number of colours, so the two
  // must agree or the loop would write past the end.
  if (pixels.rgb.size() != size_t(pixels.width) * size_t(pixels.height)) return false;
  return Save(pixels, path);
}

}  // namespace platform::testing
