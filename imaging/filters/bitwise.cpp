// Bitwise operators: raster-operation style combination of two row sources, word by word over the
// whole padded row, and the inversion of one source. NEWQVFBITWISE picks by operation code between
// passing one input on, inverting one, or combining both; the inputs it does not use are destroyed.
#include <cstring>

#include "qv/qvbitwise.h"
#include "qv/qvconvert.h"

namespace {

// Applies op to words 32-bit words of a and b. The rows are only byte-aligned, so each word is
// read and written by copy.
template <typename Op>
void CombineWords(void* out, const void* a, const void* b, int32_t words, Op op) {
  auto* to = static_cast<uint8_t*>(out);
  auto* x = static_cast<const uint8_t*>(a);
  auto* y = static_cast<const uint8_t*>(b);
  for (int32_t w = 0; w < words; ++w) {
    uint32_t first, second;
    std::memcpy(&first, x + size_t(w) * 4, 4);
    std::memcpy(&second, y + size_t(w) * 4, 4);
    uint32_t result = op(first, second);
    std::memcpy(to + size_t(w) * 4, &result, 4);
  }
}

// Whether an input row holds at least the bytes of the output row.
bool Covers(const QVBUFFER* row, int32_t bytes) {
  return row && row->BYTESPERROW() >= bytes && row->CONSTROW();
}

// Hands an input that a filter's slot took over back to the caller: the slot holds either the
// input itself or the conversion stage that owns it, which is destroyed without the input.
void GiveBack(QVREADCONTEXT*& slot, QVF* input) {
  QVREADCONTEXT* own = input ? input->CASTTOREADCONTEXT() : nullptr;
  QVREADCONTEXT* stage = slot;
  slot = nullptr;
  if (!stage || stage == own) return;
  if (auto* converter = dynamic_cast<QVIMAGECOLORCONVERT*>(stage)) converter->input = nullptr;
  for (int32_t i = 0; i < 4; ++i)
    if (stage->inputs[i] == own) stage->inputs[i] = nullptr;
  delete stage;
}

// Two arguments that reach the same object.
bool SameSource(QVF* a, QVF* b) {
  if (a == b) return true;
  QVREADCONTEXT* x = a ? a->CASTTOREADCONTEXT() : nullptr;
  return x && x == (b ? b->CASTTOREADCONTEXT() : nullptr);
}

// Everything the operator pulls from or writes to is in place.
bool Complete(QVFILTER* filter, QVBUFFER* output) {
  QVREADCONTEXT* context = filter->CASTTOREADCONTEXT();
  if (!context || !context->bandReaders[0] || !output) return false;
  for (int32_t i = 0; i < context->inputCount; ++i)
    if (!context->inputs[i]) return false;
  return true;
}

// A new operator, or null (the inputs stay the caller's).
template <typename Operator>
QVF* MakeCombination(QVF* a, QVF* b) {
  auto* op = new Operator(a, b);
  if (!op) return nullptr;
  if (!Complete(op, op->output)) {
    delete op;  // it holds neither input any more
    return nullptr;
  }
  return op;
}

// The inversion of a, or null (a stays the caller's).
QVF* MakeInversion(QVF* a) {
  auto* op = new QVFBITINVERT(a);
  if (!op) return nullptr;
  if (!Complete(op, op->output)) {
    delete op;
    return nullptr;
  }
  return op;
}

}  // namespace

// ---- the two-input base ----

QVFBITWISE::QVFBITWISE(QVF* a, QVF* b) : QVFILTER(2), output(nullptr) {
  QVSIZE sizeA = a ? a->SIZE() : QVSIZE();
  QVSIZE sizeB = b ? b->SIZE() : QVSIZE();
  QVSIZE size(sizeA.WIDTH() < sizeB.WIDTH() ? sizeA.WIDTH() : sizeB.WIDTH(),
              sizeA.HEIGHT() < sizeB.HEIGHT() ? sizeA.HEIGHT() : sizeB.HEIGHT());
  // Copies, so that connecting an input cannot change what the other steps are given.
  QVPIXTYP typeA = a ? a->PIXTYP() : QVPIXTYP();
  QVPIXTYP typeB = b ? b->PIXTYP() : QVPIXTYP();
  HUSPACE spaceA = a ? a->COLORSPACE() : HUNONE;
  HUSPACE spaceB = b ? b->COLORSPACE() : HUNONE;
  INIT(size, typeA, spaceA);
  output = NEWQVBUFFER(BYTESPERROW(), nullptr);
  // The inputs are taken over only once nothing else can fail, and both or neither.
  if (!output || !adapter || !adapter->bandReaders[0]) return;
  CONNECTINPUT(0, a, typeA, spaceA);
  if (!INPUT(0)) return;
  CONNECTINPUT(1, b, typeB, spaceB);
  if (!INPUT(1)) GiveBack(adapter->inputs[0], a);
}

QVFBITWISE::~QVFBITWISE() { delete output; }

const QVBUFFER* QVFBITWISE::PROCESSROW() {
  // Both inputs move on together, even when a row turns out unusable.
  const QVBUFFER* first = GETNEXTINPUTROW(0);
  const QVBUFFER* second = GETNEXTINPUTROW(1);
  if (!output) return nullptr;
  int32_t bytes = output->BYTESPERROW();
  if (!Covers(first, bytes) || !Covers(second, bytes)) return nullptr;
  COMBINEROW(output->ROW(), first->CONSTROW(), second->CONSTROW());
  return output;
}

// ---- the ten operations ----

#define QV_BITWISE_OPERATION(CLASS, EXPRESSION)                                                              \
  CLASS::~CLASS() {}                                                                                         \
  void CLASS::COMBINEROW(void* out, const void* a, const void* b) {                                          \
    CombineWords(out, a, b, BYTESPERROW() / 4, [](uint32_t A, uint32_t B) { return uint32_t(EXPRESSION); }); \
  }

QV_BITWISE_OPERATION(QVFBITOR, A | B)
QV_BITWISE_OPERATION(QVFBITORREVERSE, A | ~B)
QV_BITWISE_OPERATION(QVFBITORINVERTED, ~A | B)
QV_BITWISE_OPERATION(QVFBITNAND, ~(A& B))
QV_BITWISE_OPERATION(QVFBITAND, A& B)
QV_BITWISE_OPERATION(QVFBITANDREVERSE, A & ~B)
QV_BITWISE_OPERATION(QVFBITANDINVERTED, ~A& B)
QV_BITWISE_OPERATION(QVFBITNOR, ~(A | B))
QV_BITWISE_OPERATION(QVFBITXOR, A ^ B)
QV_BITWISE_OPERATION(QVFBITEQUIV, ~(A ^ B))

#undef QV_BITWISE_OPERATION

// ---- inversion ----

QVFBITINVERT::QVFBITINVERT(QVF* a) : QVFILTER(1), output(nullptr) {
  QVSIZE size = a ? a->SIZE() : QVSIZE();
  QVPIXTYP type = a ? a->PIXTYP() : QVPIXTYP();
  HUSPACE space = a ? a->COLORSPACE() : HUNONE;
  INIT(size, type, space);
  output = NEWQVBUFFER(BYTESPERROW(), nullptr);
  if (!output || !adapter || !adapter->bandReaders[0]) return;
  CONNECTINPUT(0, a, type, space);
}

QVFBITINVERT::~QVFBITINVERT() { delete output; }

const QVBUFFER* QVFBITINVERT::PROCESSROW() {
  const QVBUFFER* in = GETNEXTINPUTROW(0);
  if (!output) return nullptr;
  int32_t bytes = output->BYTESPERROW();
  if (!Covers(in, bytes)) return nullptr;
  const void* row = in->CONSTROW();
  CombineWords(output->ROW(), row, row, bytes / 4, [](uint32_t A, uint32_t) { return ~A; });
  return output;
}

// ---- the factory ----

QVF* NEWQVFBITWISE(QVF* a, QVF* b, int16_t code) {
  if (code < 0 || code > 13 || SameSource(a, b)) return nullptr;
  switch (code) {
    case 0:
      if (!b) return nullptr;
      delete a;
      return b;
    case 1:
      if (!b) return nullptr;
      delete a;
      return MakeInversion(b);
    case 2:
      if (!a) return nullptr;
      delete b;
      return a;
    case 3:
      if (!a) return nullptr;
      delete b;
      return MakeInversion(a);
    default:
      break;
  }
  if (!a || !b) return nullptr;
  // Every output byte is read from both inputs; b's rows are only long enough when its pixels
  // are at least as wide as a's.
  if (qv::PixTypInfo(b->PIXTYP()).bitsPerPixel < qv::PixTypInfo(a->PIXTYP()).bitsPerPixel) return nullptr;
  switch (code) {
    case 4:
      return MakeCombination<QVFBITOR>(a, b);
    case 5:
      return MakeCombination<QVFBITORREVERSE>(a, b);
    case 6:
      return MakeCombination<QVFBITORINVERTED>(a, b);
    case 7:
      return MakeCombination<QVFBITNAND>(a, b);
    case 8:
      return MakeCombination<QVFBITAND>(a, b);
    case 9:
      return MakeCombination<QVFBITANDREVERSE>(a, b);
    case 10:
      return MakeCombination<QVFBITANDINVERTED>(a, b);
    case 11:
      return MakeCombination<QVFBITNOR>(a, b);
    case 12:
      return MakeCombination<QVFBITXOR>(a, b);
    default:
      return MakeCombination<QVFBITEQUIV>(a, b);
  }
}
