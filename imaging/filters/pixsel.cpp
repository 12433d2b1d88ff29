// Pixel selectors: by bit value, by RGB colours within a tolerance, by hue within a tolerance in
// degrees, and by gray level within a tolerance. All tolerance work is done at construction: the
// RGB selector quantises colours into 12- to 24-bit keys held in a hashed set (boxes of keys at the
// coarsest level), the hue and gray selectors mark tables, so each answer is one key computation
// and look-up or one table read of the pixel reached through the selector's read accessor.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "filters_private.h"
#include "qv/qvpixsel.h"

namespace {

using qv::detail::BasicAccess;
using qv::detail::PixelRow;

constexpr uint32_t kRgbBuckets = 6143;

// The read accessor without a window a selector keeps; null when the image has no pixels, memory
// runs out or the accessor is not a basic one.
QVIMGACCESS* SelectorAccess(const QVIMG& image) {
  QVIMGREP* rep = image.REP();
  if (!rep || !rep->ISVALID()) return nullptr;
  QVIMGACCESS* accessor = rep->NEWREADACCESS(QVSIZEFULL, 0);
  if (accessor && !BasicAccess(accessor)) {
    delete accessor;
    accessor = nullptr;
  }
  return accessor;
}

QVIMGBASICACCESS* Basic(QVIMGACCESS* accessor) { return static_cast<QVIMGBASICACCESS*>(accessor); }

// The colour of a 32-bit pixel, bands 0-2 in bits 0-23; false outside the image or for an image of
// another pixel width.
bool ColourAt(QVIMGACCESS* accessor, int32_t x, int32_t y, uint32_t& colour) {
  QVIMGBASICACCESS* a = Basic(accessor);
  if (a->bitsPerPixel != 32) return false;
  const uint8_t* row = PixelRow(a, x, y);
  if (!row) return false;
  const uint8_t* p = row + 4 * int64_t(x);
  colour = uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16;
  return true;
}

// Quantisation masks per shift: band 0, band 1 and band 2 of a key.
struct KeyMasks {
  uint32_t m0[8], m1[8], m2[8];
  constexpr KeyMasks() : m0(), m1(), m2() {
    for (int s = 0; s < 8; ++s) {
      m0[s] = 0xFFu >> s;
      m1[s] = m0[s] << (8 - s);
      m2[s] = m0[s] << (16 - 2 * s);
    }
  }
};
constexpr KeyMasks kKeyMasks;

// The key of a colour (its low 24 bits) at shift s: the top 8 - s bits of each band, band 0
// lowest, packed.
uint32_t ColourKey(uint32_t colour, int32_t s) {
  uint32_t c = colour & 0xFFFFFFu;
  if (s == 0) return c;
  return ((c >> s) & kKeyMasks.m0[s]) | ((c >> (2 * s)) & kKeyMasks.m1[s]) |
         ((c >> (3 * s)) & kKeyMasks.m2[s]);
}

// 0 .. 359 whole degrees, or 361 for a colour without hue (R = G = B).
int32_t HueIndex(uint32_t colour) {
  int32_t r = int32_t(colour & 0xFF), g = int32_t((colour >> 8) & 0xFF), b = int32_t((colour >> 16) & 0xFF);
  int32_t mx = std::max({r, g, b}), mn = std::min({r, g, b});
  if (mx == mn) return 361;
  double delta = double(mx - mn);
  double h;
  if (mx == r)
    h = double(g - b) / delta;
  else if (mx == g)
    h = 2.0 + double(b - r) / delta;
  else
    h = 4.0 + double(r - g) / delta;
  double hue = 60.0 * h;
  if (hue < 0.0) hue += 360.0;
  return int32_t(hue);
}

// A tolerance of 0 .. 1 in steps of 0 .. full: full above 1, 0 below 0 (and for NaN).
int32_t Steps(double tolerance, int32_t full) {
  if (tolerance > 1.0) return full;
  if (!(tolerance >= 0.0)) return 0;
  return int32_t(tolerance * double(full));
}

}  // namespace

// ---- the colour set ----

QVCOLORHASH::QVCOLORHASH(uint32_t buckets) : bucketCount(buckets) {
  if (buckets == 0) return;
  heads = static_cast<Node**>(qvcalloc(size_t(buckets) * sizeof(Node*)));
  counts = static_cast<uint32_t*>(qvcalloc(size_t(buckets) * sizeof(uint32_t)));
}

QVCOLORHASH::~QVCOLORHASH() {
  CLEAR();
  qvfree(heads);
  qvfree(counts);
}

void QVCOLORHASH::CLEAR() {
  if (!heads) return;
  for (uint32_t i = 0; i < bucketCount; ++i) {
    Node* node = heads[i];
    while (node) {
      Node* next = node->next;
      qvfree(node);
      node = next;
    }
    heads[i] = nullptr;
    if (counts) counts[i] = 0;
  }
}

uint32_t QVCOLORHASH::ADD(uint32_t key) {
  if (!VALID()) return 0;
  uint32_t bucket = key % bucketCount;
  Node** link = &heads[bucket];
  while (*link && (*link)->key < key) link = &(*link)->next;
  if (*link && (*link)->key == key) return counts[bucket];
  auto* node = static_cast<Node*>(qvmalloc(sizeof(Node)));
  if (!node) return counts[bucket];  // the key stays out of the set
  node->key = key;
  node->next = *link;
  *link = node;
  return ++counts[bucket];
}

int16_t QVCOLORHASH::CONTAINS(uint32_t key) const {
  if (!VALID()) return 0;
  const Node* node = heads[key % bucketCount];
  while (node && node->key < key) node = node->next;
  return node && node->key == key ? 1 : 0;
}

// ---- selectors ----

QVPIXSEL::~QVPIXSEL() {}

QVPIXSELBITONAL::QVPIXSELBITONAL(QVIMGACCESS* access, int32_t value)
    : accessor(access), wanted(value != 0 ? 1 : 0) {}

QVPIXSELBITONAL::~QVPIXSELBITONAL() { delete accessor; }

int16_t QVPIXSELBITONAL::SELECT(int32_t x, int32_t y) {
  QVIMGBASICACCESS* a = Basic(accessor);
  if (a->bitsPerPixel != 1) return 0;
  const uint8_t* row = PixelRow(a, x, y);
  if (!row) return 0;
  int32_t bit = (row[x >> 3] >> (7 - (x & 7))) & 1;
  return bit == wanted ? 1 : 0;
}

QVPIXSELRGB::QVPIXSELRGB(QVIMGACCESS* access, const HURGB8* list, int32_t count, double tolerance,
                         int16_t includeListed)
    : include(includeListed), level(0), shift(0), accessor(access) {
  double c = std::fabs(tolerance);
  if (c > 1.0) c = 1.0;
  if (!(c >= 0.0)) c = 0.0;  // NaN: exact matches
  level = int32_t(c * 255.0);
  shift = level > 15 ? 4 : (level > 7 ? 3 : (level > 3 ? 2 : (level > 1 ? 1 : 0)));

  colours = new QVCOLORHASH(kRgbBuckets);
  if (colours && !colours->VALID()) {
    delete colours;
    colours = nullptr;
  }
  if (!colours || !list || count <= 0) return;

  if (shift < 4) {
    for (int32_t i = 0; i < count; ++i) colours->ADD(ColourKey(list[i], shift));
    return;
  }
  // The coarsest level: a box of keys r steps of 16 levels around each colour in every band.
  const int32_t r = level >> 4;
  int32_t prevLow[3] = {0, 0, 0}, prevHigh[3] = {-1, -1, -1};  // the box before, empty at first
  for (int32_t i = 0; i < count; ++i) {
    uint32_t key = ColourKey(list[i], 4);
    int32_t low[3], high[3];
    for (int band = 0; band < 3; ++band) {
      int32_t f = int32_t((key >> (4 * band)) & 0xF);
      low[band] = std::max(f - r, 0);
      high[band] = std::min(f + r, 15);
    }
    for (int32_t b2 = low[2]; b2 <= high[2]; ++b2)
      for (int32_t b1 = low[1]; b1 <= high[1]; ++b1)
        for (int32_t b0 = low[0]; b0 <= high[0]; ++b0) {
          bool inPrevious = b0 >= prevLow[0] && b0 <= prevHigh[0] && b1 >= prevLow[1] && b1 <= prevHigh[1] &&
                            b2 >= prevLow[2] && b2 <= prevHigh[2];
          if (!inPrevious) colours->ADD(uint32_t(b0) | uint32_t(b1) << 4 | uint32_t(b2) << 8);
        }
    std::memcpy(prevLow, low, sizeof low);
    std::memcpy(prevHigh, high, sizeof high);
  }
}

QVPIXSELRGB::~QVPIXSELRGB() {
  delete colours;
  delete accessor;
}

int16_t QVPIXSELRGB::SELECT(int32_t x, int32_t y) {
  uint32_t colour;
  if (!colours || !ColourAt(accessor, x, y, colour)) return 0;
  int16_t listed = colours->CONTAINS(ColourKey(colour, shift));
  return include ? listed : int16_t(!listed);
}

QVPIXSELHUE::QVPIXSELHUE(QVIMGACCESS* access, const HURGB8* list, int32_t count, double tol, int16_t include)
    : tolerance(Steps(tol, 180)), accessor(access) {
  const uint8_t start = include ? 0 : 1, mark = uint8_t(1 - start);
  std::memset(table, start, sizeof table);
  for (int32_t i = 0; list && i < count; ++i) {
    int32_t hue = HueIndex(list[i]);
    table[hue] = mark;
    if (hue < 361)
      for (int32_t j = 1; j <= tolerance; ++j) {
        table[(hue + j) % 360] = mark;
        table[(hue - j + 360) % 360] = mark;
      }
    if (tolerance == 180) table[361] = mark;  // the widest tolerance takes gray pixels too
  }
}

QVPIXSELHUE::~QVPIXSELHUE() { delete accessor; }

int16_t QVPIXSELHUE::SELECT(int32_t x, int32_t y) {
  uint32_t colour;
  if (!ColourAt(accessor, x, y, colour)) return 0;
  return table[HueIndex(colour)] == 1 ? 1 : 0;
}

QVPIXSELGRAY::QVPIXSELGRAY(QVIMGACCESS* access, const uint8_t* levels, int32_t count, double tol,
                           int16_t include)
    : tolerance(Steps(tol, 255)), accessor(access) {
  const uint8_t start = include ? 0 : 1, mark = uint8_t(1 - start);
  std::memset(table, start, sizeof table);
  for (int32_t i = 0; levels && i < count; ++i) {
    int32_t v = levels[i];
    for (int32_t level = std::max(v - tolerance, 0); level <= std::min(v + tolerance, 255); ++level)
      table[level] = mark;
  }
}

QVPIXSELGRAY::~QVPIXSELGRAY() { delete accessor; }

int16_t QVPIXSELGRAY::SELECT(int32_t x, int32_t y) {
  QVIMGBASICACCESS* a = Basic(accessor);
  if (a->bitsPerPixel != 8) return 0;
  const uint8_t* row = PixelRow(a, x, y);
  if (!row) return 0;
  return table[row[x]] == 1 ? 1 : 0;
}

// ---- factories ----

namespace {

// The accessor goes with the selector, or back when the selector cannot be made.
template <class Selector>
QVPIXSEL* Adopt(QVIMGACCESS* accessor, Selector* selector) {
  if (!selector) delete accessor;
  return selector;
}

}  // namespace

extern "C" {

QV_API QVPIXSEL* NEWQVPIXSELBITONAL(const QVIMG& image, int32_t value) {
  QVIMGACCESS* accessor = SelectorAccess(image);
  if (!accessor) return nullptr;
  return Adopt(accessor, new QVPIXSELBITONAL(accessor, value));
}

QV_API QVPIXSEL* NEWQVPIXSELRGB(const QVIMG& image, const HURGB8* colours, int32_t count, double tolerance,
                                int16_t include) {
  QVIMGACCESS* accessor = SelectorAccess(image);
  if (!accessor) return nullptr;
  auto* selector = new QVPIXSELRGB(accessor, colours, count, tolerance, include);
  if (selector && !selector->VALID()) {
    delete selector;  // takes the accessor with it
    return nullptr;
  }
  return Adopt(accessor, selector);
}

QV_API QVPIXSEL* NEWQVPIXSELHUE(const QVIMG& image, const HURGB8* colours, int32_t count, double tolerance,
                                int16_t include) {
  QVIMGACCESS* accessor = SelectorAccess(image);
  if (!accessor) return nullptr;
  return Adopt(accessor, new QVPIXSELHUE(accessor, colours, count, tolerance, include));
}

QV_API QVPIXSEL* NEWQVPIXSELGRAY(const QVIMG& image, const uint8_t* levels, int32_t count, double tolerance,
                                 int16_t include) {
  QVIMGACCESS* accessor = SelectorAccess(image);
  if (!accessor) return nullptr;
  return Adopt(accessor, new QVPIXSELGRAY(accessor, levels, count, tolerance, include));
}

}  // extern "C"
