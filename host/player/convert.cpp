// DIB and RLE conversion: 4-bit RLE samples rewritten as 8-bit RLE (runs kept as runs, literal
// pixels as literal groups, line ends, deltas and the end kept), every run clipped to the frame's
// row and rows; and uncompressed DIB rows brought to more bits per pixel (1, 4, 8 to 8 or 24
// through the colour tables, 16 or 24 to 24 or 32). Converted samples are kept per sample block
// until it moves or is freed, so COPYCONVERTEDRLE writes what CONVERTRLE4 measured.
#include <cstring>
#include <map>
#include <vector>

#include "player/blpplay.h"
#include "player_private.h"

namespace {

std::map<const void*, std::vector<uint8_t>>& converted() {
  static auto* cache = new std::map<const void*, std::vector<uint8_t>>;
  return *cache;
}

// Writes 8-bit RLE for the pixels of a row piece: equal neighbours as runs, the rest as literal
// groups of at least 3 (shorter ones as runs of 1).
class Rle8Writer {
 public:
  explicit Rle8Writer(std::vector<uint8_t>& out) : out_(out) {}
  void Pixel(uint8_t p) {
    pending_.push_back(p);
    if (pending_.size() == 255) Flush();
  }
  void Run(size_t n, uint8_t p) {
    Flush();
    while (n > 0) {
      size_t k = n > 255 ? 255 : n;
      out_.push_back(uint8_t(k));
      out_.push_back(p);
      n -= k;
    }
  }
  void Escape(uint8_t code) {
    Flush();
    out_.push_back(0);
    out_.push_back(code);
  }
  void Delta(uint8_t dx, uint8_t dy) {
    Escape(2);
    out_.push_back(dx);
    out_.push_back(dy);
  }
  void Flush() {
    if (pending_.size() >= 3) {
      out_.push_back(0);
      out_.push_back(uint8_t(pending_.size()));
      out_.insert(out_.end(), pending_.begin(), pending_.end());
      if (pending_.size() & 1) out_.push_back(0);
    } else {
      for (uint8_t p : pending_) {
        out_.push_back(1);
        out_.push_back(p);
      }
    }
    pending_.clear();
  }

 private:
  std::vector<uint8_t>& out_;
  std::vector<uint8_t> pending_;
};

// The 8-bit form of a 4-bit RLE stream of this many bytes. A width or height of 0 bounds nothing.
std::vector<uint8_t> rle4_to_rle8(const uint8_t* in, size_t size, int64_t width, int64_t height) {
  std::vector<uint8_t> out;
  Rle8Writer w(out);
  int64_t x = 0, y = 0;
  const bool bounded = width > 0 && height > 0;
  auto room = [&](int64_t n) -> int64_t {  // pixels of n that fit in the row
    if (!bounded) return n;
    if (y >= height) return 0;
    int64_t left = width - x;
    return n < left ? n : (left > 0 ? left : 0);
  };
  size_t i = 0;
  while (i + 1 < size) {
    uint8_t count = in[i], value = in[i + 1];
    i += 2;
    if (count > 0) {  // a run of two alternating colours
      int64_t n = room(count);
      uint8_t hi = uint8_t(value >> 4), lo = uint8_t(value & 15);
      if (hi == lo) {
        w.Run(size_t(n), hi);
      } else {
        for (int64_t k = 0; k < n; ++k) w.Pixel((k & 1) ? lo : hi);
      }
      x += count;
      continue;
    }
    if (value == 0) {  // end of line
      w.Escape(0);
      x = 0;
      ++y;
    } else if (value == 1) {  // end of the image
      break;
    } else if (value == 2) {  // delta
      if (i + 1 >= size) break;
      uint8_t dx = in[i], dy = in[i + 1];
      i += 2;
      if (bounded && y + dy >= height) break;  // moves past the last row: the image ends here
      w.Delta(dx, dy);
      x += dx;
      y += dy;
    } else {  // literal pixels, padded to a 16-bit boundary
      size_t bytes = (size_t(value) + 1) / 2;
      size_t padded = (bytes + 1) & ~size_t(1);
      if (i + bytes > size) bytes = size - i;  // a cut sample: the pixels it still holds
      int64_t n = room(value);
      for (int64_t k = 0; k < n && size_t(k / 2) < bytes; ++k) {
        uint8_t b = in[i + size_t(k / 2)];
        w.Pixel((k & 1) ? uint8_t(b & 15) : uint8_t(b >> 4));
      }
      x += value;
      i += padded;
    }
    if (bounded && y >= height) break;
  }
  w.Escape(1);
  return out;
}

uint32_t colours_of(const BITMAPINFOHEADER& h) {
  if (h.biBitCount > 8) return 0;
  uint32_t most = 1u << h.biBitCount;
  return (h.biClrUsed == 0 || h.biClrUsed > most) ? most : h.biClrUsed;
}

uint64_t row_bytes(int64_t width, int bits) { return ((uint64_t(width) * uint64_t(bits) + 31) / 32) * 4; }

// The index of the target table nearest to the colour (exact when it holds it).
uint8_t nearest(const RGBQUAD* table, uint32_t n, RGBQUAD c) {
  uint32_t best = 0;
  int64_t best_d = INT64_MAX;
  for (uint32_t i = 0; i < n; ++i) {
    int64_t db = int64_t(table[i].rgbBlue) - c.rgbBlue, dg = int64_t(table[i].rgbGreen) - c.rgbGreen,
            dr = int64_t(table[i].rgbRed) - c.rgbRed;
    int64_t d = db * db + dg * dg + dr * dr;
    if (d < best_d) {
      best_d = d;
      best = i;
      if (d == 0) break;
    }
  }
  return uint8_t(best);
}

}  // namespace

namespace player::detail {

void BlockMoved(const void* from, const void*) { converted().erase(from); }
void BlockFreed(const void* block) { converted().erase(block); }

}  // namespace player::detail

extern "C" {

int32_t CONVERTRLE4(const void* sample, const BITMAPINFOHEADER* format, int16_t, int16_t) {
  if (!player::detail::IsBlock(sample)) return -1;
  int64_t width = 0, height = 0;
  if (format) {
    width = format->biWidth;
    height = format->biHeight < 0 ? -int64_t(format->biHeight) : int64_t(format->biHeight);
  }
  try {
    std::vector<uint8_t> out = rle4_to_rle8(static_cast<const uint8_t*>(sample),
                                            player::detail::BlockSize(sample), width, height);
    if (out.size() > 0x7FFFFFFF) return -1;
    int32_t n = int32_t(out.size());
    converted()[sample] = std::move(out);
    return n;
  } catch (...) {
    return -1;
  }
}

void COPYCONVERTEDRLE(void* destination, const void* sample) {
  if (!destination) return;
  auto& cache = converted();
  auto it = cache.find(sample);
  if (it == cache.end()) {  // not measured first: the unbounded form
    if (CONVERTRLE4(sample, nullptr, -1, -1) < 0) return;
    it = cache.find(sample);
  }
  std::memcpy(destination, it->second.data(), it->second.size());
}

int16_t CONVERTDIB(const BITMAPINFO* target, void* targetBits, WORD, WORD, int16_t width, int16_t height,
                   const BITMAPINFO* source, const void* sourceBits, WORD, WORD) {
  if (!target || !source || !targetBits || !sourceBits) return HOSTERR_UNSUPPORTED;
  const BITMAPINFOHEADER& t = target->bmiHeader;
  const BITMAPINFOHEADER& s = source->bmiHeader;
  if (t.biCompression != BI_RGB || s.biCompression != BI_RGB) return HOSTERR_UNSUPPORTED;
  const int sb = s.biBitCount, tb = t.biBitCount;
  bool paletted = (sb == 1 || sb == 4 || sb == 8) && (tb == 8 || tb == 24) && tb >= sb;
  bool direct = (sb == 16 || sb == 24) && (tb == 24 || tb == 32) && tb >= sb;
  if (!paletted && !direct) return HOSTERR_UNSUPPORTED;
  auto rows_of = [](const BITMAPINFOHEADER& h) { return h.biHeight < 0 ? -int64_t(h.biHeight) : int64_t(h.biHeight); };
  if (width <= 0 || height <= 0 || width > t.biWidth || width > s.biWidth || height > rows_of(t) ||
      height > rows_of(s))
    return HOSTERR_BADINDEX;
  const uint64_t s_row = row_bytes(s.biWidth, sb), t_row = row_bytes(t.biWidth, tb);
  const auto* src = static_cast<const uint8_t*>(sourceBits);
  auto* dst = static_cast<uint8_t*>(targetBits);

  // For paletted sources: each source index as a target index (8 bits) or colour (24 bits).
  const RGBQUAD* s_table = source->bmiColors;
  const uint32_t s_colours = colours_of(s);
  uint8_t index_map[256] = {};
  if (paletted && tb == 8) {
    const uint32_t t_colours = colours_of(t);
    if (t_colours == 0) return HOSTERR_UNSUPPORTED;
    for (uint32_t i = 0; i < s_colours; ++i) index_map[i] = nearest(target->bmiColors, t_colours, s_table[i]);
  }
  auto source_colour = [&](uint32_t index) {
    return index < s_colours ? s_table[index] : RGBQUAD{0, 0, 0, 0};
  };

  for (int64_t y = 0; y < height; ++y) {
    const uint8_t* in = src + uint64_t(y) * s_row;
    uint8_t* out = dst + uint64_t(y) * t_row;
    for (int64_t x = 0; x < width; ++x) {
      uint8_t b = 0, g = 0, r = 0;
      if (paletted) {
        uint32_t index;
        if (sb == 8) {
          index = in[x];
        } else if (sb == 4) {
          index = (x & 1) ? (in[x / 2] & 15u) : (in[x / 2] >> 4u);
        } else {
          index = (in[x / 8] >> (7 - (x & 7))) & 1u;
        }
        if (tb == 8) {
          out[x] = index < s_colours ? index_map[index] : 0;
          continue;
        }
        RGBQUAD c = source_colour(index);
        b = c.rgbBlue, g = c.rgbGreen, r = c.rgbRed;
      } else if (sb == 16) {  // 5-5-5
        uint16_t v = uint16_t(in[2 * x] | (in[2 * x + 1] << 8));
        auto widen = [](unsigned f) { return uint8_t((f << 3) | (f >> 2)); };
        b = widen(v & 31u), g = widen((v >> 5) & 31u), r = widen((v >> 10) & 31u);
      } else {
        b = in[3 * x], g = in[3 * x + 1], r = in[3 * x + 2];
      }
      const int step = tb / 8;
      out[step * x] = b;
      out[step * x + 1] = g;
      out[step * x + 2] = r;
      if (step == 4) out[step * x + 3] = 0;
    }
  }
  return 0;
}

}  // extern "C"
