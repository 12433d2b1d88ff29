// Every translator of the built-in models, generated from a description of each pixel layout
// (channel form, channel family, where each channel lies), and the translation lists. The rules:
// channels of one family are converted form to form; RGB and HLS meet through the fixed-point
// conversions; colour becomes grey by the grey formula; a grey or alpha value goes into all
// colour channels; alpha is carried, made opaque or dropped; a model with alpha and image meets
// an alpha-only model through its alpha alone. Channels a rule does not name are left alone.
#include "translate.h"

#include <cstring>

#include "channel.h"

namespace canvas {
namespace {

enum Form { kChannel, kInt, kByte };
enum Family { kRgb, kHls, kGrey, kAlpha };

// Channel positions are element indices: 16-bit words for the channel and integer forms, bytes
// for the byte form. -1: the layout has no such channel.
template <Form F, Family Fam, int C0, int C1, int C2, int A, int Bytes>
struct Layout {
  static constexpr Form form = F;
  static constexpr Family family = Fam;
  static constexpr int c0 = C0, c1 = C1, c2 = C2, alpha = A;
  static constexpr int bytes = Bytes;

  static int16_t Get(const uint8_t* p, int index) {
    if constexpr (F == kByte) {
      return p[index];
    } else {
      int16_t v;
      std::memcpy(&v, p + 2 * index, 2);
      return v;
    }
  }
  static void Put(uint8_t* p, int index, int16_t v) {
    if constexpr (F == kByte) {
      p[index] = uint8_t(v);
    } else {
      std::memcpy(p + 2 * index, &v, 2);
    }
  }
};

using LRGB = Layout<kChannel, kRgb, 0, 1, 2, -1, 6>;
using LRGBA = Layout<kChannel, kRgb, 0, 1, 2, 3, 8>;
using LRGBAINT = Layout<kInt, kRgb, 0, 1, 2, 3, 8>;
using LRGBPACKED = Layout<kByte, kRgb, 0, 1, 2, -1, 4>;
using LRGBAPACKED = Layout<kByte, kRgb, 0, 1, 2, 3, 4>;
using LHLS = Layout<kChannel, kHls, 0, 1, 2, -1, 6>;
using LHLSA = Layout<kChannel, kHls, 0, 1, 2, 3, 8>;
using LHLSAINT = Layout<kInt, kHls, 0, 1, 2, 3, 8>;
using LMONOINT = Layout<kInt, kGrey, 0, -1, -1, -1, 2>;
using LMONO8 = Layout<kByte, kGrey, 0, -1, -1, -1, 1>;
using LALPHA8 = Layout<kByte, kAlpha, -1, -1, -1, 0, 1>;
using LRGBDIB = Layout<kByte, kRgb, 2, 1, 0, -1, 3>;  // B, G, R in memory

// A value from one form to another: bytes and integers meet as they are (the low byte when
// narrowing); channels are scaled with MulDiv and clamped where a channel is made.
template <Form From, Form To>
inline int16_t Conv(int16_t v) {
  if constexpr (From == To) {
    return v;
  } else if constexpr (To == kChannel) {
    return ClampChannel(Times16(v));
  } else if constexpr (From == kChannel) {
    int16_t n = Sixteenth(v);
    return To == kByte ? int16_t(uint8_t(n)) : n;
  } else if constexpr (To == kByte) {
    return int16_t(uint8_t(v));
  } else {
    return v;
  }
}

template <Form F>
constexpr int16_t Opaque() {
  return F == kChannel ? kChannelOne : 255;
}

template <Form F>
inline uint8_t To8(int16_t v) {
  return uint8_t(Conv<F, kByte>(v));
}

// The colour of a pixel with image in channel units, as R, G, B.
template <class S>
inline void RgbChannels(const uint8_t* s, int16_t& r, int16_t& g, int16_t& b) {
  int16_t c0 = Conv<S::form, kChannel>(S::Get(s, S::c0));
  if constexpr (S::family == kGrey) {
    r = g = b = c0;
  } else {
    int16_t c1 = Conv<S::form, kChannel>(S::Get(s, S::c1));
    int16_t c2 = Conv<S::form, kChannel>(S::Get(s, S::c2));
    if constexpr (S::family == kHls) {
      HlsToRgb(c0, c1, c2, r, g, b);
    } else {
      r = c0, g = c1, b = c2;
    }
  }
}

// The grey formula on the 8-bit values of a pixel with image.
template <class S>
inline uint8_t Grey8(const uint8_t* s) {
  if constexpr (S::family == kGrey) {
    return To8<S::form>(S::Get(s, S::c0));
  } else if constexpr (S::family == kRgb) {
    return GreyOf(To8<S::form>(S::Get(s, S::c0)), To8<S::form>(S::Get(s, S::c1)), To8<S::form>(S::Get(s, S::c2)));
  } else {
    int16_t r, g, b;
    RgbChannels<S>(s, r, g, b);
    return GreyOf(To8<kChannel>(r), To8<kChannel>(g), To8<kChannel>(b));
  }
}

// One value of form F into every colour channel of D.
template <Form F, class D>
inline void PutValue(uint8_t* d, int16_t v) {
  if constexpr (D::family == kGrey) {
    D::Put(d, D::c0, Conv<F, D::form>(v));
  } else if constexpr (D::family == kRgb) {
    int16_t c = Conv<F, D::form>(v);
    D::Put(d, D::c0, c);
    D::Put(d, D::c1, c);
    D::Put(d, D::c2, c);
  } else {
    int16_t c = Conv<F, kChannel>(v), h, l, s;
    RgbToHls(c, c, c, h, l, s);
    D::Put(d, D::c0, Conv<kChannel, D::form>(h));
    D::Put(d, D::c1, Conv<kChannel, D::form>(l));
    D::Put(d, D::c2, Conv<kChannel, D::form>(s));
  }
}

template <class S, class D>
inline void Pixel(uint8_t* d, const uint8_t* s) {
  if constexpr (D::family == kAlpha) {
    if constexpr (S::alpha >= 0) {
      D::Put(d, D::alpha, Conv<S::form, D::form>(S::Get(s, S::alpha)));
    } else {
      D::Put(d, D::alpha, Conv<kByte, D::form>(Grey8<S>(s)));
    }
  } else if constexpr (S::family == kAlpha) {
    int16_t a = S::Get(s, S::alpha);
    if constexpr (D::alpha >= 0) {
      D::Put(d, D::alpha, Conv<S::form, D::form>(a));
    } else {
      PutValue<S::form, D>(d, a);
    }
  } else {
    if constexpr (S::family == D::family) {
      D::Put(d, D::c0, Conv<S::form, D::form>(S::Get(s, S::c0)));
      if constexpr (S::family != kGrey) {
        D::Put(d, D::c1, Conv<S::form, D::form>(S::Get(s, S::c1)));
        D::Put(d, D::c2, Conv<S::form, D::form>(S::Get(s, S::c2)));
      }
    } else if constexpr (D::family == kGrey) {
      D::Put(d, D::c0, Conv<kByte, D::form>(Grey8<S>(s)));
    } else if constexpr (S::family == kGrey) {
      PutValue<S::form, D>(d, S::Get(s, S::c0));
    } else if constexpr (D::family == kHls) {
      int16_t r, g, b, h, l, sat;
      RgbChannels<S>(s, r, g, b);
      RgbToHls(r, g, b, h, l, sat);
      D::Put(d, D::c0, Conv<kChannel, D::form>(h));
      D::Put(d, D::c1, Conv<kChannel, D::form>(l));
      D::Put(d, D::c2, Conv<kChannel, D::form>(sat));
    } else {
      int16_t r, g, b;
      RgbChannels<S>(s, r, g, b);
      D::Put(d, D::c0, Conv<kChannel, D::form>(r));
      D::Put(d, D::c1, Conv<kChannel, D::form>(g));
      D::Put(d, D::c2, Conv<kChannel, D::form>(b));
    }
    if constexpr (D::alpha >= 0) {
      if constexpr (S::alpha >= 0) {
        D::Put(d, D::alpha, Conv<S::form, D::form>(S::Get(s, S::alpha)));
      } else {
        D::Put(d, D::alpha, Opaque<D::form>());
      }
    }
  }
}

template <class S, class D>
void Translate(void* destination, const void* source, uint16_t count) {
  auto* d = static_cast<uint8_t*>(destination);
  const auto* s = static_cast<const uint8_t*>(source);
  for (uint32_t i = 0; i < count; ++i, d += D::bytes, s += S::bytes) Pixel<S, D>(d, s);
}

// RGBPACKEDMODEL into RGBAPACKEDMODEL copies all four bytes: the alpha is what the spare held.
void PackedToAlphaPacked(void* destination, const void* source, uint16_t count) {
  std::memmove(destination, source, size_t(count) * 4);
}

#define ENTRY(THIS, OTHER) \
  { &CLSID_##OTHER##MODEL, &Translate<L##THIS, L##OTHER>, &Translate<L##OTHER, L##THIS> }
constexpr TRANSLATION kEnd = {nullptr, nullptr, nullptr};

const TRANSLATION kEmpty[] = {kEnd};
const TRANSLATION kRgbaList[] = {ENTRY(RGBA, RGB), kEnd};
const TRANSLATION kRgbaIntAlpha[] = {ENTRY(RGBAINT, RGBA), kEnd};
const TRANSLATION kRgbaIntOther[] = {ENTRY(RGBAINT, RGB), kEnd};
const TRANSLATION kPackedBoth[] = {ENTRY(RGBPACKED, RGBAINT), ENTRY(RGBPACKED, RGBA), kEnd};
const TRANSLATION kPackedOther[] = {ENTRY(RGBPACKED, RGB), kEnd};
const TRANSLATION kAlphaPackedAlpha[] = {ENTRY(RGBAPACKED, RGBAINT), ENTRY(RGBAPACKED, RGBA), kEnd};
const TRANSLATION kAlphaPackedOther[] = {
    {&CLSID_RGBPACKEDMODEL, &Translate<LRGBAPACKED, LRGBPACKED>, &PackedToAlphaPacked},
    ENTRY(RGBAPACKED, RGB), kEnd};
const TRANSLATION kHlsBoth[] = {ENTRY(HLS, RGBA), kEnd};
const TRANSLATION kHlsOther[] = {ENTRY(HLS, RGB), kEnd};
const TRANSLATION kHlsaAlpha[] = {ENTRY(HLSA, RGBA), kEnd};
const TRANSLATION kHlsaOther[] = {ENTRY(HLSA, HLS), ENTRY(HLSA, RGB), kEnd};
const TRANSLATION kHlsaIntAlpha[] = {ENTRY(HLSAINT, HLSA), ENTRY(HLSAINT, RGBA), kEnd};
const TRANSLATION kHlsaIntOther[] = {ENTRY(HLSAINT, HLS), ENTRY(HLSAINT, RGB), kEnd};
const TRANSLATION kMonoIntBoth[] = {ENTRY(MONOINT, RGBAPACKED), ENTRY(MONOINT, RGBAINT), ENTRY(MONOINT, RGBA), kEnd};
const TRANSLATION kMonoIntOther[] = {ENTRY(MONOINT, RGBPACKED), ENTRY(MONOINT, RGB), kEnd};
const TRANSLATION kMono8Both[] = {ENTRY(MONO8, RGBAPACKED), ENTRY(MONO8, RGBAINT), ENTRY(MONO8, RGBA), kEnd};
const TRANSLATION kMono8Other[] = {ENTRY(MONO8, MONOINT), ENTRY(MONO8, RGBPACKED), ENTRY(MONO8, RGB), kEnd};
const TRANSLATION kAlpha8Both[] = {ENTRY(ALPHA8, RGBAPACKED), ENTRY(ALPHA8, RGBAINT), ENTRY(ALPHA8, RGBA), kEnd};
const TRANSLATION kAlpha8Other[] = {ENTRY(ALPHA8, MONO8), ENTRY(ALPHA8, MONOINT), ENTRY(ALPHA8, RGBPACKED),
                                    ENTRY(ALPHA8, RGB), kEnd};
const TRANSLATION kDibBoth[] = {ENTRY(RGBDIB, RGBAPACKED), ENTRY(RGBDIB, RGBAINT), ENTRY(RGBDIB, RGBA), kEnd};
const TRANSLATION kDibOther[] = {ENTRY(RGBDIB, RGBPACKED), ENTRY(RGBDIB, RGB), ENTRY(RGBDIB, ALPHA8),
                                 ENTRY(RGBDIB, MONO8), ENTRY(RGBDIB, MONOINT), kEnd};
// The DIB grey and alpha models share the byte layout of MONO8MODEL and ALPHA8MODEL.
using LMONO8DIB = LMONO8;
using LALPHA8DIB = LALPHA8;
const TRANSLATION kMono8DibBoth[] = {ENTRY(MONO8DIB, RGBAPACKED), ENTRY(MONO8DIB, RGBAINT), ENTRY(MONO8DIB, RGBA), kEnd};
const TRANSLATION kMono8DibOther[] = {ENTRY(MONO8DIB, MONOINT), ENTRY(MONO8DIB, RGBDIB), ENTRY(MONO8DIB, RGBPACKED),
                                      ENTRY(MONO8DIB, RGB), kEnd};
const TRANSLATION kAlpha8DibBoth[] = {ENTRY(ALPHA8DIB, RGBAPACKED), ENTRY(ALPHA8DIB, RGBAINT),
                                      ENTRY(ALPHA8DIB, RGBA), kEnd};
const TRANSLATION kAlpha8DibOther[] = {ENTRY(ALPHA8DIB, MONO8), ENTRY(ALPHA8DIB, MONO8DIB),
                                       ENTRY(ALPHA8DIB, MONOINT), ENTRY(ALPHA8DIB, RGBDIB),
                                       ENTRY(ALPHA8DIB, RGBPACKED), ENTRY(ALPHA8DIB, RGB), kEnd};
#undef ENTRY

}  // namespace

const MODELLISTS kModelLists[kModelCount] = {
    {ListCondition::None, kEmpty, kEmpty},                     // RGBMODEL
    {ListCondition::None, kRgbaList, kRgbaList},               // RGBAMODEL
    {ListCondition::Alpha, kRgbaIntAlpha, kRgbaIntOther},      // RGBAINTMODEL
    {ListCondition::Both, kPackedBoth, kPackedOther},          // RGBPACKEDMODEL
    {ListCondition::Alpha, kAlphaPackedAlpha, kAlphaPackedOther},  // RGBAPACKEDMODEL
    {ListCondition::Both, kHlsBoth, kHlsOther},                // HLSMODEL
    {ListCondition::Alpha, kHlsaAlpha, kHlsaOther},            // HLSAMODEL
    {ListCondition::Alpha, kHlsaIntAlpha, kHlsaIntOther},      // HLSAINTMODEL
    {ListCondition::Both, kMonoIntBoth, kMonoIntOther},        // MONOINTMODEL
    {ListCondition::Both, kMono8Both, kMono8Other},            // MONO8MODEL
    {ListCondition::None, kEmpty, kEmpty},                     // RGBPLUSAMODEL
    {ListCondition::Both, kAlpha8Both, kAlpha8Other},          // ALPHA8MODEL
    {ListCondition::Both, kDibBoth, kDibOther},                // RGBDIBMODEL
    {ListCondition::Both, kMono8DibBoth, kMono8DibOther},      // MONO8DIBMODEL
    {ListCondition::Both, kAlpha8DibBoth, kAlpha8DibOther},    // ALPHA8DIBMODEL
};

}  // namespace canvas
