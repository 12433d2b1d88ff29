// Parameter 62, the thumbnail of a medium: the first frame of its selected video stream copied as
// a packed DIB, or fitted into the host's largest thumbnail and painted, with COLORONCOLOR
// sampling, into an 8-bit DIB on the 216-colour cube (6 levels of red, green and blue). A 24-bit
// frame is first mapped onto the cube; an 8-bit one is painted with its own colours.
#include <cstring>

#include "media.h"
#include "platform/gdi.h"

namespace blpavi {
namespace {

constexpr int kCubeColours = 216;

// A zero biClrUsed stands for the full table at 8 bits or fewer, so an 8-bit header gives 256 and
// a 24-bit one 0. A non-zero count is taken at any depth, because such a table also lies between
// header and bits.
uint64_t ColoursOf(const BITMAPINFOHEADER& h) {
  if (h.biClrUsed) return h.biClrUsed;
  return h.biBitCount <= 8 ? uint64_t(1) << h.biBitCount : 0;
}

// A negative height marks a top-down image; it is widened before the sign change so that the
// lowest 32-bit value does not overflow.
uint64_t Rows(const BITMAPINFOHEADER& h) { return uint64_t(h.biHeight < 0 ? -int64_t(h.biHeight) : h.biHeight); }

// Rows are padded to whole 4-byte units: 5 pixels of 24 bits are 120 bits, which take 16 bytes.
uint64_t RowBytes(const BITMAPINFOHEADER& h) {
  return (uint64_t(uint32_t(h.biWidth)) * h.biBitCount + 31) / 32 * 4;
}

// Entry 36r + 6g + b holds levels r, g and b, so (1, 2, 3) is entry 51; level 3 becomes 128 and
// level 5 becomes 213. CubeImage computes its indices by the same formula, and the two must change
// together.
void CubeColours(RGBQUAD* table) {
  for (int r = 0; r < 6; ++r)
    for (int g = 0; g < 6; ++g)
      for (int b = 0; b < 6; ++b)
        table[36 * r + 6 * g + b] = RGBQUAD{BYTE(MULDIV16(int16_t(b), 256, 6)), BYTE(MULDIV16(int16_t(g), 256, 6)),
                                            BYTE(MULDIV16(int16_t(r), 256, 6)), 0};
}

// The 8-bit cube image of a 24-bit frame: header, the cube's colours and the indices.
void* CubeImage(const BITMAPINFOHEADER& frame, const uint8_t* bits) {
  // The copy keeps the width and the signed height, so the rows stay in the order of the source.
  BITMAPINFOHEADER h = frame;
  h.biSize = 40;
  h.biBitCount = 8;
  h.biCompression = BI_RGB;
  h.biClrUsed = h.biClrImportant = kCubeColours;
  uint64_t row = RowBytes(h), rows = Rows(h), sourceRow = RowBytes(frame);
  uint64_t bytes = 40 + 4 * kCubeColours + row * rows;
  h.biSizeImage = DWORD(row * rows);
  // The sum is made in 64 bits and tested before it is narrowed for the allocation. The caller
  // frees the block that is returned.
  if (bytes > 0x7FFFFFFF) return nullptr;
  auto* out = static_cast<uint8_t*>(ALLOCHUGE(DWORD(bytes), 0));
  if (!out) return nullptr;
  std::memcpy(out, &h, 40);
  CubeColours(reinterpret_cast<RGBQUAD*>(out + 40));
  uint8_t* indices = out + 40 + 4 * kCubeColours;
  for (uint64_t y = 0; y < rows; ++y) {
    const uint8_t* s = bits + y * sourceRow;
    uint8_t* d = indices + y * row;
    // Source bytes run blue, green, red. 6 * v >> 8 brings 0..255 to 0..5: 128 gives 768 >> 8 = 3,
    // and 255 gives 5.
    for (int32_t x = 0; x < h.biWidth; ++x, s += 3)
      d[x] = uint8_t(36 * ((6 * s[2]) >> 8) + 6 * ((6 * s[1]) >> 8) + ((6 * s[0]) >> 8));
    std::memset(d + h.biWidth, 0, size_t(row - uint64_t(h.biWidth)));
  }
  return out;
}

}  // namespace

// Index 0 asks for the whole frame, any other index for the fitted one. A call without a buffer
// stores the size in b->bytes and answers PARM_SIZE; a call with one needs at least that size.
int16_t ThumbnailParameter(tagAVIMEDIUM* m, tagHOSTRECORD* host, tagPARMBLOCK* b) {
  CAVISTREAM* video = SelectedOfType(m, streamtypeVIDEO);
  if (!video || !video->Stream()) return HOSTERR_NOITEM;
  LONG first = AVIStreamStart(video->Stream());
  if (first < 0) first = 0;
  void* format = nullptr;
  int32_t formatSize = 0;
  if (int16_t code = video->ReadFormat(first, &format, &formatSize)) return code;
  BITMAPINFOHEADER f;
  std::memcpy(&f, format, sizeof f);
  FREEBLOCK(format);
  // Frames come decoded to 8 bits (palette sources) or 24; other kinds have no thumbnail.
  WORD bits = f.biCompression == BI_RGB ? f.biBitCount : (f.biBitCount <= 8 ? 8 : 24);
  // A size query for such a stream succeeds with zero bytes; only a request with a buffer is
  // refused.
  if (bits != 8 && bits != 24) {
    if (!b->buffer) {
      b->bytes = 0;
      return PARM_SIZE;
    }
    return HOSTERR_NOITEM;
  }
  void* dib = nullptr;
  if (int16_t code = video->GetFrame(first, &dib)) return code;
  BITMAPINFOHEADER frame;
  std::memcpy(&frame, dib, sizeof frame);
  // Both sides are held to 0x7FFF because they are narrowed to int16_t further down.
  if ((frame.biBitCount != 8 && frame.biBitCount != 24) || frame.biWidth <= 0 || frame.biWidth > 0x7FFF ||
      Rows(frame) == 0 || Rows(frame) > 0x7FFF)
    return HOSTERR_NOITEM;
  const uint64_t colourBytes = 4 * ColoursOf(frame);
  const auto* bitsOf = static_cast<const uint8_t*>(dib) + frame.biSize + colourBytes;
  if (b->index == 0) {
    uint64_t needed = frame.biSize + colourBytes + RowBytes(frame) * Rows(frame);
    if (needed > 0x7FFFFFFF) return HOSTERR_MEMORY;
    if (!b->buffer) {
      b->bytes = DWORD(needed);
      return PARM_SIZE;
    }
    if (b->bytes < needed) return HOSTERR_MEMORY;
    std::memcpy(b->buffer, dib, size_t(needed));
    return PARM_COPIED;
  }
  // Fitted into the largest thumbnail, keeping the proportions.
  int16_t width = int16_t(frame.biWidth), height = int16_t(Rows(frame));
  int16_t maxWidth = host ? host->maxThumbWidth : 0, maxHeight = host ? host->maxThumbHeight : 0;
  // Frames are only ever shrunk; without a host or a positive limit the frame's own size stands.
  if (maxWidth > 0 && maxHeight > 0 && (width > maxWidth || height > maxHeight)) {
    // Cross-multiplied, this asks whether the height is the tighter limit. For 320x240 into
    // 100x100, 32000 is not below 24000, so the width becomes 100 and the height 240 * 100 / 320 =
    // 75.
    if (int64_t(maxHeight) * width < int64_t(maxWidth) * height) {
      width = MULDIV16(width, maxHeight, height);
      height = maxHeight;
    } else {
      height = MULDIV16(height, maxWidth, width);
      width = maxWidth;
    }
    // A very flat or narrow frame can scale to nothing: 3000x10 into 100x100 gives a height of 0,
    // raised here to 1.
    if (width < 1) width = 1;
    if (height < 1) height = 1;
  }
  const uint64_t row = (uint64_t(width) + 3) / 4 * 4;
  const uint64_t needed = 40 + 4 * kCubeColours + row * uint64_t(height);
  if (!b->buffer) {
    b->bytes = DWORD(needed);
    return PARM_SIZE;
  }
  if (b->bytes < needed) return HOSTERR_MEMORY;
  auto* out = static_cast<uint8_t*>(b->buffer);
  BITMAPINFOHEADER h{};
  h.biSize = 40;
  h.biWidth = width;
  // The height is positive, so the thumbnail is bottom-up even when the frame was top-down.
  h.biHeight = height;
  h.biPlanes = 1;
  h.biBitCount = 8;
  h.biCompression = BI_RGB;
  h.biSizeImage = DWORD(row * uint64_t(height));
  h.biClrUsed = h.biClrImportant = kCubeColours;
  std::memcpy(out, &h, sizeof h);
  CubeColours(reinterpret_cast<RGBQUAD*>(out + 40));
  std::memset(out + 40 + 4 * kCubeColours, 0, size_t(row * uint64_t(height)));
  void* cube = nullptr;
  const BITMAPINFO* source = static_cast<const BITMAPINFO*>(dib);
  const void* sourceBits = bitsOf;
  if (frame.biBitCount == 24) {
    if (!(cube = CubeImage(frame, bitsOf))) return HOSTERR_MEMORY;
    source = static_cast<const BITMAPINFO*>(cube);
    sourceBits = static_cast<const uint8_t*>(cube) + 40 + 4 * kCubeColours;
  }
  // The device context is made over the output block itself, so its header and colours have to be
  // written before this call.
  HDC dc = CreateDC("dib", nullptr, nullptr, out);
  // This answer stands both when no device context is made and when the stretch returns 0.
  int16_t code = HOSTERR_MEMORY;
  if (dc) {
    SetStretchBltMode(dc, COLORONCOLOR);
    if (StretchDIBits(dc, 0, 0, width, height, 0, 0, int16_t(frame.biWidth), int16_t(Rows(frame)), sourceBits, source,
                      DIB_RGB_COLORS, SRCCOPY) != 0)
      code = PARM_COPIED;
    DeleteDC(dc);
  }
  FREEBLOCK(cube);
  return code;
}

}  // namespace blpavi
