// Gradient sources: filters without inputs whose rows are filled from a ramp of L + 1 colours built
// once from the key colours of a palette, their positions, an interpolation model (RGB, or HSV with
// the hue turning down or up) and an optional mapping of places to positions. A linear gradient
// keeps one ramp term per column; circles and ellipses read the ramp through a table of roots
// indexed by thousandths of the squared normalised distance; rectangles split each row in five.
#include <cmath>
#include <cstring>

#include "qv/qvgradient.h"

namespace {

// The box corners of a circle or ellipse lie at a squared normalised distance of up to 2, so the
// table runs past 1000 to take them; the entries above 1000 all hold the last ramp entry.
constexpr int32_t kRootEntries = 2002;  // squared distances 0 ... 2.001 in thousandths
// The ramp and its working rows are each one block, sized in 32 bits like every row of the
// library.
constexpr int64_t kLargestBlock = INT32_MAX;
// Keeps the L + 1 four-byte entries within one block: the longest length admitted is 536870909,
// whose 536870910 entries take 2147483640 bytes.
constexpr int64_t kLongestRamp = kLargestBlock / 4 - 1;

// The integer part of v, saturated to 32 bits and 0 for NaN: no geometry or map result can make
// the conversion undefined.
int32_t Truncate(double v) {
  if (!(v == v)) return 0;
  if (v >= 2147483647.0) return INT32_MAX;
  if (v <= -2147483648.0) return INT32_MIN;
  return int32_t(v);
}

int64_t Clamp(int64_t v, int64_t low, int64_t high) { return v < low ? low : (v > high ? high : v); }

int64_t Magnitude(int64_t v) { return v < 0 ? -v : v; }

// A band value as it goes into a packed entry: within 0 ... 255, so it cannot disturb the bytes of
// the other bands.
uint32_t ByteOf(int32_t v) { return uint32_t(v < 0 ? 0 : (v > 255 ? 255 : v)); }

// count blocks of per bytes each as one block; null when it would be too large or memory runs out.
void* AllocateBlocks(int64_t count, int64_t per, bool zeroed) {
  // The limit is divided rather than the count multiplied, so the test itself cannot overflow and
  // the product below is known to fit.
  if (count < 0 || per < 0 || (per > 0 && count > kLargestBlock / per)) return nullptr;
  size_t bytes = size_t(count * per);
  return zeroed ? qvcalloc(bytes) : qvmalloc(bytes);
}

struct Hsv {
  double h;  // degrees, -1 for a gray
  double s;
  double v;
};

struct Rgb {
  int32_t band[3];
};

// Bands are numbered as the shift table orders them. HsvOf reads 0, 1 and 2 as red, green and
// blue, and the ramp takes 3 as alpha.
int32_t BandOf(HURGB8 colour, int32_t band) {
  return int32_t((uint32_t(colour) >> HUSHIFTTABLE[band]) & 0xFF);
}

// The largest band picks the third of the colour circle and the difference of the other two the
// place within it. For (255, 128, 0), d is 255 and the hue is 60 · 128 / 255, about 30.1. For
// (255, 0, 128) it comes out at about -30.1 and is raised to 329.9.
Hsv HsvOf(HURGB8 colour) {
  int32_t r = BandOf(colour, 0), g = BandOf(colour, 1), b = BandOf(colour, 2);
  int32_t high = r > g ? (r > b ? r : b) : (g > b ? g : b);
  int32_t low = r < g ? (r < b ? r : b) : (g < b ? g : b);
  Hsv out{-1, 0, double(high) * 0.00392156862745098};
  // Grays leave here before the divisions by d and high, either of which could be zero. Their
  // saturation of 0 makes ColourOf ignore the hue.
  if (high == low) return out;
  double d = double(high - low);
  out.s = d / double(high);
  double h;
  if (high == r)
    h = double(g - b) / d;
  else if (high == g)
    h = 2 + double(b - r) / d;
  else
    h = 4 + double(r - g) / d;
  h = 60 * h;
  if (h < 0) h += 360;
  out.h = h;
  return out;
}

// Expects a hue of 0 to 360 and s and v of 0 to 1; every band is truncated, not rounded. For h =
// 90, s = 1, v = 1 the sector is 1 and f is 0.5, so p = 0 and q = 255 - 127.5 gives 127: the
// colour is (127, 255, 0).
Rgb ColourOf(double h, double s, double v) {
  int32_t V = Truncate(255 * v);
  if (s == 0) return {{V, V, V}};
  // WrapHue lets exactly 360 through; without this line it would fall into sector 6 and come out
  // gray.
  if (h >= 360) h = 0;
  double sector = h * 0.016666666666666666;
  int32_t i = Truncate(sector);
  double f = sector - i;
  int32_t T = Truncate(s * 255 * v);
  int32_t p = Truncate(255 * v - T);
  int32_t q = Truncate(255 * v - f * T);
  int32_t t = Truncate(255 * v - (1 - f) * T);
  switch (i) {
    case 0:
      return {{V, t, p}};
    case 1:
      return {{q, V, p}};
    case 2:
      return {{p, V, t}};
    case 3:
      return {{p, q, V}};
    case 4:
      return {{t, p, V}};
    case 5:
      return {{V, p, q}};
    default:
      return {{V, V, V}};
  }
}

// The hue difference from h0 to h1 turning the model's way: upward (2) a full turn for equal hues,
// downward (1) none.
double HueTurn(double h0, double h1, int16_t model) {
  // Turning upward from 350 to 10 gives -340 + 360 = 20; turning downward from 10 to 350 gives 340
  // - 360 = -20.
  double dh = h1 - h0;
  if (model == 2 && h0 >= h1) dh += 360;
  if (model == 1 && h0 < h1) dh -= 360;
  return dh;
}

// One turn is enough for hues interpolated between two coloured keys. Upward from 350 to 10,
// HsvColours counts back from 10 and reaches -10 at the start, which becomes 350 here.
double WrapHue(double h) {
  if (h > 360) return h - 360;
  if (h < 0) return h + 360;
  return h;
}

// Builds the ramp's channels from the key colours.
class RampBuilder {
 public:
  // Borrows the keys, positions and map without copying or freeing them, so they must outlive the
  // builder. At least two keys are needed, since every interval reads a pair.
  RampBuilder(int32_t length, int32_t count, const HURGB8* keys, const double* positions, QVGRADIENTMAP* map,
              int16_t model)
      : length_(length), count_(count), keys_(keys), positions_(positions), map_(map), model_(model) {}

  // values[i] for i = 0 ... L: the channel of band `band` interpolated along the ramp.
  void Channel(int32_t band, int32_t* values) const {
    // With a map each entry asks for its own position, separately for each band, so neighbouring
    // entries need not fall in the same interval and no running step can be used. The result is
    // truncated, whereas the walk without a map rounds.
    if (map_) {
      for (int64_t i = 0; i <= length_; ++i) {
        double u = map_->MAP(Place(i), band);
        int32_t m = 0;
        double f = 0;
        Locate(u, &m, &f);
        int32_t v0 = BandOf(keys_[m - 1], band), v1 = BandOf(keys_[m], band);
        values[i] = Truncate(double(v0) + f * double(v1 - v0));
      }
      return;
    }
    // The first interval starts at entry 0 whatever positions_[0] says. Since its end is at least
    // 0, entry 0 is written at once and values[highest] is always set when the tail is filled.
    int64_t start = 0, highest = 0;
    for (int32_t k = 0; k + 1 < count_; ++k) {
      int64_t end = EndOf(k + 1);
      // Positions that do not rise give a span of zero or less. Zero still writes the one entry
      // with the later key's colour; a negative span writes nothing, but the next interval starts
      // from the lower end.
      int64_t span = end - start;
      int32_t v0 = BandOf(keys_[k], band), v1 = BandOf(keys_[k + 1], band);
      double step = span > 0 ? double(v1 - v0) / double(span) : 0.0;
      // Counts back from the later key so that its value is met exactly at end. For L = 4 and keys
      // 0 and 255 at 0 and 1 the step is 63.75, and entry 2 becomes 255 - 127.5 + 0.5 = 128.
      for (int64_t j = end; j >= start; --j) values[j] = Truncate(double(v1) - double(end - j) * step + 0.5);
      if (end > highest) highest = end;
      start = end;
    }
    // Entries past the furthest key position repeat the last value reached, so a palette ending
    // before 1 still fills the whole ramp.
    for (int64_t i = highest + 1; i <= length_; ++i) values[i] = values[highest];
  }

  // colours[i] for i = 0 ... L interpolated in HSV, without a map.
  void HsvColours(Rgb* colours) const {
    // Walks the intervals as Channel does, but interpolates hue, saturation and value together and
    // converts once per entry; the caller then picks the bands out of the stored colours.
    int64_t start = 0, highest = 0;
    for (int32_t k = 0; k + 1 < count_; ++k) {
      int64_t end = EndOf(k + 1);
      int64_t span = end - start;
      Hsv c0 = HsvOf(keys_[k]), c1 = HsvOf(keys_[k + 1]);
      double dh = HueTurn(c0.h, c1.h, model_);
      for (int64_t j = end; j >= start; --j) {
        double back = double(end - j);
        double h = span > 0 ? c1.h - back * dh / double(span) : c1.h;
        double s = span > 0 ? c1.s - back * (c1.s - c0.s) / double(span) : c1.s;
        double v = span > 0 ? c1.v - back * (c1.v - c0.v) / double(span) : c1.v;
        colours[j] = ColourOf(WrapHue(h), s, v);
      }
      if (end > highest) highest = end;
      start = end;
    }
    for (int64_t i = highest + 1; i <= length_; ++i) colours[i] = colours[highest];
  }

  // values[i]: band `band` of the HSV interpolation at the map's place for that band.
  void HsvChannel(int32_t band, int32_t* values) const {
    // The map may send each band to a different place, so the whole colour is worked out there and
    // one band of it kept. The three bands of an entry can thus come from three different colours.
    for (int64_t i = 0; i <= length_; ++i) {
      double u = map_->MAP(Place(i), band);
      int32_t m = 0;
      double f = 0;
      Locate(u, &m, &f);
      Hsv c0 = HsvOf(keys_[m - 1]), c1 = HsvOf(keys_[m]);
      double dh = HueTurn(c0.h, c1.h, model_);
      double h = c0.h + f * dh, s = c0.s + f * (c1.s - c0.s), v = c0.v + f * (c1.v - c0.v);
      values[i] = ColourOf(WrapHue(h), s, v).band[band];
    }
  }

 private:
  // A ramp of a single entry stands at position 1, which also avoids dividing by zero.
  double Place(int64_t i) const { return length_ == 0 ? 1.0 : double(i) / double(length_); }

  // The last entry of the interval ending at key colour k, kept within the ramp.
  int64_t EndOf(int32_t k) const { return Clamp(Truncate(double(length_) * positions_[k]), 0, length_); }

  // The interval (key colours m - 1 and m) and the fraction along it of position u.
  void Locate(double u, int32_t* m, double* f) const {
    // Takes the first key from the second on whose position reaches u, or the last key when none
    // does. With positions 0, 0.25 and 1, u = 0.4 gives m = 2 and f = 0.15 / 0.75 = 0.2. A map
    // result outside the key positions is not clamped: f then leaves 0 to 1 and the colour is
    // extrapolated.
    int32_t at = count_ - 1;
    for (int32_t i = 1; i < count_; ++i)
      if (positions_[i] >= u) {
        at = i;
        break;
      }
    *m = at;
    double low = positions_[at - 1], high = positions_[at];
    *f = high > low ? (u - low) / (high - low) : 1.0;
  }

  int64_t length_;
  int32_t count_;
  const HURGB8* keys_;
  const double* positions_;
  QVGRADIENTMAP* map_;
  int16_t model_;
};

// The box columns of a circle or ellipse of half-width r around x: first, end and centre.
void BoxColumns(int64_t x, int64_t r, int64_t width, int32_t* first, int32_t* end, int32_t* centre) {
  // The box is cut to the image, with end exclusive: x = 10 and r = 3 give columns 7 to 13 and end
  // 14. A box wholly to one side of the image gives first equal to end, so the loops over it do
  // nothing.
  int64_t low = Clamp(x - r, 0, width);
  int64_t high = x + r < 0 ? 0 : (x + r < width ? x + r + 1 : width);
  *first = int32_t(low);
  *end = int32_t(high);
  *centre = int32_t(Clamp(x, low, high));
}

// The root table and the squares of every column distance inside the box; false when memory runs
// out.
bool BuildTables(int32_t length, int64_t x, int32_t first, int32_t end, int32_t** roots, int64_t** squares) {
  *roots = static_cast<int32_t*>(AllocateBlocks(kRootEntries, sizeof(int32_t), false));
  // The farther box edge decides the size of the squares table, because the centre may lie outside
  // the image. An empty box still gets one entry.
  int64_t farthest = first < end ? std::max(Magnitude(x - first), Magnitude(int64_t(end) - 1 - x)) : 0;
  *squares = static_cast<int64_t*>(AllocateBlocks(farthest + 1, sizeof(int64_t), false));
  // Whatever was allocated stays in the caller's pointers on failure; the owning filter's Complete
  // sees the null one and its destructor frees the other.
  if (!*roots || !*squares) return false;
  for (int32_t k = 0; k < kRootEntries; ++k) {
    // The square root is taken here once per thousandth instead of once per pixel. For L = 200,
    // entry 250 is the root of 0.25, hence ramp entry 100.
    double root = std::sqrt(double(k) * 0.001);
    (*roots)[k] = root > 1 ? length : Truncate(double(length) * root);
  }
  for (int64_t j = 0; j <= farthest; ++j) (*squares)[j] = j * j;
  return true;
}

int32_t RootIndex(double v) { return int32_t(Clamp(Truncate(v), 0, kRootEntries - 1)); }

}  // namespace

QVGRADIENTMAP::~QVGRADIENTMAP() {}

// ---- the ramp ----

QVFGRADIENT::QVFGRADIENT(QVSIZE size, QVPIXTYP type, int16_t model, const QVSIZE* p1, const QVSIZE* p2,
                         const HUSPACE* colours, const double* positions, QVGRADIENTMAP* map)
    : QVFILTER(0), length(0), ramp(nullptr), rowCounter(0), output(nullptr) {
  // A constructor cannot return a failure, so each early exit leaves output or ramp null for
  // Complete to find.
  if (!p1 || !p2 || !colours || !colours->REP()) return;
  INIT(size, type, (*colours)->BASESPACE());
  // The differences are taken in 64 bits, since two 32-bit coordinates can be further apart than
  // 32 bits hold.
  double dx = double(int64_t(p2->first) - p1->first), dy = double(int64_t(p2->second) - p1->second);
  // The half makes the later truncation round: points 3 columns and 4 rows apart give 5.5 and a
  // length of 5.
  double l = std::sqrt(dx * dx + dy * dy) + 0.5;
  if (!(l < double(kLongestRamp))) return;
  length = int32_t(l);
  output = NEWQVBUFFER(BYTESPERROW(), nullptr);

  const int32_t count = (*colours)->ENTRYCOUNT();
  if (count < 2) return;
  auto* keys = static_cast<HURGB8*>(AllocateBlocks(count, sizeof(HURGB8), false));
  auto* defaults = positions ? nullptr : static_cast<double*>(AllocateBlocks(count, sizeof(double), false));
  const int64_t entries = int64_t(length) + 1;
  // Zeroed because the packing below shifts the old entry up before adding a band; in a three-band
  // ramp nothing else sets it first, and its top byte stays 0.
  ramp = static_cast<uint32_t*>(AllocateBlocks(entries, sizeof(uint32_t), true));
  auto* values = static_cast<int32_t*>(AllocateBlocks(entries, sizeof(int32_t), false));
  const int32_t bands = qv::PixTypInfo(type).bands;
  // A one-band ramp is interpolated directly whatever the model says.
  const bool hsv = bands >= 3 && (model == 1 || model == 2);
  auto* hsvColours = hsv && !map ? static_cast<Rgb*>(AllocateBlocks(entries, sizeof(Rgb), false)) : nullptr;
  if (!keys || (!positions && !defaults) || !ramp || !values || (hsv && !map && !hsvColours)) {
    // One failed allocation gives up the ramp, which marks the filter incomplete; the working
    // blocks are freed on the common path below.
    qvfree(ramp);
    ramp = nullptr;
  } else {
    for (int32_t i = 0; i < count; ++i) keys[i] = (*colours)->ENTRYAT(i);
    if (defaults)
      for (int32_t i = 0; i < count; ++i) defaults[i] = double(i) / double(count - 1);
    RampBuilder builder(length, count, keys, positions ? positions : defaults, map, model);
    if (bands == 1) {
      builder.Channel(0, values);
      for (int64_t i = 0; i < entries; ++i) ramp[i] = ByteOf(values[i]);
    } else if (bands >= 3) {
      if (bands == 4) {
        // Alpha is interpolated linearly in every model, as hue and saturation do not involve it.
        // It goes in first so that the three shifts below carry it to the top.
        builder.Channel(3, values);
        for (int64_t i = 0; i < entries; ++i) ramp[i] = ByteOf(values[i]);
      }
      if (hsv && !map) builder.HsvColours(hsvColours);
      // Bands 2, 1 and 0 are shifted in, in that order, each entry once: the alpha ends in the top
      // byte and band 0 in the lowest.
      for (int32_t band = 2; band >= 0 && (model == 0 || hsv); --band) {
        if (!hsv)
          builder.Channel(band, values);
        else if (map)
          builder.HsvChannel(band, values);
        else
          for (int64_t i = 0; i < entries; ++i) values[i] = hsvColours[i].band[band];
        // Bands 0, 1 and 2 of 16, 32 and 48 under an alpha of 255 end as 0xFF302010.
        for (int64_t i = 0; i < entries; ++i) ramp[i] = (ramp[i] << 8) + ByteOf(values[i]);
      }
    }
  }
  qvfree(keys);
  // Null when the caller supplied positions; those remain the caller's and are not freed.
  qvfree(defaults);
  qvfree(values);
  qvfree(hsvColours);
}

QVFGRADIENT::~QVFGRADIENT() {
  qvfree(ramp);
  ramp = nullptr;
  delete output;
  output = nullptr;
}

bool QVFGRADIENT::Complete() const {
  return adapterContext && adapterContext->bandReaders[0] && output && ramp;
}

// Every call fills and returns the same buffer, so a row must be used or copied before the next
// call. The counter advances even when no row memory was had, which keeps later rows at their own
// height.
const QVBUFFER* QVFGRADIENT::PROCESSROW() {
  if (!output) return nullptr;
  if (void* row = output->ROW()) FILLROW(row, rowCounter);
  ++rowCounter;
  return output;
}

void QVFGRADIENT::PROCESSRESTORE() { rowCounter = 0; }

int32_t QVFGRADIENT::Width() { return SIZE().WIDTH(); }

// The index is clamped to the ramp, so callers may pass a rounded value slightly past either end.
// The column is not checked and must lie in the row. Four-byte pixels are written lowest byte
// first whatever the byte order of the machine.
void QVFGRADIENT::PutEntry(uint8_t* row, int64_t x, int64_t index) const {
  uint32_t value = ramp[Clamp(index, 0, length)];
  if (adapterContext->pixTyp.code == 2) {
    row[x] = uint8_t(value);
    return;
  }
  uint8_t* pixel = row + x * 4;
  pixel[0] = uint8_t(value);
  pixel[1] = uint8_t(value >> 8);
  pixel[2] = uint8_t(value >> 16);
  pixel[3] = uint8_t(value >> 24);
}

// Fills columns from up to but not including to. Both are cut to the image, so callers can pass
// the edges of shapes that reach outside it, and an empty or reversed range writes nothing.
void QVFGRADIENT::FillEntries(uint8_t* row, int64_t from, int64_t to, int64_t index) const {
  const int64_t width = adapterContext->width;
  for (int64_t x = Clamp(from, 0, width), last = Clamp(to, 0, width); x < last; ++x) PutEntry(row, x, index);
}

// ---- the line ----

QVFLINEGRADIENT::QVFLINEGRADIENT(QVSIZE size, QVPIXTYP type, int16_t model, const QVSIZE* p1,
                                 const QVSIZE* p2, const HUSPACE* colours, const double* positions,
                                 QVGRADIENTMAP* map)
    : QVFGRADIENT(size, type, model, p1, p2, colours, positions, map),
      x1(p1->first),
      x2(p2->first),
      y1(p1->second),
      y2(p2->second),
      slope(0),
      factor(1),
      terms(nullptr) {
  // A vertical ramp has one colour per row and needs no terms; the divisions below would also have
  // a zero divisor.
  if (x1 == x2) return;
  // The slope is how far a line of equal colour moves sideways per row, and the factor how many
  // ramp entries one column advances. From (0, 0) to (30, 40) the length is 50 and the slope -4/3;
  // the two crossings lie 83.33 columns apart in every row, so the factor is 0.6. It is negative
  // when p2 lies left of p1.
  slope = double(int64_t(y2) - y1) / double(int64_t(x1) - x2);
  factor = double(length) / (double(int64_t(y1) - y2) * slope + double(int64_t(x2) - x1));
  const int32_t width = Width();
  terms = static_cast<int32_t*>(AllocateBlocks(width, sizeof(int32_t), false));
  if (terms)
    for (int32_t k = 0; k < width; ++k) terms[k] = Truncate(double(k) * factor + 0.5);
}

QVFLINEGRADIENT::~QVFLINEGRADIENT() { qvfree(terms); }

bool QVFLINEGRADIENT::Complete() const { return QVFGRADIENT::Complete() && (x1 == x2 || terms); }

void QVFLINEGRADIENT::FILLROW(void* memory, int32_t y) {
  auto* row = static_cast<uint8_t*>(memory);
  const int32_t width = Width();
  // Length equals the row distance of the two points here, so each row between them takes the next
  // entry.
  if (x1 == x2) {
    int64_t index;
    if (y1 <= y2)
      index = y < y1 ? 0 : (y > y2 ? length : int64_t(y) - y1);
    else
      index = y > y1 ? 0 : (y < y2 ? length : int64_t(y1) - y);
    FillEntries(row, 0, width, index);
    return;
  }
  // Where the row crosses the lines through p1 and p2 across the ramp.
  double crossA = double(x1) + slope * double(int64_t(y) - y1);
  double crossB = double(x2) + slope * double(int64_t(y) - y2);
  double xs = crossA, xe = crossB;
  int64_t left = 0, right = length;
  // When p2 lies left of p1 the ramp runs backwards along the row, so the colours filled in on the
  // two sides change places.
  if (crossA > crossB) {
    xs = crossB;
    xe = crossA;
    left = length;
    right = 0;
  }
  // Cutting to the image comes before the conversions to integers, as near-vertical ramps can
  // cross very far away. It also keeps x - ixs below the number of terms.
  xs = xs < 0 ? 0 : (xs > width ? double(width) : xs);
  xe = xe < 0 ? 0 : (xe > width ? double(width) : xe);
  const int64_t ixs = int64_t(xs), ixe = int64_t(xe);
  // The ramp entries already passed at the first column drawn. In the example from (0, 0) to (30,
  // 40), row 30 crosses at -40, so column 0 starts at 40 · 0.6 = 24. When the crossings were
  // swapped the offset starts near the far end and the negative terms count down.
  const int64_t offset = Truncate((xs - crossA) * factor + 0.5);
  FillEntries(row, 0, ixs, left);
  for (int64_t x = ixs; x < ixe; ++x) PutEntry(row, x, int64_t(terms[x - ixs]) + offset);
  FillEntries(row, ixe, width, right);
}

// ---- the circle ----

QVFCIRCLEGRADIENT::QVFCIRCLEGRADIENT(QVSIZE size, QVPIXTYP type, int16_t model, const QVSIZE* p1,
                                     const QVSIZE* p2, const HUSPACE* colours, const double* positions,
                                     QVGRADIENTMAP* map)
    : QVFGRADIENT(size, type, model, p1, p2, colours, positions, map),
      x1(p1->first),
      x2(p2->first),
      y1(p1->second),
      y2(p2->second),
      radius(int32_t(Clamp(Magnitude(int64_t(x2) - x1), 0, INT32_MAX))),
      first(0),
      end(0),
      centre(0),
      roots(nullptr),
      squares(nullptr),
      scale(double(int64_t(radius) * radius) * 0.001) {
  // The radius is the column distance of the points alone; the factory picks this class when the
  // row distance is the same. The ramp is longer than the radius, by a factor of √2, and is spread
  // over it through the root table.
  BoxColumns(x1, radius, Width(), &first, &end, &centre);
  if (radius > 0) BuildTables(length, x1, first, end, &roots, &squares);
}

QVFCIRCLEGRADIENT::~QVFCIRCLEGRADIENT() {
  qvfree(roots);
  qvfree(squares);
}

bool QVFCIRCLEGRADIENT::Complete() const {
  return QVFGRADIENT::Complete() && (radius == 0 || (roots && squares));
}

void QVFCIRCLEGRADIENT::FILLROW(void* memory, int32_t y) {
  auto* row = static_cast<uint8_t*>(memory);
  const int32_t width = Width();
  const int64_t ady = Magnitude(int64_t(y1) - y);
  // These two exits come before the tables are read: with a radius of 0 there are none, and scale
  // would be a zero divisor.
  if (ady > radius) return FillEntries(row, 0, width, length);
  if (radius == 0) return FillEntries(row, 0, width, 0);
  FillEntries(row, 0, first, length);
  FillEntries(row, end, width, length);
  const int64_t ady2 = ady * ady;
  for (int64_t x = first; x < end; ++x) {
    int64_t distance = Magnitude(x1 - x);
    // With radius 100 and length 141, a pixel 30 columns and 40 rows from the centre gives 2500 /
    // 10 = 250, whose root 0.5 leads to entry 70. Box pixels outside the circle exceed 1000 and
    // get the last colour. The sum of squares fits 64 bits because both distances are at most the
    // radius.
    PutEntry(row, x, roots[RootIndex(double(squares[distance] + ady2) / scale)]);
  }
}

// ---- the ellipse ----

QVFELLIPSEGRADIENT::QVFELLIPSEGRADIENT(QVSIZE size, QVPIXTYP type, int16_t model, const QVSIZE* p1,
                                       const QVSIZE* p2, const HUSPACE* colours, const double* positions,
                                       QVGRADIENTMAP* map)
    : QVFGRADIENT(size, type, model, p1, p2, colours, positions, map),
      x1(p1->first),
      x2(p2->first),
      y1(p1->second),
      y2(p2->second),
      a(int32_t(Clamp(Magnitude(int64_t(x2) - x1), 0, INT32_MAX))),
      b(int32_t(Clamp(Magnitude(int64_t(y2) - y1), 0, INT32_MAX))),
      first(0),
      end(0),
      centre(0),
      roots(nullptr),
      squares(nullptr),
      a2(double(a) * double(a)),
      b2(double(b) * double(b)),
      ab(double(a) * double(b)),
      scale(ab * ab * 0.001) {
  BoxColumns(x1, a, Width(), &first, &end, &centre);
  // An ellipse with a zero half-axis has no tables; FILLROW handles it separately and Complete
  // does not ask for them.
  if (a > 0 && b > 0) BuildTables(length, x1, first, end, &roots, &squares);
}

QVFELLIPSEGRADIENT::~QVFELLIPSEGRADIENT() {
  qvfree(roots);
  qvfree(squares);
}

bool QVFELLIPSEGRADIENT::Complete() const {
  return QVFGRADIENT::Complete() && (a == 0 || b == 0 || (roots && squares));
}

void QVFELLIPSEGRADIENT::FILLROW(void* memory, int32_t y) {
  auto* row = static_cast<uint8_t*>(memory);
  const int32_t width = Width();
  const int64_t dy = int64_t(y1) - y;
  if (Magnitude(dy) > b) return FillEntries(row, 0, width, length);
  const double dy2 = double(dy) * double(dy);
  if (a > 0 && b > 0) {
    FillEntries(row, 0, first, length);
    FillEntries(row, end, width, length);
    for (int64_t x = first; x < end; ++x) {
      // Multiplying by the other axis squared puts both terms over (a · b)², so one division per
      // pixel is enough; doubles are used since these products can exceed 64 bits. For a = 200 and
      // b = 100, a pixel 100 columns and 50 rows away gives 2e8 / 4e5 = 500.
      double across = double(squares[Magnitude(x1 - x)]) * b2;
      PutEntry(row, x, roots[RootIndex((across + dy2 * a2) / scale)]);
    }
    return;
  }
  if (a == 0 && b == 0) return FillEntries(row, 0, width, 0);
  if (b == 0) {
    // A flat ellipse: only its own row comes here.
    for (int64_t x = 0; x < width; ++x) {
      double d = double(x1 - x);
      // The entry follows the squared distance, with no root taken: for a = 100 and length 100, a
      // pixel 50 columns away gets entry 25. The comparison on the next line caps pixels beyond
      // the axis.
      double v = double(length) * (d * d) / a2;
      PutEntry(row, x, v >= double(length) ? length : Truncate(v));
    }
    return;
  }
  // A thin ellipse: its own column only.
  FillEntries(row, 0, width, length);
  // PutEntry does not check columns, so a centre column outside the image must be skipped here.
  if (x1 >= 0 && x1 < width) {
    double v = double(length) * dy2 / b2;
    PutEntry(row, x1, v >= double(length) ? length : Truncate(v));
  }
}

// ---- the rectangle ----

QVFRECTGRADIENT::QVFRECTGRADIENT(QVSIZE size, QVPIXTYP type, int16_t model, const QVSIZE* p1,
                                 const QVSIZE* p2, const HUSPACE* colours, const double* positions,
                                 QVGRADIENTMAP* map)
    : QVFGRADIENT(size, type, model, p1, p2, colours, positions, map),
      x1(p1->first),
      x2(p2->first),
      y1(p1->second),
      y2(p2->second) {}

QVFRECTGRADIENT::~QVFRECTGRADIENT() {}

// Each row is the last colour outside, a ramp by column distance up to the first diagonal, one
// colour by row distance between the diagonals, and the mirror of these on the right. The two
// ramps meet at the diagonals because each is scaled by its own half-side.
void QVFRECTGRADIENT::FILLROW(void* memory, int32_t y) {
  auto* row = static_cast<uint8_t*>(memory);
  const int32_t width = Width();
  const int64_t a = Magnitude(int64_t(x2) - x1), b = Magnitude(int64_t(y2) - y1);
  const int64_t top = int64_t(y1) - b, bottom = int64_t(y1) + b;
  const int64_t left = int64_t(x1) - a, right = int64_t(x1) + a;
  if (y < top || y > bottom) return FillEntries(row, 0, width, length);
  // Where the row crosses the rectangle's diagonals.
  double t = a == 0 ? 0.0 : (b == 0 ? double(a) : double(int64_t(y) - top) / (double(2 * b) / double(2 * a)));
  // For centre (100, 100), a = 40, b = 20 and row 90, t is 10 / 0.5 = 20, so the diagonals are
  // crossed at 80 and 120. With length 45 the middle is 10 · 2.25, entry 22, and column 80 would
  // give 20 · 1.125, also 22. Below the centre the crossings change order, hence lo and hi.
  int64_t xa = Truncate(double(left) + t), xb = Truncate(double(right) - t);
  int64_t lo = xa < xb ? xa : xb, hi = xa < xb ? xb : xa;
  double fx = a == 0 ? 0.0 : double(length) / double(a);
  double fy = b == 0 ? 0.0 : double(length) / double(b);
  int64_t middle = Truncate(double(Magnitude(int64_t(y) - y1)) * fy);
  FillEntries(row, 0, left, length);
  for (int64_t x = Clamp(left, 0, width), last = Clamp(lo, 0, width); x < last; ++x)
    PutEntry(row, x, Truncate(double(x1 - x) * fx));
  // Taking the larger of lo and left keeps this run off the outside columns if rounding puts a
  // crossing just past the edge.
  FillEntries(row, std::max(lo, left), hi + 1, middle);
  for (int64_t x = Clamp(hi + 1, 0, width), last = Clamp(right + 1, 0, width); x < last; ++x)
    PutEntry(row, x, Truncate(double(x - x1) * fx));
  FillEntries(row, right + 1, width, length);
}

// ---- the factory ----

QVF* NEWQVFGRADIENT(const QVSIZE& size, const QVPIXTYP& type, int16_t shape, int16_t model, const QVSIZE& p1,
                    const QVSIZE& p2, const HUSPACE& colours, const double* positions, QVGRADIENTMAP* map) {
  if (shape < 0 || shape > 2) return nullptr;
  if (type.code < 2 || type.code > 4) return nullptr;
  // One-band gradients accept any model, since the constructor ignores it for them.
  if (type.code != 2 && (model < 0 || model > 2)) return nullptr;
  if (!colours.REP() || colours->ENTRYCOUNT() < 2) return nullptr;
  if (size.WIDTH() < 0 || size.HEIGHT() < 0) return nullptr;
  // The row length, rounded up to whole 32-bit words, is worked out in 64 bits and must fit 32: 5
  // pixels of 8 bits take 8 bytes.
  if ((int64_t(size.WIDTH()) * qv::PixTypInfo(type).bitsPerPixel + 31) / 32 * 4 > INT32_MAX) return nullptr;
  QVFGRADIENT* gradient = nullptr;
  switch (shape) {
    case 0:
      gradient = new QVFLINEGRADIENT(size, type, model, &p1, &p2, &colours, positions, map);
      break;
    case 1:
      // Equal column and row distances make both half-axes the same, which the circle draws with
      // integer squares.
      if (Magnitude(int64_t(p2.first) - p1.first) == Magnitude(int64_t(p2.second) - p1.second))
        gradient = new QVFCIRCLEGRADIENT(size, type, model, &p1, &p2, &colours, positions, map);
      else
        gradient = new QVFELLIPSEGRADIENT(size, type, model, &p1, &p2, &colours, positions, map);
      break;
    default:
      gradient = new QVFRECTGRADIENT(size, type, model, &p1, &p2, &colours, positions, map);
      break;
  }
  if (!gradient) return nullptr;
  // A failed allocation shows up here, before any row is asked for; deleting the filter releases
  // the parts that were made.
  if (!gradient->Complete()) {
    delete gradient;
    return nullptr;
  }
  return gradient;
}
