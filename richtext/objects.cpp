// Embedded objects: the library's table of registered types and its table of instances (shared
// by every editor of every task), reference counts, the default drawing of a type without a draw
// operation, and the stored form of an object (type name, size, flag, data) that story blocks and
// the clipboard carry. The object layer the stories call is installed when the library starts.
#include <cstring>
#include <new>

#include "editor_private.h"
#include "platform/smartheap.h"

namespace rtx {
namespace {

// Both tables exist or neither does. Stories hold instance indexes, so entries are only appended
// and a released instance keeps its slot; removing one would shift the indexes after it.
RTXARRAY* g_types = nullptr;
RTXARRAY* g_instances = nullptr;

RTXEMBDEF* Type(uint16_t index) {
  return g_types && index < g_types->count() ? &g_types->at<RTXEMBDEF>(index) : nullptr;
}

// Low byte first: bytes 34 12 (hex) read as 0x1234.
uint16_t Get16(const uint8_t* p) { return uint16_t(p[0] | p[1] << 8); }

// The object layer as stories see it.
class Layer : public RTXOBJECTS {
 public:
  void AddRef(uint16_t instance) override { ObjectAddRef(instance); }
  void Release(uint16_t instance) override { ObjectRelease(instance); }
  void Extent(uint16_t instance, RECT* box, int16_t* advance, uint16_t* flags) override {
    ObjectExtent(instance, box, advance);
    const RTXEMBINST* in = Instance(instance);
    *flags = in ? uint16_t(in->flags & 1) : 0;
  }
  // Builds the name in bytes 0 to 39, the data size in 40 and 41, the flag in 42 and the data from
  // RTXEMBBLOCK_HEAD on. On 0 the outputs are untouched; on 1 the caller receives the allocated
  // block.
  int Serialise(uint16_t instance, uint8_t** block, uint32_t* size) override {
    const RTXEMBINST* in = Instance(instance);
    const RTXEMBDEF* type = TypeOf(instance);
    if (!in || !type || !block || !size) return 0;
    const uint8_t* data = static_cast<const uint8_t*>(in->data);
    uint32_t n = 0;
    if (type->serialise) {
      uint8_t* given = nullptr;
      uint16_t givenSize = 0;
      if (!type->serialise(in->data, &given, &givenSize)) return 0;
      if (given) data = given;
      n = givenSize;
    } else {
      // Without a serialise operation the raw memory is stored, so such a type's data must be a
      // heap block that MemSizePtr can measure.
      n = in->data ? uint32_t(MemSizePtr(in->data)) : 0;
    }
    if (n > 0xFFFF || (n > 0 && !data)) return 0;
    auto* out = static_cast<uint8_t*>(MemAllocPtr(RTXEMBBLOCK_HEAD + n, MEM_ZEROINIT));
    if (!out) return 0;
    std::memcpy(out, type->name, strnlen(type->name, 39));
    // The size has two bytes, low one first, hence the 0xFFFF limit above: 300 is stored as 2C 01
    // (hex).
    out[40] = uint8_t(n);
    out[41] = uint8_t(n >> 8);
    out[42] = uint8_t(in->flags & 1);
    if (n) std::memcpy(out + RTXEMBBLOCK_HEAD, data, n);
    *block = out;
    *size = uint32_t(RTXEMBBLOCK_HEAD + n);
    return 1;
  }
  int32_t Restore(const uint8_t* block, uint32_t size) override {
    // The name must end within its 40 bytes because it is used as a C string below.
    if (!block || size < RTXEMBBLOCK_HEAD || !std::memchr(block, 0, 40)) return -1;
    uint16_t n = Get16(block + 40);
    // The stored size must fit in the bytes given; extra bytes after the data are ignored.
    if (RTXEMBBLOCK_HEAD + n > size) return -1;
    // Types are matched by name because their indexes follow the order of registration, which can
    // differ where the block is read.
    int32_t type = FindType(reinterpret_cast<const char*>(block));
    if (type < 0) return -1;
    const RTXEMBDEF* def = Type(uint16_t(type));
    void* data = nullptr;
    if (def->deserialise) {
      if (!def->deserialise(&data, block + RTXEMBBLOCK_HEAD, n)) return -1;
    } else {
      // Empty data still gets a one-byte block, so null can only mean that the allocation failed.
      data = MemAllocPtr(n ? n : 1, MEM_ZEROINIT);
      if (!data) return -1;
      if (n) std::memcpy(data, block + RTXEMBBLOCK_HEAD, n);
    }
    int32_t index = NewInstance(uint16_t(type), data, block[42]);
    // NewInstance does not take the data over when it fails, so it is freed here.
    if (index < 0) def->free(data);
    return index;
  }
  // Answers 0 only when a callback stops the enumeration. The type's own operation goes before the
  // record's object callback, and an unknown instance or type counts as 1, go on.
  int Enumerate(uint16_t instance, const RTXENUMSTORYREC* rec) override {
    const RTXEMBINST* in = Instance(instance);
    const RTXEMBDEF* type = TypeOf(instance);
    if (!in || !type || !rec) return 1;
    if (type->enumerate) return type->enumerate(in->data, WORD(in->flags & 1), rec) != 0;
    if (rec->object) return rec->object(type, in->data, uint16_t(in->flags & 1), rec->user) != 0;
    return 1;
  }
};

Layer g_layer;

}  // namespace

// Can be called again without effect. The layer is installed last, so stories cannot reach it
// before both tables work.
bool ObjectsCreate() {
  if (g_types) return true;
  g_types = new (std::nothrow) RTXARRAY;
  g_instances = new (std::nothrow) RTXARRAY;
  if (!g_types || !g_instances || !g_types->Create(sizeof(RTXEMBDEF), 16) ||
      !g_instances->Create(sizeof(RTXEMBINST), 32)) {
    delete g_types;
    delete g_instances;
    g_types = g_instances = nullptr;
    return false;
  }
  RtxSetObjects(&g_layer);
  return true;
}

void ObjectsRelease() {
  if (!g_types) return;
  for (uint16_t i = 0; i < g_instances->count(); ++i) {
    RTXEMBINST& in = g_instances->at<RTXEMBINST>(i);
    if (in.type == -1) continue;
    // Data is released while the type table still exists, because ObjectRelease finds the type's
    // free operation there.
    ObjectRelease(i);
    g_instances->at<RTXEMBINST>(i).type = -1;
  }
  if (RtxSetObjects(nullptr) != &g_layer) RtxSetObjects(nullptr);
  delete g_instances;
  delete g_types;
  g_types = g_instances = nullptr;
}

bool TypeExists(uint16_t type) { return Type(type) != nullptr; }

// The comparison is exact, case included, and the first match wins: a second type of the same name
// is reachable only by its index.
int32_t FindType(const char* name) {
  if (!g_types || !name) return -1;
  for (uint16_t i = 0; i < g_types->count(); ++i)
    if (std::strncmp(g_types->at<RTXEMBDEF>(i).name, name, 40) == 0) return i;
  return -1;
}

// The count starts at 1, for the creator. The data pointer is kept, not copied; on -1 it remains
// the caller's.
int32_t NewInstance(uint16_t type, void* data, uint16_t flag) {
  if (!g_instances || !Type(type)) return -1;
  RTXEMBINST in{int16_t(type), uint16_t(flag & 1), 1, data};
  return g_instances->Append(&in);
}

RTXEMBINST* Instance(uint16_t index) {
  return g_instances && index < g_instances->count() ? &g_instances->at<RTXEMBINST>(index) : nullptr;
}

const RTXEMBDEF* TypeOf(uint16_t instance) {
  const RTXEMBINST* in = Instance(instance);
  return in && in->type >= 0 ? Type(uint16_t(in->type)) : nullptr;
}

void ObjectAddRef(uint16_t instance) {
  // The count stops at 0xFFFF and does not go round to 0, which ObjectRelease takes as already
  // freed.
  if (RTXEMBINST* in = Instance(instance); in && in->type >= 0 && in->refs < 0xFFFF) ++in->refs;
}

void ObjectRelease(uint16_t instance) {
  RTXEMBINST* in = Instance(instance);
  if (!in || in->type < 0 || in->refs == 0) return;
  if (--in->refs > 0) return;
  const RTXEMBDEF* type = TypeOf(instance);
  void* data = in->data;
  // Cleared before free is called, so the slot never shows a pointer to freed data.
  in->data = nullptr;
  if (type && type->free) type->free(data);
}

void ObjectExtent(uint16_t instance, RECT* box, int16_t* advance) {
  *box = RECT{0, 0, 0, 0};
  *advance = 0;
  const RTXEMBINST* in = Instance(instance);
  const RTXEMBDEF* type = TypeOf(instance);
  // The zeros set above stand as the answer for an unknown or released instance.
  if (!in || !type || !type->extent || in->refs == 0) return;
  int16_t third = 0;
  type->extent(in->data, box, advance, &third);
}

void ObjectDraw(HDC dc, uint16_t instance, int16_t x, int16_t y) {
  const RTXEMBINST* in = Instance(instance);
  const RTXEMBDEF* type = TypeOf(instance);
  if (!in || !type || in->refs == 0) return;
  if (type->draw) {
    type->draw(dc, in->data, x, y);
    return;
  }
  // The default drawing: a light-grey box with the type's name in half its height.
  RECT box;
  int16_t advance;
  ObjectExtent(instance, &box, &advance);
  int16_t h = int16_t(box.bottom - box.top);
  RECT at{x, y, int16_t(x + box.right - box.left), int16_t(y + h)};
  FillRect(dc, &at, HBRUSH(GetStockObject(LTGRAY_BRUSH)));
  LOGFONT lf{};
  // A box 40 high gets a font of height 20, placed 10 below the top. Under a height of 2 this is
  // 0, which GDI would read as its default size, so only the box is drawn.
  lf.lfHeight = int16_t(h / 2);
  lf.lfWeight = 400;
  lf.lfPitchAndFamily = 32;
  std::strcpy(lf.lfFaceName, "MS Sans Serif");
  HFONT font = lf.lfHeight ? CreateFontIndirect(&lf) : 0;
  if (!font) return;
  HGDIOBJ old = SelectObject(dc, font);
  ExtTextOut(dc, x, int16_t(y + h / 4), ETO_CLIPPED, &at, type->name, UINT(std::strlen(type->name)), nullptr);
  // The old font goes back first, since GDI objects must not be deleted while selected.
  SelectObject(dc, old);
  DeleteObject(font);
}

}  // namespace rtx

LONG RTXREGISTEREMBTYPE(const RTXEMBDEF* type, WORD* index) {
  // extent and free are required, as Restore calls free without a test; draw, serialise,
  // deserialise and enumerate may be null.
  if (!rtx::g_types || !type || !type->extent || !type->free) return -1;
  RTXEMBDEF copy = *type;
  // A longer name is cut to 39 characters, so that later string calls on it find an end.
  copy.name[39] = '\0';
  int32_t k = rtx::g_types->Append(&copy);
  if (k < 0) return -1;
  if (index) *index = WORD(k);
  return 0;
}
