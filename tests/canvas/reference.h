// An independent statement of the colour-model rules for the tests: each model's layout, the
// translation lists as tables, a translator for any listed pair written case by case with the
// kernel's MulDiv, and the depth-2 chain search over the lists.
#pragma once

#include <cstdint>
#include <cstring>
#include <optional>
#include <vector>

#include "canvas/icanvas.h"
#include "platform/kernel.h"

namespace reference {

enum Model {
  RGB, RGBA, RGBAINT, RGBPACKED, RGBAPACKED, HLS, HLSA, HLSAINT, MONOINT, MONO8, RGBPLUSA, ALPHA8,
  RGBDIB, MONO8DIB, ALPHA8DIB, kCount
};

struct Info {
  const char* name;
  GUID id;
  int bytes;
  bool words;     // 16-bit channels
  bool channel;   // 4080-based (else 0..255)
  bool alpha, image;
  char kind;      // 'r' RGB, 'h' HLS, 'g' grey, 'a' alpha only
};

inline const Info kInfo[kCount] = {
    {"RGBMODEL", CLSID_RGBMODEL, 6, true, true, false, true, 'r'},
    {"RGBAMODEL", CLSID_RGBAMODEL, 8, true, true, true, true, 'r'},
    {"RGBAINTMODEL", CLSID_RGBAINTMODEL, 8, true, false, true, true, 'r'},
    {"RGBPACKEDMODEL", CLSID_RGBPACKEDMODEL, 4, false, false, false, true, 'r'},
    {"RGBAPACKEDMODEL", CLSID_RGBAPACKEDMODEL, 4, false, false, true, true, 'r'},
    {"HLSMODEL", CLSID_HLSMODEL, 6, true, true, false, true, 'h'},
    {"HLSAMODEL", CLSID_HLSAMODEL, 8, true, true, true, true, 'h'},
    {"HLSAINTMODEL", CLSID_HLSAINTMODEL, 8, true, false, true, true, 'h'},
    {"MONOINTMODEL", CLSID_MONOINTMODEL, 2, true, false, false, true, 'g'},
    {"MONO8MODEL", CLSID_MONO8MODEL, 1, false, false, false, true, 'g'},
    {"RGBPLUSAMODEL", CLSID_RGBPLUSAMODEL, 4, false, false, true, true, 'r'},
    {"ALPHA8MODEL", CLSID_ALPHA8MODEL, 1, false, false, true, false, 'a'},
    {"RGBDIBMODEL", CLSID_RGBDIBMODEL, 3, false, false, false, true, 'r'},
    {"MONO8DIBMODEL", CLSID_MONO8DIBMODEL, 1, false, false, false, true, 'g'},
    {"ALPHA8DIBMODEL", CLSID_ALPHA8DIBMODEL, 1, false, false, true, false, 'a'},
};

// The lists, as the model table gives them: (condition, list when it holds, list otherwise).
// Condition: 0 none, 1 the target has alpha, 2 the target has alpha and image.
struct Lists {
  int condition;
  std::vector<Model> holds, otherwise;
};
inline const Lists kLists[kCount] = {
    {0, {}, {}},
    {0, {RGB}, {RGB}},
    {1, {RGBA}, {RGB}},
    {2, {RGBAINT, RGBA}, {RGB}},
    {1, {RGBAINT, RGBA}, {RGBPACKED, RGB}},
    {2, {RGBA}, {RGB}},
    {1, {RGBA}, {HLS, RGB}},
    {1, {HLSA, RGBA}, {HLS, RGB}},
    {2, {RGBAPACKED, RGBAINT, RGBA}, {RGBPACKED, RGB}},
    {2, {RGBAPACKED, RGBAINT, RGBA}, {MONOINT, RGBPACKED, RGB}},
    {0, {}, {}},
    {2, {RGBAPACKED, RGBAINT, RGBA}, {MONO8, MONOINT, RGBPACKED, RGB}},
    {2, {RGBAPACKED, RGBAINT, RGBA}, {RGBPACKED, RGB, ALPHA8, MONO8, MONOINT}},
    {2, {RGBAPACKED, RGBAINT, RGBA}, {MONOINT, RGBDIB, RGBPACKED, RGB}},
    {2, {RGBAPACKED, RGBAINT, RGBA}, {MONO8, MONO8DIB, MONOINT, RGBDIB, RGBPACKED, RGB}},
};

inline const std::vector<Model>& ListFor(Model self, Model target) {
  const Lists& l = kLists[self];
  bool holds = l.condition == 1 ? kInfo[target].alpha : l.condition == 2 && kInfo[target].alpha && kInfo[target].image;
  return holds ? l.holds : l.otherwise;
}
inline bool Listed(Model self, Model target) {
  for (Model m : ListFor(self, target))
    if (m == target) return true;
  return false;
}

inline int16_t Clamp(int v) { return int16_t(v < 0 ? 0 : v > 4080 ? 4080 : v); }
inline int16_t Up(int v) { return Clamp(MulDiv(int16_t(v), 4080, 255)); }
inline int16_t Down(int v) { return MulDiv(int16_t(v), 255, 4080); }

inline void RgbToHls(int r, int g, int b, int16_t out[3]) {
  int16_t mx = int16_t(std::max(r, std::max(g, b))), mn = int16_t(std::min(r, std::min(g, b)));
  int16_t l = MulDiv(int16_t(mx + mn), 4080, 8160), d = int16_t(mx - mn), s = 0, h = 0;
  if (l > 0 && d > 0) {
    s = l < 2040 ? MulDiv(d, 4080, int16_t(mx + mn)) : MulDiv(d, 4080, int16_t(8160 - mx - mn));
    int rc = MulDiv(int16_t(mx - r), 4080, d), gc = MulDiv(int16_t(mx - g), 4080, d), bc = MulDiv(int16_t(mx - b), 4080, d);
    int hh = r == mx ? (g == mn ? bc + 20400 : 4080 - gc)
                     : g == mx ? (b == mn ? rc + 4080 : 12240 - bc) : (r == mn ? gc + 12240 : 20400 - rc);
    h = MulDiv(int16_t(hh), 4080, 24480);
  }
  out[0] = Clamp(h), out[1] = Clamp(l), out[2] = Clamp(s);
}

inline void HlsToRgb(int h, int l, int s, int16_t out[3]) {
  int16_t v = l <= 2040 ? MulDiv(int16_t(l), int16_t(s + 4080), 4080) : int16_t(s + l - MulDiv(int16_t(l), int16_t(s), 4080));
  if (v <= 0) {
    out[0] = out[1] = out[2] = 0;
    return;
  }
  int m = 2 * l - v;
  int sv = MulDiv(int16_t(v - m), 4080, v);
  int h6 = MulDiv(int16_t(h), 24480, 4080);
  int sextant = h6 / 4080, fraction = h6 - 4080 * sextant;
  int t = MulDiv(MulDiv(v, int16_t(sv), 4080), int16_t(fraction), 4080);
  int up = m + t, down = v - t;
  int rgb[3];
  switch (sextant) {
    case 1: rgb[0] = down, rgb[1] = v, rgb[2] = m; break;
    case 2: rgb[0] = m, rgb[1] = v, rgb[2] = up; break;
    case 3: rgb[0] = m, rgb[1] = down, rgb[2] = v; break;
    case 4: rgb[0] = up, rgb[1] = m, rgb[2] = v; break;
    case 5: rgb[0] = v, rgb[1] = m, rgb[2] = down; break;
    default: rgb[0] = v, rgb[1] = up, rgb[2] = m; break;
  }
  for (int i = 0; i < 3; ++i) out[i] = Clamp(int16_t(rgb[i]));
}

inline int Grey(int r, int g, int b) { return (77 * r + 150 * g + 29 * b + 128) / 256; }

// A pixel read as values: channels in memory order of the model's meaning (R, G, B or H, L, S,
// then A; grey; alpha).
struct Values {
  int v[4] = {0, 0, 0, 0};
};

inline int Read(const Info& m, const uint8_t* p, int i) {
  if (m.words) {
    int16_t w;
    std::memcpy(&w, p + 2 * i, 2);
    return w;
  }
  return p[i];
}
inline void Write(const Info& m, uint8_t* p, int i, int v) {
  if (m.words) {
    int16_t w = int16_t(v);
    std::memcpy(p + 2 * i, &w, 2);
  } else {
    p[i] = uint8_t(v);
  }
}
// Memory index of meaning k (0..2 colour, 3 alpha) in a model.
inline int Index(Model m, int k) {
  const Info& i = kInfo[m];
  if (i.kind == 'a') return k == 3 ? 0 : -1;
  if (i.kind == 'g') return k == 0 ? 0 : -1;
  if (k == 3) return i.alpha ? 3 : -1;
  if (m == RGBDIB) return 2 - k;
  return k;
}

// To an 8-bit value from a model's value; from 8-bit into a model's value.
inline int To8(const Info& m, int v) { return m.channel ? uint8_t(Down(v)) : uint8_t(v); }
inline int ValueBetween(const Info& from, const Info& to, int v) {
  if (from.channel == to.channel) return to.words ? v : uint8_t(v);
  if (to.channel) return Up(v);
  int d = Down(v);
  return to.words ? d : uint8_t(d);
}

// The translator of a listed pair, case by case.
inline void Translate(Model from, Model to, const uint8_t* s, uint8_t* d) {
  const Info& f = kInfo[from];
  const Info& t = kInfo[to];
  auto get = [&](int k) { return Read(f, s, Index(from, k)); };
  auto put = [&](int k, int v) { Write(t, d, Index(to, k), v); };
  if (from == RGBPACKED && to == RGBAPACKED) {
    std::memcpy(d, s, 4);
    return;
  }
  auto grey8 = [&]() {
    if (f.kind == 'g') return To8(f, get(0));
    if (f.kind == 'r') return Grey(To8(f, get(0)), To8(f, get(1)), To8(f, get(2)));
    int16_t rgb[3];
    HlsToRgb(f.channel ? get(0) : Up(get(0)), f.channel ? get(1) : Up(get(1)), f.channel ? get(2) : Up(get(2)), rgb);
    return Grey(uint8_t(Down(rgb[0])), uint8_t(Down(rgb[1])), uint8_t(Down(rgb[2])));
  };
  Info byte = kInfo[MONO8];
  if (t.kind == 'a') {
    put(3, f.alpha ? ValueBetween(f, t, get(3)) : ValueBetween(byte, t, grey8()));
    return;
  }
  if (f.kind == 'a') {
    int a = get(3);
    if (t.alpha) {
      put(3, ValueBetween(f, t, a));
    } else {
      for (int k = 0; k < (t.kind == 'g' ? 1 : 3); ++k) put(k, ValueBetween(f, t, a));
    }
    return;
  }
  if (t.kind == 'g') {
    put(0, ValueBetween(byte, t, grey8()));
  } else if (f.kind == 'g') {
    for (int k = 0; k < 3; ++k) put(k, ValueBetween(f, t, get(0)));
  } else if (f.kind == t.kind) {
    for (int k = 0; k < 3; ++k) put(k, ValueBetween(f, t, get(k)));
  } else {
    int c[3];
    for (int k = 0; k < 3; ++k) c[k] = f.channel ? get(k) : Up(get(k));
    int16_t out[3];
    if (t.kind == 'h') RgbToHls(c[0], c[1], c[2], out); else HlsToRgb(c[0], c[1], c[2], out);
    for (int k = 0; k < 3; ++k) put(k, t.channel ? out[k] : Down(out[k]));
  }
  if (t.alpha) put(3, f.alpha ? ValueBetween(f, t, get(3)) : (t.channel ? 4080 : 255));
}

// The chain the library should find from a picture's model to a requested one (depth 2), as
// the list of models visited after the first; nullopt when there is none.
inline bool Direct(Model from, Model to) { return Listed(from, to) || Listed(to, from); }
inline std::optional<std::vector<Model>> Chain(Model from, Model to) {
  if (from == to) return std::vector<Model>{};
  if (Direct(from, to)) return std::vector<Model>{to};
  const auto& a = ListFor(from, to);
  const auto& b = ListFor(to, from);
  for (size_t i = 0; i < a.size() || i < b.size(); ++i) {
    if (i < a.size() && Listed(from, a[i]) && Direct(a[i], to)) return std::vector<Model>{a[i], to};
    if (i < b.size() && Listed(to, b[i]) && Direct(from, b[i])) return std::vector<Model>{b[i], to};
  }
  return std::nullopt;
}

// A pixel carried along a chain, each step through zeroed memory.
inline std::vector<uint8_t> Along(Model from, const std::vector<Model>& chain, std::vector<uint8_t> pixel) {
  Model at = from;
  for (Model next : chain) {
    std::vector<uint8_t> out(size_t(kInfo[next].bytes), 0);
    Translate(at, next, pixel.data(), out.data());
    pixel = out;
    at = next;
  }
  return pixel;
}

}  // namespace reference
