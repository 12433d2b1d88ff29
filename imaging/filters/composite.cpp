// Alpha compositing on premultiplied RGBA rows: the Porter-Duff operators over two inputs, A in a
// matte over B, the unary darken, dissolve and opaque, and the scaling of an image by a gray matte.
// Every product of a byte by an alpha or a matte is one read of the multiply table. Each row picks
// its loop by the inputs' band counts once, so the loops themselves do not branch on them. The
// helpers that the band-extraction and blend operators share with these are defined here too.
#include <cstring>

#include "compositeinputs.h"
#include "qv/qvbandextract.h"
#include "qv/qvcomposite.h"
#include "qv/qvconvert.h"
#include "qv/qvmultiply.h"

using qv::Multiply;
using qv::detail::RowBytes;
using qv::detail::SmallestSize;
using qv::detail::SourceHandover;
using qv::detail::WritableRowBytes;

// ---- shared by the compositing, band and blend operators ----

namespace qv::detail {

// Width and height are minimised separately, so 100×50 and 80×60 give 80×50, a size none of the
// sources need have. Null sources are skipped, and the first source present sets both values; with
// none, the default QVSIZE is returned.
QVSIZE SmallestSize(std::initializer_list<QVF*> sources) {
  bool any = false;
  QVSIZE smallest;
  for (QVF* source : sources) {
    if (!source) continue;
    QVSIZE size = source->SIZE();
    if (!any || size.first < smallest.first) smallest.first = size.first;
    if (!any || size.second < smallest.second) smallest.second = size.second;
    any = true;
  }
  return smallest;
}

// Folds three failures into one null result: no buffer, a row shorter than the caller is about to
// read, and a buffer without row memory. The PROCESSROW methods depend on this check, because
// their loops index up to the requested length without testing again.
const uint8_t* RowBytes(const QVBUFFER* buffer, int64_t bytes) {
  if (!buffer || buffer->BYTESPERROW() < bytes) return nullptr;
  return static_cast<const uint8_t*>(buffer->CONSTROW());
}

uint8_t* WritableRowBytes(QVBUFFER* buffer, int64_t bytes) {
  if (!buffer || buffer->BYTESPERROW() < bytes) return nullptr;
  return static_cast<uint8_t*>(buffer->ROW());
}

// Rounds the row up to whole 32-bit words: 33 pixels of 1 bit give (33 + 31) / 32 = 2 words, so 8
// bytes, while 32 pixels give 4. The result is 64-bit because a wide row can exceed int32_t, and
// callers that allocate from it compare it with INT32_MAX first.
int64_t RowBytesOf(int32_t width, int32_t bitsPerPixel) {
  if (width <= 0) return 0;
  return (int64_t(width) * bitsPerPixel + 31) / 32 * 4;
}

// Destroys the stages that connecting put in front of a source while leaving the source itself
// alive. When the source was connected directly, connection equals source and nothing is deleted;
// the caller still has to empty its own slot.
void Disconnect(QVREADCONTEXT* connection, QVREADCONTEXT* source) {
  if (!connection || connection == source) return;
  // Every stage a connection puts in front of a source holds what it reads in its input slot 0.
  QVREADCONTEXT* holder = connection;
  while (holder->inputs[0] && holder->inputs[0] != source) holder = holder->inputs[0];
  if (holder->inputs[0] == source) {
    // A colour converter refers to its source twice, through inputs[0] and through input. Both
    // have to be cleared before the delete below, or destroying the converter could still reach
    // the caller's source.
    holder->inputs[0] = nullptr;
    if (auto* converter = dynamic_cast<QVIMAGECOLORCONVERT*>(holder)) converter->input = nullptr;
  }
  delete connection;
}

// Has to run before the operator is constructed, since connecting can relabel a source's colour
// space and Complete restores the one recorded here. At most four sources are kept.
SourceHandover::SourceHandover(std::initializer_list<QVF*> sources) {
  for (QVF* source : sources) {
    if (count_ == 4) break;
    QVREADCONTEXT* context = source ? source->CASTTOREADCONTEXT() : nullptr;
    contexts_[count_] = context;
    if (context) spaces_[count_] = context->COLORSPACE();
    // Null sources are counted too, so that entry i here keeps matching input slot i of the
    // filter.
    ++count_;
  }
}

// Decides whether a freshly built operator is usable, as the constructors report no failure
// themselves. It needs an adapter with a band reader, an output row long enough for the adapter's
// width and pixel type, and a filled slot for each source that was given. On failure the filter is
// destroyed and null is returned, with the sources still belonging to the caller.
QVF* SourceHandover::Complete(QVFILTER* filter, const QVBUFFER* output) {
  if (!filter) return nullptr;
  IQVFILTER* adapter = filter->adapter;
  bool complete = adapter && adapter->bandReaders[0];
  if (complete) {
    int64_t bytes = RowBytesOf(adapter->width, qv::PixTypInfo(adapter->pixTyp).bitsPerPixel);
    complete = RowBytes(output, bytes) != nullptr;
  }
  for (int32_t i = 0; complete && i < count_; ++i) complete = !contexts_[i] || adapter->inputs[i];
  if (complete) return filter;

  // Each slot is emptied after its connection stages are gone, so that deleting the filter
  // afterwards finds no source left to touch.
  for (int32_t i = 0; adapter && i < count_; ++i) {
    Disconnect(adapter->inputs[i], contexts_[i]);
    adapter->inputs[i] = nullptr;
  }
  // A non-visual source may have been relabelled in place to be connected.
  for (int32_t i = 0; i < count_; ++i)
    if (contexts_[i]) contexts_[i]->SETCOLORSPACE(spaces_[i]);
  delete filter;
  return nullptr;
}

}  // namespace qv::detail

namespace {

// The type a colour input is connected at: four bands stay four, anything else becomes three.
int16_t ConnectionType(QVF* source) { return source && qv::PixTypInfo(source->PIXTYP()).bands == 4 ? 4 : 3; }

// A negative width counts as zero, which keeps the byte counts and loop bounds derived from it
// from going negative.
int32_t PixelsOf(QVFILTER& filter) {
  int32_t width = filter.SIZE().WIDTH();
  return width > 0 ? width : 0;
}

// Three-band pixels take four bytes as well, so this one length serves both kinds of colour input
// and the output.
int64_t PixelBytes(QVFILTER& filter) { return int64_t(PixelsOf(filter)) * 4; }

inline uint8_t Inverse(uint8_t v) { return uint8_t(255 - v); }

}  // namespace

// ---- the bases ----

QVFALPHA1COMPOSITE::QVFALPHA1COMPOSITE(QVF* a, int32_t f)
    : QVFILTER(1), inputType(ConnectionType(a)), factor(f), output(nullptr) {
  // The output has four bands whatever A has, because each unary operator writes an alpha even for
  // a three-band A. A slot or buffer that could not be filled is not reported here;
  // SourceHandover::Complete finds it.
  INIT(a ? a->SIZE() : QVSIZE(), QVPIXTYP(4), HURGB);
  CONNECTINPUT(0, a, QVPIXTYP(inputType), HURGB);
  output = NEWQVBUFFER(BYTESPERROW(), nullptr);
}

QVFALPHA1COMPOSITE::~QVFALPHA1COMPOSITE() { delete output; }

// The factor is stored as given and clamped on use: −5 acts as 0 and 300 as 255. Without the clamp
// the cast would wrap 300 to 44.
uint8_t QVFALPHA1COMPOSITE::Factor() const { return uint8_t(factor < 0 ? 0 : (factor > 255 ? 255 : factor)); }

// The shared frame of the unary operators: it fetches and checks the rows, then leaves the pixels
// to the derived COMPOSITEROW, which may therefore assume valid pointers and PixelBytes() readable
// and writable bytes.
const QVBUFFER* QVFALPHA1COMPOSITE::PROCESSROW() {
  int64_t bytes = PixelBytes(*this);
  const uint8_t* a = RowBytes(GETNEXTINPUTROW(0), bytes);
  uint8_t* out = WritableRowBytes(output, bytes);
  if (!a || !out) return nullptr;
  COMPOSITEROW(out, a);
  return output;
}

QVFALPHA2COMPOSITE::QVFALPHA2COMPOSITE(QVF* a, QVF* b)
    : QVFILTER(2), typeA(ConnectionType(a)), typeB(ConnectionType(b)), output(nullptr) {
  INIT(SmallestSize({a, b}), QVPIXTYP(4), HURGB);
  CONNECTINPUT(0, a, QVPIXTYP(typeA), HURGB);
  CONNECTINPUT(1, b, QVPIXTYP(typeB), HURGB);
  output = NEWQVBUFFER(BYTESPERROW(), nullptr);
}

QVFALPHA2COMPOSITE::~QVFALPHA2COMPOSITE() { delete output; }

// Both inputs are pulled before either is tested, so they stay on the same row even when one of
// them delivers nothing usable.
const QVBUFFER* QVFALPHA2COMPOSITE::PROCESSROW() {
  int64_t bytes = PixelBytes(*this);
  const uint8_t* a = RowBytes(GETNEXTINPUTROW(0), bytes);
  const uint8_t* b = RowBytes(GETNEXTINPUTROW(1), bytes);
  uint8_t* out = WritableRowBytes(output, bytes);
  if (!a || !b || !out) return nullptr;
  COMPOSITEROW(out, a, b);
  return output;
}

QVFALPHA3COMPOSITE::QVFALPHA3COMPOSITE(QVF* a, QVF* b, QVF* matte)
    : QVFILTER(3), typeA(ConnectionType(a)), typeB(ConnectionType(b)), output(nullptr) {
  INIT(SmallestSize({a, b, matte}), QVPIXTYP(4), HURGB);
  CONNECTINPUT(0, a, QVPIXTYP(typeA), HURGB);
  CONNECTINPUT(1, b, QVPIXTYP(typeB), HURGB);
  // The matte of an RGBA image is its alpha band.
  QVF* m = matte;
  // The extraction stage becomes the owner of the matte, and m then differs from matte, which the
  // check after connecting relies on. If the stage cannot be made, m is null, slot 2 stays empty
  // and the operator is later rejected as incomplete.
  if (matte && qv::PixTypInfo(matte->PIXTYP()).bands > 3) m = NEWQVFBANDEXTRACT(matte, 3, 1);
  if (m) CONNECTINPUT(2, m, QVPIXTYP(2), HUGRAY);
  // An extraction stage that slot 2 did not accept has no other owner, so it is destroyed here
  // without the caller's matte.
  if (m && m != matte && (!adapter || !adapter->inputs[2]))
    qv::detail::Disconnect(m->CASTTOREADCONTEXT(), matte->CASTTOREADCONTEXT());  // not taken
  output = NEWQVBUFFER(BYTESPERROW(), nullptr);
}

QVFALPHA3COMPOSITE::~QVFALPHA3COMPOSITE() { delete output; }

const QVBUFFER* QVFALPHA3COMPOSITE::PROCESSROW() {
  int64_t bytes = PixelBytes(*this);
  const uint8_t* a = RowBytes(GETNEXTINPUTROW(0), bytes);
  const uint8_t* b = RowBytes(GETNEXTINPUTROW(1), bytes);
  // The matte is one byte per pixel, so its row is checked against the pixel count and not against
  // the four-byte length used for A and B.
  const uint8_t* m = RowBytes(GETNEXTINPUTROW(2), PixelsOf(*this));
  uint8_t* out = WritableRowBytes(output, bytes);
  if (!a || !b || !m || !out) return nullptr;
  COMPOSITEROW(out, a, b, m);
  return output;
}

// ---- the two-input operators ----
// a and b point at A's and B's pixels, four bytes each; a 3-band input's byte 3 is never read.

QVFAOVERB::QVFAOVERB(QVF* a, QVF* b) : QVFALPHA2COMPOSITE(a, b) {}
QVFAOVERB::~QVFAOVERB() {}

// Computes A + B × (255 − alpha of A). The sum is not clamped: it fits a byte because a
// premultiplied A has no band above its alpha, so it is at most alpha + (255 − alpha) = 255. With
// a band above its alpha the cast could wrap.
void QVFAOVERB::COMPOSITEROW(uint8_t* out, const uint8_t* a, const uint8_t* b) {
  const int64_t end = PixelBytes(*this);
  if (typeA != 4) {
    // An opaque A hides B.
    for (int64_t x = 0; x < end; x += 4) {
      std::memcpy(out + x, a + x, 3);
      out[x + 3] = 255;
    }
  } else if (typeB != 4) {
    for (int64_t x = 0; x < end; x += 4) {
      uint8_t k = Inverse(a[x + 3]);
      for (int c = 0; c < 3; ++c) out[x + c] = uint8_t(a[x + c] + Multiply(b[x + c], k));
      // With an opaque B the result alpha is alpha + (255 − alpha), which is 255 for any A, so it
      // is written directly.
      out[x + 3] = 255;
    }
  } else {
    for (int64_t x = 0; x < end; x += 4) {
      uint8_t k = Inverse(a[x + 3]);
      for (int c = 0; c < 4; ++c) out[x + c] = uint8_t(a[x + c] + Multiply(b[x + c], k));
    }
  }
}

QVFAINB::QVFAINB(QVF* a, QVF* b) : QVFALPHA2COMPOSITE(a, b) {}
QVFAINB::~QVFAINB() {}

// Computes A × alpha of B over all bands, so the result stays premultiplied. B's colour bytes play
// no part.
void QVFAINB::COMPOSITEROW(uint8_t* out, const uint8_t* a, const uint8_t* b) {
  const int64_t end = PixelBytes(*this);
  if (typeB != 4) {
    // An opaque B keeps all of A (the factory makes this operator only over a four-band B).
    for (int64_t x = 0; x < end; x += 4) {
      std::memcpy(out + x, a + x, 3);
      out[x + 3] = typeA == 4 ? a[x + 3] : uint8_t(255);
    }
  } else if (typeA != 4) {
    for (int64_t x = 0; x < end; x += 4) {
      uint8_t beta = b[x + 3];
      for (int c = 0; c < 3; ++c) out[x + c] = Multiply(a[x + c], beta);
      // A three-band A counts as alpha 255, and 255 scaled by beta is beta itself; A's byte 3 is
      // not read.
      out[x + 3] = beta;
    }
  } else {
    for (int64_t x = 0; x < end; x += 4) {
      uint8_t beta = b[x + 3];
      for (int c = 0; c < 4; ++c) out[x + c] = Multiply(a[x + c], beta);
    }
  }
}

QVFAOUTB::QVFAOUTB(QVF* a, QVF* b) : QVFALPHA2COMPOSITE(a, b) {}
QVFAOUTB::~QVFAOUTB() {}

// The counterpart of QVFAINB: A is scaled by what B leaves uncovered. A B alpha of 64 gives k =
// 191, so about three quarters of A remains.
void QVFAOUTB::COMPOSITEROW(uint8_t* out, const uint8_t* a, const uint8_t* b) {
  const int64_t end = PixelBytes(*this);
  if (typeB != 4) {
    // Nothing of A lies outside an opaque B.
    std::memset(out, 0, size_t(end));
  } else if (typeA != 4) {
    for (int64_t x = 0; x < end; x += 4) {
      uint8_t k = Inverse(b[x + 3]);
      for (int c = 0; c < 3; ++c) out[x + c] = Multiply(a[x + c], k);
      out[x + 3] = k;
    }
  } else {
    for (int64_t x = 0; x < end; x += 4) {
      uint8_t k = Inverse(b[x + 3]);
      for (int c = 0; c < 4; ++c) out[x + c] = Multiply(a[x + c], k);
    }
  }
}

QVFAATOPB::QVFAATOPB(QVF* a, QVF* b) : QVFALPHA2COMPOSITE(a, b) {}
QVFAATOPB::~QVFAATOPB() {}

// Computes A × alpha of B + B × (255 − alpha of A). The three branches with an opaque input are
// this formula with one factor fixed: an opaque A drops the B term, and an opaque B leaves A
// whole, as in A over B.
void QVFAATOPB::COMPOSITEROW(uint8_t* out, const uint8_t* a, const uint8_t* b) {
  const int64_t end = PixelBytes(*this);
  if (typeA != 4 && typeB != 4) {
    for (int64_t x = 0; x < end; x += 4) {
      std::memcpy(out + x, a + x, 3);
      out[x + 3] = 255;
    }
  } else if (typeA != 4) {
    for (int64_t x = 0; x < end; x += 4) {
      uint8_t beta = b[x + 3];
      for (int c = 0; c < 3; ++c) out[x + c] = Multiply(a[x + c], beta);
      out[x + 3] = beta;
    }
  } else if (typeB != 4) {
    for (int64_t x = 0; x < end; x += 4) {
      uint8_t k = Inverse(a[x + 3]);
      for (int c = 0; c < 3; ++c) out[x + c] = uint8_t(a[x + c] + Multiply(b[x + c], k));
      out[x + 3] = 255;
    }
  } else {
    for (int64_t x = 0; x < end; x += 4) {
      uint8_t k = Inverse(a[x + 3]), beta = b[x + 3];
      for (int c = 0; c < 3; ++c) out[x + c] = uint8_t(Multiply(a[x + c], beta) + Multiply(b[x + c], k));
      // The two alpha terms, αA × αB and αB × (1 − αA), add up to αB, so B's alpha is copied. This
      // also avoids the rounding of two table reads.
      out[x + 3] = beta;
    }
  }
}

QVFAXORB::QVFAXORB(QVF* a, QVF* b) : QVFALPHA2COMPOSITE(a, b) {}
QVFAXORB::~QVFAXORB() {}

// Keeps each image only where the other is absent: A × (255 − alpha of B) + B × (255 − alpha of
// A). If one input is opaque the other's term vanishes, which is why the middle branches scale a
// single image and write k as the alpha.
void QVFAXORB::COMPOSITEROW(uint8_t* out, const uint8_t* a, const uint8_t* b) {
  const int64_t end = PixelBytes(*this);
  if (typeA != 4 && typeB != 4) {
    // Two opaque inputs cancel out.
    std::memset(out, 0, size_t(end));
  } else if (typeA != 4) {
    for (int64_t x = 0; x < end; x += 4) {
      uint8_t k = Inverse(b[x + 3]);
      for (int c = 0; c < 3; ++c) out[x + c] = Multiply(a[x + c], k);
      out[x + 3] = k;
    }
  } else if (typeB != 4) {
    // Here B is the opaque input, so A contributes nothing but its alpha and the colour comes from
    // B.
    for (int64_t x = 0; x < end; x += 4) {
      uint8_t k = Inverse(a[x + 3]);
      for (int c = 0; c < 3; ++c) out[x + c] = Multiply(b[x + c], k);
      out[x + 3] = k;
    }
  } else {
    for (int64_t x = 0; x < end; x += 4) {
      uint8_t ka = Inverse(a[x + 3]), kb = Inverse(b[x + 3]);
      for (int c = 0; c < 4; ++c) out[x + c] = uint8_t(Multiply(a[x + c], kb) + Multiply(b[x + c], ka));
    }
  }
}

QVFAPLUSB::QVFAPLUSB(QVF* a, QVF* b) : QVFALPHA2COMPOSITE(a, b) {}
QVFAPLUSB::~QVFAPLUSB() {}

void QVFAPLUSB::COMPOSITEROW(uint8_t* out, const uint8_t* a, const uint8_t* b) {
  const int64_t end = PixelBytes(*this);
  // The bytes are promoted to int before adding, so 200 + 100 is seen as 300 and held at 255
  // instead of wrapping to 44.
  auto add = [](uint8_t x, uint8_t y) { return uint8_t(x + y > 255 ? 255 : x + y); };
  // One opaque input is enough to bring the clamped alpha sum to 255, so both mixed cases share
  // this loop and the byte 3 of a three-band input is not read.
  if (typeA != 4 || typeB != 4) {
    for (int64_t x = 0; x < end; x += 4) {
      for (int c = 0; c < 3; ++c) out[x + c] = add(a[x + c], b[x + c]);
      out[x + 3] = 255;
    }
  } else {
    for (int64_t x = 0; x < end; x += 4)
      for (int c = 0; c < 4; ++c) out[x + c] = add(a[x + c], b[x + c]);
  }
}

// ---- A in the matte, over B ----

QVFAINCOVERB::QVFAINCOVERB(QVF* a, QVF* b, QVF* matte) : QVFALPHA3COMPOSITE(a, b, matte) {}
QVFAINCOVERB::~QVFAINCOVERB() {}

// Computes (A in matte) over B in one pass. A's own alpha and the matte are combined first, and B
// is then scaled by what that product leaves free.
void QVFAINCOVERB::COMPOSITEROW(uint8_t* out, const uint8_t* a, const uint8_t* b, const uint8_t* m) {
  const int32_t width = PixelsOf(*this);
  // Where the matte (or a four-band A) is clear, B shows unchanged: an opaque B as (B, 255).
  if (typeA != 4 && typeB != 4) {
    for (int32_t x = 0; x < width; ++x) {
      const uint8_t* pa = a + int64_t(x) * 4;
      const uint8_t* pb = b + int64_t(x) * 4;
      uint8_t* po = out + int64_t(x) * 4;
      uint8_t mu = m[x], k = Inverse(mu);
      for (int c = 0; c < 3; ++c) po[c] = mu == 0 ? pb[c] : uint8_t(Multiply(pa[c], mu) + Multiply(pb[c], k));
      po[3] = 255;
    }
  } else if (typeB != 4) {
    for (int32_t x = 0; x < width; ++x) {
      const uint8_t* pa = a + int64_t(x) * 4;
      const uint8_t* pb = b + int64_t(x) * 4;
      uint8_t* po = out + int64_t(x) * 4;
      // A's effective alpha is its alpha times the matte: 128 and 128 give about 64, so k is about
      // 191. The colours below are multiplied by mu alone because they already carry A's alpha.
      uint8_t mu = m[x], k = Inverse(Multiply(pa[3], mu));
      // A pixel of A with alpha 0 is treated as clear even if its colour bytes are not zero;
      // otherwise those bytes would be added to B.
      bool clear = mu == 0 || pa[3] == 0;
      for (int c = 0; c < 3; ++c) po[c] = clear ? pb[c] : uint8_t(Multiply(pa[c], mu) + Multiply(pb[c], k));
      po[3] = 255;
    }
  } else if (typeA != 4) {
    for (int32_t x = 0; x < width; ++x) {
      const uint8_t* pa = a + int64_t(x) * 4;
      const uint8_t* pb = b + int64_t(x) * 4;
      uint8_t* po = out + int64_t(x) * 4;
      uint8_t mu = m[x], k = Inverse(mu);
      if (mu == 0) {
        // All four bytes of B are copied, alpha included, so untouched areas come through exactly
        // without a table read.
        std::memcpy(po, pb, 4);
        continue;
      }
      for (int c = 0; c < 3; ++c) po[c] = uint8_t(Multiply(pa[c], mu) + Multiply(pb[c], k));
      // A is opaque here, so its alpha inside the matte is mu itself, and B's alpha is added in
      // the share k.
      po[3] = uint8_t(mu + Multiply(pb[3], k));
    }
  } else {
    for (int32_t x = 0; x < width; ++x) {
      const uint8_t* pa = a + int64_t(x) * 4;
      const uint8_t* pb = b + int64_t(x) * 4;
      uint8_t* po = out + int64_t(x) * 4;
      uint8_t mu = m[x], k = Inverse(Multiply(pa[3], mu));
      if (mu == 0 || pa[3] == 0) {
        std::memcpy(po, pb, 4);
        continue;
      }
      for (int c = 0; c < 4; ++c) po[c] = uint8_t(Multiply(pa[c], mu) + Multiply(pb[c], k));
    }
  }
}

// ---- the unary operators ----

QVFDARKEN::QVFDARKEN(QVF* a, int32_t f) : QVFALPHA1COMPOSITE(a, f) {}
QVFDARKEN::~QVFDARKEN() {}

// Only the colours are scaled, so the image moves towards black while its coverage stays the same:
// factor 0 gives black with A's alpha, or with 255 for a three-band A.
void QVFDARKEN::COMPOSITEROW(uint8_t* out, const uint8_t* a) {
  const int64_t end = PixelBytes(*this);
  const uint8_t f = Factor();
  for (int64_t x = 0; x < end; x += 4) {
    for (int c = 0; c < 3; ++c) out[x + c] = Multiply(a[x + c], f);
    out[x + 3] = inputType == 4 ? a[x + 3] : uint8_t(255);
  }
}

QVFDISSOLVE::QVFDISSOLVE(QVF* a, int32_t f) : QVFALPHA1COMPOSITE(a, f) {}
QVFDISSOLVE::~QVFDISSOLVE() {}

// Colours and alpha are scaled together, which fades the image out and keeps it premultiplied. A
// three-band A counts as alpha 255, so its new alpha is the factor.
void QVFDISSOLVE::COMPOSITEROW(uint8_t* out, const uint8_t* a) {
  const int64_t end = PixelBytes(*this);
  const uint8_t f = Factor();
  if (inputType != 4) {
    for (int64_t x = 0; x < end; x += 4) {
      for (int c = 0; c < 3; ++c) out[x + c] = Multiply(a[x + c], f);
      out[x + 3] = f;
    }
  } else {
    for (int64_t x = 0; x < end; x += 4)
      for (int c = 0; c < 4; ++c) out[x + c] = Multiply(a[x + c], f);
  }
}

QVFOPAQUE::QVFOPAQUE(QVF* a, int32_t f) : QVFALPHA1COMPOSITE(a, f) {}
QVFOPAQUE::~QVFOPAQUE() {}

// The reverse of darken: the alpha is scaled and the colours are copied as they are. With a factor
// below 255 a colour can therefore end up above its alpha.
void QVFOPAQUE::COMPOSITEROW(uint8_t* out, const uint8_t* a) {
  const int64_t end = PixelBytes(*this);
  const uint8_t f = Factor();
  if (inputType != 4) {
    for (int64_t x = 0; x < end; x += 4) {
      std::memcpy(out + x, a + x, 3);
      out[x + 3] = f;
    }
  } else {
    for (int64_t x = 0; x < end; x += 4) {
      std::memcpy(out + x, a + x, 3);
      out[x + 3] = Multiply(a[x + 3], f);
    }
  }
}

// ---- A scaled by a matte ----

QVFALPHAATTACH::QVFALPHAATTACH(QVF* a, QVF* matte, int16_t invertFlag)
    : QVFILTER(2), invert(invertFlag), output(nullptr) {
  INIT(SmallestSize({a, matte}), QVPIXTYP(4), HURGB);
  // A three-band A comes through the RGB conversion with byte 3 = 255, so the matte becomes its
  // alpha.
  CONNECTINPUT(0, a, QVPIXTYP(4), HURGB);
  // The matte sits in slot 1, in the order in which the factories list the sources to
  // SourceHandover. It is asked for as one gray byte per pixel.
  CONNECTINPUT(1, matte, QVPIXTYP(2), HUGRAY);
  output = NEWQVBUFFER(BYTESPERROW(), nullptr);
}

QVFALPHAATTACH::~QVFALPHAATTACH() { delete output; }

const QVBUFFER* QVFALPHAATTACH::PROCESSROW() {
  const int32_t width = PixelsOf(*this);
  const uint8_t* a = RowBytes(GETNEXTINPUTROW(0), int64_t(width) * 4);
  const uint8_t* m = RowBytes(GETNEXTINPUTROW(1), width);
  uint8_t* out = WritableRowBytes(output, int64_t(width) * 4);
  if (!a || !m || !out) return nullptr;
  // Any non-zero flag inverts the matte; a matte byte of 40 then becomes 40 ^ 255 = 215. Choosing
  // the mask once keeps the test out of the pixel loop.
  const uint8_t flip = invert ? 255 : 0;  // 255 - m is m ^ 255
  for (int32_t x = 0; x < width; ++x) {
    uint8_t mu = uint8_t(m[x] ^ flip);
    for (int c = 0; c < 4; ++c) out[int64_t(x) * 4 + c] = Multiply(a[int64_t(x) * 4 + c], mu);
  }
  return output;
}

// ---- factories ----

QVF* NEWQVFALPHACOMPOSITE(int16_t code, QVF* a, QVF* b, QVF* matte) {
  if (!a || !b) return nullptr;
  // Without a matte, A is not restricted anywhere, so the operation falls back to plain A over B.
  if (code == 5 && !matte) code = 0;
  // A matte passed with any other code is not recorded or connected, so it remains the caller's.
  SourceHandover handover{a, b, code == 5 ? matte : nullptr};
  switch (code) {
    case 0:
      return handover.Take(new QVFAOVERB(a, b));
    case 1:
      if (b->PIXTYP() == 4) return handover.Take(new QVFAINB(a, b));
      // A B that is not of type 4 serves as the matte itself: A in B scales A by B's gray value.
      // Code 2 does the same with the matte inverted, keeping A where B is dark.
      return handover.Take(new QVFALPHAATTACH(a, b, 0));
    case 2:
      if (b->PIXTYP() == 4) return handover.Take(new QVFAOUTB(a, b));
      return handover.Take(new QVFALPHAATTACH(a, b, 1));
    case 3:
      return handover.Take(new QVFAATOPB(a, b));
    case 4:
      return handover.Take(new QVFAXORB(a, b));
    case 5:
      return handover.Take(new QVFAINCOVERB(a, b, matte));
    case 6:
      return handover.Take(new QVFAPLUSB(a, b));
    default:
      // An unknown code builds no operator, so nothing has been connected and the inputs are still
      // the caller's.
      return nullptr;
  }
}

QVF* NEWQVFALPHAUNARY(int16_t code, QVF* source, int32_t factor) {
  if (!source) return nullptr;
  SourceHandover handover{source};
  switch (code) {
    case 16:
      return handover.Take(new QVFDARKEN(source, factor));
    case 17:
      return handover.Take(new QVFDISSOLVE(source, factor));
    case 18:
      return handover.Take(new QVFOPAQUE(source, factor));
    default:
      // As with the two-input factory, an unknown code leaves the source untouched.
      return nullptr;
  }
}

QVF* NEWQVFALPHAATTACH(QVF* a, QVF* matte, int16_t invert) {
  if (!a || !matte) return nullptr;
  SourceHandover handover{a, matte};
  return handover.Take(new QVFALPHAATTACH(a, matte, invert));
}
