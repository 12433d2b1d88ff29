// The row and column steps of the fixed-point low-pass filter: a plain reference of each, and a
// faster variant beside it that gives the same bytes. The lower sliding sum of a group only ever
// shows bits 20-29 of (d << 10) + t, which depend on the last three samples alone, so the fast
// steps compute it afresh; the upper sum carries between samples and keeps its recurrence. The
// column step runs along the row with its sums stored group by group, so that the compiler can
// vectorise it (SSE2 always, AVX2 with gathers chosen at run time where the processor has it); for
// one group it can take the rows' table entries, looked up once a row, and needs no gathers.
#include <cstring>

#include "filters_private.h"

namespace qv::detail {

namespace {

// An 8-bit sample from a sum of lanes: a quarter of it, within 0 ... 255.
inline uint8_t SampleOf(int32_t acc) {
  if (acc < 0) return 0;
  acc /= 4;
  return uint8_t(acc > 255 ? 255 : acc);
}

// Bits 20-29 of the lower sum of three table entries a (oldest), b and c (newest), computed as the
// reference's shifts do in 32 bits.
inline int32_t LowerLane(uint32_t a, uint32_t b, uint32_t c) {
  uint32_t d = (((a << 10) + b) << 10) + c;
  return int32_t((d >> 20) & 0x3FF);
}

// The row step of one group in two passes: the samples' entries (one look-up a sample) with the
// upper sums along the row (the one recurrence, a shift and an add a sample), then the lanes
// combined into bytes, which vectorises. scratch holds width + 2 entries, then width sums.
void RowStepsOneGroup(const uint32_t* t0, int32_t bias, const uint8_t* x, int32_t width, uint32_t* scratch,
                      uint8_t* __restrict out) {
  uint32_t* __restrict e = scratch;
  int32_t* __restrict sums = reinterpret_cast<int32_t*>(scratch + width + 2);
  // The look-ups ride along the recurrence, which they do not feed: its shift and add set the pace.
  int32_t u = int32_t(t0[x[-1]]) + (int32_t(t0[x[-2]]) >> 10);
  for (int32_t c = 0; c < width; ++c) {
    const uint32_t entry = t0[x[c]];
    e[c] = entry;
    sums[c] = u = int32_t(entry) + (u >> 10);
  }
  e[width] = t0[x[width]];
  e[width + 1] = t0[x[width + 1]];
  for (int32_t c = 0; c < width; ++c) {
    const uint32_t d = (((e[c] << 10) + e[c + 1]) << 10) + e[c + 2];
    const int32_t acc = -bias + (sums[c] & 0x3FF) + int32_t((d >> 20) & 0x3FF);
    const int32_t s = acc < 0 ? 0 : acc >> 2;
    out[c] = uint8_t(s > 255 ? 255 : s);
  }
}

// The row step with the group count known at compile time (0 for any count).
template <int32_t kGroups>
void RowSteps(uint32_t* const* t, int32_t bias, int32_t runtimeGroups, const uint8_t* x, int32_t width,
              int32_t* upper, uint8_t* out) {
  const int32_t groups = kGroups > 0 ? kGroups : runtimeGroups;
  for (int32_t k = 0; k < groups; ++k)
    upper[k] = int32_t(t[k][x[-3 * k - 1]]) + (int32_t(t[k][x[-3 * k - 2]]) >> 10);
  for (int32_t c = 0; c < width; ++c) {
    int32_t acc = -bias;
    for (int32_t k = 0; k < groups; ++k) {
      const uint32_t* tk = t[k];
      upper[k] = int32_t(tk[x[c - 3 * k]]) + (upper[k] >> 10);
      const uint8_t* s = x + c + 3 * k;
      acc += (upper[k] & 0x3FF) + LowerLane(tk[s[0]], tk[s[1]], tk[s[2]]);
    }
    out[c] = SampleOf(acc);
  }
}

// The column step's body, compiled once for the baseline and once for AVX2.
inline void ColumnSteps(uint32_t* const* t, int32_t bias, int32_t groups, uint8_t* const* ring, int32_t centre,
                        int32_t width, int32_t* upper, bool first, int32_t* acc, uint8_t* out) {
  for (int32_t c = 0; c < width; ++c) acc[c] = -bias;
  for (int32_t k = 0; k < groups; ++k) {
    const uint32_t* __restrict tk = t[k];
    int32_t* __restrict u = upper + int64_t(k) * width;
    const uint8_t* __restrict now = ring[centre - 3 * k];
    const uint8_t* __restrict a = ring[centre + 3 * k];
    const uint8_t* __restrict b = ring[centre + 3 * k + 1];
    const uint8_t* __restrict cc = ring[centre + 3 * k + 2];
    int32_t* __restrict sum = acc;
    if (first) {
      const uint8_t* p1 = ring[centre - 3 * k - 1];
      const uint8_t* p2 = ring[centre - 3 * k - 2];
      for (int32_t c = 0; c < width; ++c) u[c] = int32_t(tk[p1[c]]) + (int32_t(tk[p2[c]]) >> 10);
    }
    for (int32_t c = 0; c < width; ++c) {
      int32_t v = int32_t(tk[now[c]]) + (u[c] >> 10);
      u[c] = v;
      uint32_t d = (((tk[a[c]] << 10) + tk[b[c]]) << 10) + tk[cc[c]];
      sum[c] += (v & 0x3FF) + int32_t((d >> 20) & 0x3FF);
    }
  }
  for (int32_t c = 0; c < width; ++c) {
    int32_t s = acc[c] < 0 ? 0 : acc[c] / 4;
    out[c] = uint8_t(s > 255 ? 255 : s);
  }
}

// The column step of one group from the rows' entries: the centre row is the newest row of the
// upper sum and the oldest of the three that give the lower one.
inline void ColumnEntrySteps(int32_t bias, const uint32_t* const* entries, int32_t width, int32_t* __restrict u,
                             bool first, uint8_t* __restrict out) {
  const uint32_t* __restrict p2 = entries[0];
  const uint32_t* __restrict p1 = entries[1];
  const uint32_t* __restrict now = entries[2];
  const uint32_t* __restrict b = entries[3];
  const uint32_t* __restrict c = entries[4];
  if (first)
    for (int32_t i = 0; i < width; ++i) u[i] = int32_t(p1[i]) + (int32_t(p2[i]) >> 10);
  for (int32_t i = 0; i < width; ++i) {
    const int32_t v = int32_t(now[i]) + (u[i] >> 10);
    u[i] = v;
    const uint32_t d = (((now[i] << 10) + b[i]) << 10) + c[i];
    const int32_t acc = -bias + (v & 0x3FF) + int32_t((d >> 20) & 0x3FF);
    const int32_t s = acc < 0 ? 0 : acc >> 2;
    out[i] = uint8_t(s > 255 ? 255 : s);
  }
}

void ColumnEntriesBaseline(int32_t bias, const uint32_t* const* entries, int32_t width, int32_t* u, bool first,
                           uint8_t* out) {
  ColumnEntrySteps(bias, entries, width, u, first, out);
}

void ColumnBaseline(uint32_t* const* t, int32_t bias, int32_t groups, uint8_t* const* ring, int32_t centre,
                    int32_t width, int32_t* upper, bool first, int32_t* acc, uint8_t* out) {
  ColumnSteps(t, bias, groups, ring, centre, width, upper, first, acc, out);
}

#if defined(__x86_64__) || defined(__i386__)
#define LIMNER_HAS_AVX2_VARIANT 1
__attribute__((target("avx2"))) void ColumnAvx2(uint32_t* const* t, int32_t bias, int32_t groups,
                                                uint8_t* const* ring, int32_t centre, int32_t width,
                                                int32_t* upper, bool first, int32_t* acc, uint8_t* out) {
  ColumnSteps(t, bias, groups, ring, centre, width, upper, first, acc, out);
}
__attribute__((target("avx2"))) void ColumnEntriesAvx2(int32_t bias, const uint32_t* const* entries,
                                                       int32_t width, int32_t* u, bool first, uint8_t* out) {
  ColumnEntrySteps(bias, entries, width, u, first, out);
}
#endif

using ColumnEntriesFunction = void (*)(int32_t, const uint32_t* const*, int32_t, int32_t*, bool, uint8_t*);

ColumnEntriesFunction ChooseColumnEntries() {
#ifdef LIMNER_HAS_AVX2_VARIANT
  if (__builtin_cpu_supports("avx2")) return ColumnEntriesAvx2;
#endif
  return ColumnEntriesBaseline;
}

using ColumnFunction = void (*)(uint32_t* const*, int32_t, int32_t, uint8_t* const*, int32_t, int32_t, int32_t*,
                                bool, int32_t*, uint8_t*);

ColumnFunction ChooseColumn(bool allowWide) {
#ifdef LIMNER_HAS_AVX2_VARIANT
  if (allowWide && __builtin_cpu_supports("avx2")) return ColumnAvx2;
#else
  (void)allowWide;
#endif
  return ColumnBaseline;
}

}  // namespace

void ConvolveRowReference(const QVKERNELTABLE& table, uint8_t* padded, const uint8_t* row, int32_t width,
                          int32_t* upper, uint32_t* lower, uint8_t* out) {
  const int32_t groups = int32_t(table.groups);
  const int32_t margin = 3 * groups - 1;
  std::memset(padded, row[0], size_t(margin));
  std::memcpy(padded + margin, row, size_t(width));
  std::memset(padded + margin + width, row[width - 1], size_t(margin));
  const uint8_t* x = padded + margin;  // x[i] for i in -margin ... width - 1 + margin
  uint32_t* const* t = table.tables;
  for (int32_t k = 0; k < groups; ++k) {
    upper[k] = int32_t(t[k][x[-3 * k - 1]]) + (int32_t(t[k][x[-3 * k - 2]]) >> 10);
    lower[k] = (t[k][x[3 * k]] << 10) + t[k][x[3 * k + 1]];
  }
  for (int32_t c = 0; c < width; ++c) {
    int32_t acc = -table.bias;
    for (int32_t k = 0; k < groups; ++k) {
      upper[k] = int32_t(t[k][x[c - 3 * k]]) + (upper[k] >> 10);
      lower[k] = (lower[k] << 10) + t[k][x[c + 3 * k + 2]];
      acc += (upper[k] & 0x3FF) + int32_t((lower[k] >> 20) & 0x3FF);
    }
    out[c] = SampleOf(acc);
  }
}

void ConvolveRow(const QVKERNELTABLE& table, uint8_t* padded, const uint8_t* row, int32_t width, int32_t* upper,
                 uint32_t* scratch, uint8_t* out) {
  const int32_t groups = int32_t(table.groups);
  const int32_t margin = 3 * groups - 1;
  std::memset(padded, row[0], size_t(margin));
  std::memcpy(padded + margin, row, size_t(width));
  std::memset(padded + margin + width, row[width - 1], size_t(margin));
  const uint8_t* x = padded + margin;
  if (groups == 1)
    RowStepsOneGroup(table.tables[0], table.bias, x, width, scratch, out);
  else
    RowSteps<0>(table.tables, table.bias, groups, x, width, upper, out);
}

void ConvolveColumnReference(const QVKERNELTABLE& table, uint8_t* const* ring, int32_t centre, int32_t width,
                             int32_t* const* upper, uint32_t* const* lower, bool first, uint8_t* out) {
  const int32_t groups = int32_t(table.groups);
  uint32_t* const* t = table.tables;
  for (int32_t c = 0; c < width; ++c) {
    int32_t* u = upper[c];
    uint32_t* d = lower[c];
    if (first) {
      for (int32_t k = 0; k < groups; ++k) {
        u[k] =
            int32_t(t[k][ring[centre - 3 * k - 1][c]]) + (int32_t(t[k][ring[centre - 3 * k - 2][c]]) >> 10);
        d[k] = (t[k][ring[centre + 3 * k][c]] << 10) + t[k][ring[centre + 3 * k + 1][c]];
      }
    }
    int32_t acc = -table.bias;
    for (int32_t k = 0; k < groups; ++k) {
      u[k] = int32_t(t[k][ring[centre - 3 * k][c]]) + (u[k] >> 10);
      d[k] = (d[k] << 10) + t[k][ring[centre + 3 * k + 2][c]];
      acc += (u[k] & 0x3FF) + int32_t((d[k] >> 20) & 0x3FF);
    }
    out[c] = SampleOf(acc);
  }
}

void ConvolveColumn(const QVKERNELTABLE& table, uint8_t* const* ring, int32_t centre, int32_t width,
                    int32_t* upper, bool first, int32_t* acc, uint8_t* out, bool allowWide) {
  static const ColumnFunction wide = ChooseColumn(true);
  ColumnFunction run = allowWide ? wide : ColumnBaseline;
  run(table.tables, table.bias, int32_t(table.groups), ring, centre, width, upper, first, acc, out);
}

void KernelEntriesOfRow(const uint32_t* table, const uint8_t* row, int32_t width, uint32_t* entries) {
  for (int32_t c = 0; c < width; ++c) entries[c] = table[row[c]];
}

void ConvolveColumnFromEntries(int32_t bias, const uint32_t* const* entries, int32_t width, int32_t* upper,
                               bool first, uint8_t* out, bool allowWide) {
  static const ColumnEntriesFunction wide = ChooseColumnEntries();
  ColumnEntriesFunction run = allowWide ? wide : ColumnEntriesBaseline;
  run(bias, entries, width, upper, first, out);
}

}  // namespace qv::detail
