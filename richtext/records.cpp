// The records of a story as bytes: one little-endian codec for text attributes, paragraph styles,
// tab-stop blocks, story attributes and information, markup and layout items; and the attribute
// operations (merge, cover, same, hash) and style equality that the whole library compares with.
#include <cmath>
#include <cstring>

#include "platform/smartheap.h"
#include "rtx.h"

namespace {

void Put16(uint8_t* p, uint16_t v) {
  p[0] = uint8_t(v);
  p[1] = uint8_t(v >> 8);
}
void Put32(uint8_t* p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = uint8_t(v >> (8 * i));
}
// The double's 64 bits go through an integer, so the byte order in the record is little-endian
// whatever the host's is, and every bit pattern survives a round trip through GetD.
void PutD(uint8_t* p, double d) {
  uint64_t v;
  std::memcpy(&v, &d, 8);
  for (int i = 0; i < 8; ++i) p[i] = uint8_t(v >> (8 * i));
}
uint16_t Get16(const uint8_t* p) { return uint16_t(p[0] | (p[1] << 8)); }
// Each byte is widened before its shift; as a plain int, a top byte of 0x80 or more would be
// shifted into the sign bit.
uint32_t Get32(const uint8_t* p) { return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24; }
double GetD(const uint8_t* p) {
  uint64_t v = 0;
  for (int i = 0; i < 8; ++i) v |= uint64_t(p[i]) << (8 * i);
  double d;
  std::memcpy(&d, &v, 8);
  return d;
}
// The tolerance is absolute, not scaled to the values. A NaN equals nothing, itself included,
// because the comparison is then false.
bool Eq(double a, double b) { return std::fabs(a - b) < 1e-10; }

}  // namespace

// The fields lie without gaps at fixed offsets, 36 bytes in all. RtxAttrHash relies on the
// reference count being the last two bytes.
void RtxEncodeTextAttr(const RTXTEXTATTR* in, uint8_t* out) {
  Put16(out, uint16_t(in->face));
  Put16(out + 2, uint16_t(in->weight));
  PutD(out + 4, in->size);
  PutD(out + 12, in->scale);
  PutD(out + 20, in->extra);
  Put32(out + 28, in->colour);
  out[32] = in->style;
  out[33] = in->present;
  Put16(out + 34, in->refs);
}

void RtxDecodeTextAttr(const uint8_t* in, RTXTEXTATTR* out) {
  out->face = int16_t(Get16(in));
  out->weight = int16_t(Get16(in + 2));
  out->size = GetD(in + 4);
  out->scale = GetD(in + 12);
  out->extra = GetD(in + 20);
  out->colour = Get32(in + 28);
  out->style = in[32];
  out->present = in[33];
  out->refs = Get16(in + 34);
}

void RtxEncodeParaStyle(const RTXPARASTYLE* in, uint8_t* out) {
  std::memset(out, 0, RTXPARASTYLE_BYTES);
  RtxEncodeTextAttr(&in->base, out);
  Put16(out + 36, in->align);
  const double d[] = {in->justify, in->spacing, in->firstIndent, in->leftIndent, in->rightIndent, in->spaceBefore, in->spaceAfter};
  // Seven doubles from offset 38 end at 94, where the next field starts; the order of the array is
  // the record's order and must match the decoder's.
  for (int i = 0; i < 7; ++i) PutD(out + 38 + 8 * i, d[i]);
  Put16(out + 94, in->unused94);
  PutD(out + 96, in->compared96);
  RtxEncodeTextAttr(&in->second, out + 104);
  std::memcpy(out + 140, in->text, 16);
  // The tab pointer has no meaning outside memory, so four zero bytes hold its place and keep the
  // flags at 160. The stops themselves travel through RtxEncodeTabStops.
  Put32(out + 156, 0);
  out[160] = in->flags;
  out[161] = in->unused161;
}

void RtxDecodeParaStyle(const uint8_t* in, RTXPARASTYLE* out) {
  RtxDecodeTextAttr(in, &out->base);
  out->align = Get16(in + 36);
  double* d[] = {&out->justify, &out->spacing, &out->firstIndent, &out->leftIndent, &out->rightIndent, &out->spaceBefore, &out->spaceAfter};
  for (int i = 0; i < 7; ++i) *d[i] = GetD(in + 38 + 8 * i);
  out->unused94 = Get16(in + 94);
  out->compared96 = GetD(in + 96);
  RtxDecodeTextAttr(in + 104, &out->second);
  std::memcpy(out->text, in + 140, 16);
  // The stored 16 bytes may fill the field without a NUL, so the last one is forced and at most 15
  // characters survive.
  out->text[15] = 0;
  // The old pointer is overwritten, not freed: a caller decoding over a style that owns tab stops
  // must keep or free them first.
  out->tabs = nullptr;
  out->flags = in[160];
  out->unused161 = in[161];
}

void RtxEncodeStoryAttr(const RTXSTORYATTR* in, uint8_t* out) {
  const double d[] = {in->pageWidth, in->pageHeight, in->top, in->bottom, in->left, in->right};
  for (int i = 0; i < 6; ++i) PutD(out + 8 * i, d[i]);
  Put16(out + 48, in->pageMode);
  Put16(out + 50, in->flags);
}

void RtxDecodeStoryAttr(const uint8_t* in, RTXSTORYATTR* out) {
  double* d[] = {&out->pageWidth, &out->pageHeight, &out->top, &out->bottom, &out->left, &out->right};
  for (int i = 0; i < 6; ++i) *d[i] = GetD(in + 8 * i);
  out->pageMode = Get16(in + 48);
  out->flags = Get16(in + 50);
}

void RtxEncodeStoryInfo(const RTXSTORYINFO* in, uint8_t* out) {
  // The attributes fill bytes 0 to 51, so the four counts follow from 52 and the record ends at
  // 60.
  RtxEncodeStoryAttr(&in->attr, out);
  Put16(out + 52, in->frames);
  Put16(out + 54, in->lines);
  Put16(out + 56, in->cells);
  Put16(out + 58, in->length);
}

void RtxEncodeMarkupItem(const RTXMARKUPITEM* in, uint8_t* out) {
  Put16(out, in->kind);
  Put16(out + 2, in->value);
}

void RtxEncodeLayoutItem(const RTXLAYOUTITEM* in, uint8_t* out) {
  Put16(out, in->kind);
  // The cast keeps the two's complement bits of a signed coordinate: -1 is written as FF FF.
  Put16(out + 2, uint16_t(in->height));
  Put16(out + 4, uint16_t(in->left));
  Put16(out + 6, uint16_t(in->top));
  Put16(out + 8, uint16_t(in->right));
  Put16(out + 10, uint16_t(in->bottom));
  Put32(out + 12, in->data);
}

// Three stops take 34 bytes. A block with no stops still takes its 4-byte header, while a null
// block takes 0.
size_t RtxTabStopsBytes(const RTXTABSTOPS* tabs) { return tabs ? size_t(tabs->count) * 10 + 4 : 0; }

void RtxEncodeTabStops(const RTXTABSTOPS* in, uint8_t* out) {
  Put16(out, in->count);
  out[2] = in->decimal;
  out[3] = in->zero;
  for (uint16_t k = 0; k < in->count; ++k) {
    Put16(out + 4 + 10 * k, in->stops[k].kind);
    PutD(out + 6 + 10 * k, in->stops[k].position);
  }
}

// The memory is only zeroed and no constructor runs, so the default decimal character is set by
// hand. With room 0 the stops pointer stays null; if the second allocation fails, the header is
// freed and nothing leaks.
static RTXTABSTOPS* NewTabs(uint16_t room) {
  auto* t = static_cast<RTXTABSTOPS*>(MemAllocPtr(sizeof(RTXTABSTOPS), MEM_ZEROINIT));
  if (!t) return nullptr;
  t->decimal = '.';
  t->room = room;
  if (room) {
    t->stops = static_cast<RTXTABSTOP*>(MemAllocPtr(sizeof(RTXTABSTOP) * room, MEM_ZEROINIT));
    if (!t->stops) {
      MemFreePtr(t);
      return nullptr;
    }
  }
  return t;
}

RTXTABSTOPS* RtxDecodeTabStops(const uint8_t* in, size_t size) {
  if (!in || size < 4) return nullptr;
  uint16_t count = Get16(in);
  // The size must match exactly, which keeps the reads below inside the block. The sum is done in
  // size_t, so even a count of 65535 (655354 bytes) does not wrap.
  if (size_t(count) * 10 + 4 != size) return nullptr;
  RTXTABSTOPS* t = NewTabs(count);
  if (!t) return nullptr;
  t->count = count;
  t->decimal = in[2];
  t->zero = in[3];
  for (uint16_t k = 0; k < count; ++k) t->stops[k] = {Get16(in + 4 + 10 * k), GetD(in + 6 + 10 * k)};
  return t;
}

RTXTABSTOPS* RtxCopyTabStops(const RTXTABSTOPS* in) {
  if (!in) return nullptr;
  // Taking the larger of the two keeps the spare room and still guarantees that the copied stops
  // fit.
  RTXTABSTOPS* t = NewTabs(in->count > in->room ? in->count : in->room);
  if (!t) return nullptr;
  t->count = in->count;
  t->decimal = in->decimal;
  t->zero = in->zero;
  if (in->count) std::memcpy(t->stops, in->stops, sizeof(RTXTABSTOP) * in->count);
  return t;
}

void RtxFreeTabStops(RTXTABSTOPS* tabs) {
  if (!tabs) return;
  MemFreePtr(tabs->stops);
  MemFreePtr(tabs);
}

// Style bit k's present bit is 0x04 << k of byte 33.
void RtxMergeAttr(RTXTEXTATTR* a, const RTXTEXTATTR* b) {
  // Only what b marks as present is taken over; the other fields of a keep their values.
  if (b->style & RTXP_FACE) a->face = b->face;
  if (b->style & RTXP_WEIGHT) a->weight = b->weight;
  if (b->style & RTXP_SIZE) a->size = b->size;
  if (b->style & RTXP_SCALE) a->scale = b->scale;
  if (b->present & RTXP_EXTRA) a->extra = b->extra;
  if (b->present & RTXP_COLOUR) a->colour = b->colour;
  // A present style bit can also switch off. If b has present 0x08 (k = 1) but style bit 0x02
  // clear, a loses its 0x02.
  for (int k = 0; k < 4; ++k)
    if (b->present & (0x04 << k)) a->style = uint8_t((a->style & ~(1 << k)) | (b->style & (1 << k)));
  a->style |= b->style & 0xF0;
  a->present |= b->present & 0x3F;
}

// One-sided test: a must set everything b sets, with equal values, but may set more. A b that sets
// nothing is covered by any a.
int RtxAttrCovers(const RTXTEXTATTR* a, const RTXTEXTATTR* b) {
  if ((a->style & b->style & 0xF0) != (b->style & 0xF0) || (a->present & b->present & 0x3F) != (b->present & 0x3F)) return 0;
  if ((b->style & RTXP_FACE) && a->face != b->face) return 0;
  if ((b->style & RTXP_WEIGHT) && a->weight != b->weight) return 0;
  if ((b->style & RTXP_SIZE) && !Eq(a->size, b->size)) return 0;
  if ((b->style & RTXP_SCALE) && !Eq(a->scale, b->scale)) return 0;
  if ((b->present & RTXP_EXTRA) && !Eq(a->extra, b->extra)) return 0;
  if ((b->present & RTXP_COLOUR) && a->colour != b->colour) return 0;
  for (int k = 0; k < 4; ++k)
    if ((b->present & (0x04 << k)) && ((a->style ^ b->style) & (1 << k))) return 0;
  return 1;
}

int RtxAttrSame(const RTXTEXTATTR* a, const RTXTEXTATTR* b) {
  // Once both set the same fields, covering in one direction is enough for equality.
  return (a->style & 0xF0) == (b->style & 0xF0) && (a->present & 0x3F) == (b->present & 0x3F) && RtxAttrCovers(a, b);
}

uint32_t RtxAttrHash(const RTXTEXTATTR* a) {
  uint8_t bytes[RTXTEXTATTR_BYTES];
  RtxEncodeTextAttr(a, bytes);
  uint32_t sum = 0;
  int shift = 0;
  // The 34 bytes stop short of the reference count, so sharing an attribute does not change its
  // hash. Bytes are added signed, shifted by 0 to 24 in turn: byte 24 by 24, byte 25 by 0 again,
  // byte 33 by 8. The exact bits count here, unset fields too, so attributes that RtxAttrSame
  // accepts can still hash differently.
  for (int i = 0; i < 34; ++i) {
    sum += uint32_t(int32_t(int8_t(bytes[i]))) << shift;
    shift = shift == 24 ? 0 : shift + 1;
  }
  return sum;
}

int RtxStyleEqual(const RTXPARASTYLE* a, const RTXPARASTYLE* b) {
  if (!RtxAttrSame(&a->base, &b->base) || a->align != b->align) return 0;
  const double da[] = {a->justify, a->spacing, a->firstIndent, a->leftIndent, a->rightIndent, a->spaceBefore, a->spaceAfter};
  const double db[] = {b->justify, b->spacing, b->firstIndent, b->leftIndent, b->rightIndent, b->spaceBefore, b->spaceAfter};
  for (int i = 0; i < 7; ++i)
    if (!Eq(da[i], db[i])) return 0;
  if ((a->flags & 3) != (b->flags & 3)) return 0;
  // Bit 0 is already known to agree, so testing a alone is enough. When it is clear, differences
  // in these three fields are ignored.
  if (a->flags & 1) {
    if (!Eq(a->compared96, b->compared96) || !RtxAttrSame(&a->second, &b->second) ||
        std::strncmp(a->text, b->text, 16) != 0)
      return 0;
  }
  // A null tab block counts as zero stops, so it equals an empty one, whatever decimal character
  // that one holds.
  uint16_t ca = a->tabs ? a->tabs->count : 0, cb = b->tabs ? b->tabs->count : 0;
  if (ca != cb) return 0;
  if (a->tabs && b->tabs && (a->tabs->decimal != b->tabs->decimal || a->tabs->zero != b->tabs->zero)) return 0;
  // Stops are compared index by index, so the same stops in another order make the styles differ.
  for (uint16_t k = 0; k < ca; ++k)
    if (a->tabs->stops[k].kind != b->tabs->stops[k].kind || !Eq(a->tabs->stops[k].position, b->tabs->stops[k].position))
      return 0;
  return 1;
}
