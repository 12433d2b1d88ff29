// The 15 built-in colour models: their table (bits, bytes, alpha, image, black pixel), the model
// classes over it, the count of live class objects, and the entry points that find a model and
// make pictures: FINDCOLORMODEL, MAKEAGGPICTURE, MAKEPICTURE, DLLGETCLASSOBJECT, DLLCANUNLOADNOW.
#include <new>

#include "canvasimpl.h"
#include "quiver.h"
#include "translate.h"

namespace canvas {
namespace {

// Black pixels, in each model's layout.
const int16_t kBlackRgb[3] = {0, 0, 0};
// Models with alpha give black a non-zero alpha, so black here is a visible colour and not an
// empty pixel.
const int16_t kBlackRgba[4] = {0, 0, 0, 4080};
const int16_t kBlackRgbaInt[4] = {0, 0, 0, 255};
const uint8_t kBlackPacked[4] = {0, 0, 0, 0};
const uint8_t kBlackAlphaPacked[4] = {0, 0, 0, 255};
const int16_t kBlackMonoInt[1] = {0};
const uint8_t kBlackByte[1] = {0};
// The alpha-only models have no colour, so the pixel they return as black is full coverage.
const uint8_t kOpaqueByte[1] = {255};

// Counts the models that are in use, not the references to them: ADDREF raises it when a model
// goes from 0 to 1 and RELEASE lowers it on the way back. DLLCANUNLOADNOW reads it.
int32_t liveClassObjects = 0;
int32_t lockCount = 0;

}  // namespace

// The last column must equal the row's position. The model classes pick their row by position,
// while TRANSLATIONLIST and the switch in GENERICCOLORMODEL::MAKEMODELPICTURE go by that column,
// so a moved row needs all of them changed together. Bits are eight times bytes in each row.
const MODELINFO kModelInfo[kModelCount] = {
    {"RGBMODEL", &CLSID_RGBMODEL, 48, 6, false, true, kBlackRgb, 0},
    {"RGBAMODEL", &CLSID_RGBAMODEL, 64, 8, true, true, kBlackRgba, 1},
    {"RGBAINTMODEL", &CLSID_RGBAINTMODEL, 64, 8, true, true, kBlackRgbaInt, 2},
    {"RGBPACKEDMODEL", &CLSID_RGBPACKEDMODEL, 32, 4, false, true, kBlackPacked, 3},
    {"RGBAPACKEDMODEL", &CLSID_RGBAPACKEDMODEL, 32, 4, true, true, kBlackAlphaPacked, 4},
    {"HLSMODEL", &CLSID_HLSMODEL, 48, 6, false, true, kBlackRgb, 5},
    {"HLSAMODEL", &CLSID_HLSAMODEL, 64, 8, true, true, kBlackRgba, 6},
    {"HLSAINTMODEL", &CLSID_HLSAINTMODEL, 64, 8, true, true, kBlackRgbaInt, 7},
    {"MONOINTMODEL", &CLSID_MONOINTMODEL, 16, 2, false, true, kBlackMonoInt, 8},
    {"MONO8MODEL", &CLSID_MONO8MODEL, 8, 1, false, true, kBlackByte, 9},
    {"RGBPLUSAMODEL", &CLSID_RGBPLUSAMODEL, 32, 4, true, true, kBlackAlphaPacked, 10},
    {"ALPHA8MODEL", &CLSID_ALPHA8MODEL, 8, 1, true, false, kOpaqueByte, 11},
    {"RGBDIBMODEL", &CLSID_RGBDIBMODEL, 24, 3, false, true, kBlackPacked, 12},
    {"MONO8DIBMODEL", &CLSID_MONO8DIBMODEL, 8, 1, false, true, kBlackByte, 13},
    {"ALPHA8DIBMODEL", &CLSID_ALPHA8DIBMODEL, 8, 1, true, false, kOpaqueByte, 14},
};

}  // namespace canvas

using canvas::kModelInfo;

// ---- ACOLORMODEL ----

ACOLORMODEL::ACOLORMODEL(const canvas::MODELINFO& model) : AUNKNOWN(nullptr), info(model) {}
ACOLORMODEL::~ACOLORMODEL() = default;

// IUnknown is answered here and the rest is left to LOOKUP, which adds the reference itself;
// adding another after it would keep the model in use for good.
HRESULT ACOLORMODEL::QUERYINTERFACE(REFIID id, void** out) {
  if (!out) return E_POINTER;
  if (IsEqualIID(id, IID_IUnknown)) {
    *out = static_cast<AUNKNOWN*>(this);
    ADDREF();
    return S_OK;
  }
  return LOOKUP(id, out);
}

// An interface that is not served sets out to null, so a caller that ignores the result does not
// go on with an old pointer.
HRESULT ACOLORMODEL::LOOKUP(REFIID id, void** out) {
  if (IsEqualIID(id, IID_ICOLORMODEL)) {
    *out = static_cast<ICOLORMODEL*>(this);
  } else if (IsEqualIID(id, IID_IClassFactory)) {
    *out = static_cast<IClassFactory*>(this);
  } else {
    *out = nullptr;
    return E_NOINTERFACE;
  }
  ADDREF();
  return S_OK;
}

// The first reference marks the model as live; further ones change just its own count.
uint32_t ACOLORMODEL::ADDREF() {
  if (++refCount == 1) ++canvas::liveClassObjects;
  return refCount;
}

// The model is a static object, so the last release deletes nothing. It lowers the live count
// before it runs releaseCallback, and the model can be taken up again later by ADDREF.
uint32_t ACOLORMODEL::RELEASE() {
  if (refCount == 0) return 0;  // never below idle: the model is static
  if (--refCount > 0) return refCount;
  --canvas::liveClassObjects;
  releaseCallback();
  return 0;
}

uint16_t ACOLORMODEL::BITCOUNT() { return info.bits; }
// The product is formed in 32 bits and then cut to 16. For a model of 8 bytes a pixel, 8191 pixels
// give 65528, but 8192 would give 0, so callers must keep n below that.
uint16_t ACOLORMODEL::BYTECOUNT(uint16_t n) { return uint16_t(uint32_t(n) * info.bytes); }
BOOL ACOLORMODEL::HASALPHA() { return info.alpha; }
BOOL ACOLORMODEL::HASIMAGE() { return info.image; }
const GUID& ACOLORMODEL::MODELID() { return *info.id; }
// The pointer leads into the constant tables above, which several models share, so callers must
// not write through it despite the missing const.
void* ACOLORMODEL::BLACK() { return const_cast<void*>(info.black); }

// The flags describe the target model, not this one. Under Both, a target with alpha but no image,
// such as ALPHA8MODEL, gets the otherwise list, while RGBAMODEL gets whenHolds. Under None the
// otherwise list is used for any target.
const TRANSLATION* ACOLORMODEL::TRANSLATIONLIST(int16_t alpha, int16_t image) {
  const canvas::MODELLISTS& lists = canvas::kModelLists[info.index];
  bool holds = false;
  switch (lists.condition) {
    case canvas::ListCondition::None: holds = false; break;
    case canvas::ListCondition::Alpha: holds = alpha != 0; break;
    case canvas::ListCondition::Both: holds = alpha != 0 && image != 0; break;
  }
  return holds ? lists.whenHolds : lists.otherwise;
}

// Walks the list chosen for the target until an entry with a null id ends it. Either output may be
// null when the caller wants one direction, and both stay untouched when FALSE is returned.
BOOL ACOLORMODEL::GETTRANSLATOR(ICOLORMODEL* target, TRANSLATOR* to, TRANSLATOR* from) {
  if (!target) return FALSE;
  const TRANSLATION* list = TRANSLATIONLIST(int16_t(target->HASALPHA() != 0), int16_t(target->HASIMAGE() != 0));
  const GUID& id = target->MODELID();
  for (; list->id; ++list) {
    if (!IsEqualGUID(*list->id, id)) continue;
    if (to) *to = list->to;
    if (from) *from = list->from;
    return TRUE;
  }
  return FALSE;
}

// Lets a caller count i up from 0 until null comes back. It uses the same list as GETTRANSLATOR,
// so an id returned here can be found there for the same kind of target.
const GUID* ACOLORMODEL::LISTTRANSLATIONS(ICOLORMODEL* target, int16_t i) {
  if (!target || i < 0) return nullptr;
  const TRANSLATION* list = TRANSLATIONLIST(int16_t(target->HASALPHA() != 0), int16_t(target->HASIMAGE() != 0));
  for (int16_t k = 0; list->id; ++list, ++k)
    if (k == i) return list->id;
  return nullptr;
}

// The model is its own class object and its own instance: nothing new is made, and the caller gets
// another reference to the same static object. That is why aggregation is refused.
HRESULT ACOLORMODEL::CREATEINSTANCE(IUnknown* outer, REFIID id, void** out) {
  if (outer) return E_NOTIMPL;
  return QUERYINTERFACE(id, out);
}

HRESULT ACOLORMODEL::LOCKSERVER(BOOL) { return S_OK; }

HRESULT QUIVERCOLORMODEL::MAKEMODELPICTURE(IUnknown** out, IUnknown* outer) {
  if (!out) return E_POINTER;
  auto* picture = new QUIVERPICTURE(this, outer);
  if (!picture) return E_OUTOFMEMORY;
  // The reference is added on the inner unknown, not through the picture's outer one. In COM
  // aggregation the outer object must own the inner unknown, or its own count would include
  // itself.
  picture->inner.ADDREF();
  *out = picture->INNER();
  return S_OK;
}

// The table index picks the picture class. As with QUIVERCOLORMODEL, the caller receives the inner
// unknown with one reference.
HRESULT GENERICCOLORMODEL::MAKEMODELPICTURE(IUnknown** out, IUnknown* outer) {
  if (!out) return E_POINTER;
  GENERICPICTURE* picture = nullptr;
  HRESULT result = S_OK;
  switch (info.index) {
    case 12:  // RGBDIBMODEL
      picture = new RGB24PICTURE(this, outer, nullptr);
      break;
    case 13:  // MONO8DIBMODEL
    // Both models hold one byte a pixel, so they share a picture class and differ by the model
    // passed in.
    case 14:  // ALPHA8DIBMODEL
      picture = new MONO8PICTURE(this, outer, nullptr);
      break;
    case 10: {  // RGBPLUSAMODEL: an alpha plane in ALPHA8DIBMODEL
      HOLDER<ICOLORMODEL> alpha;
      // The plane's model is looked up before the picture is made, so a failure here leaves
      // nothing to undo.
      result = FINDCOLORMODEL(CLSID_ALPHA8DIBMODEL, alpha.OUT());
      if (FAILED(result)) return result;
      picture = new RGBPLUSAPICTURE(this, alpha.GET(), outer, nullptr);
      break;
    }
    // Takes the remaining generic models, and also a new one until it gets a case of its own.
    default:
      picture = new GENERICPICTURE(this, outer, nullptr);
      break;
  }
  if (!picture) return E_OUTOFMEMORY;
  picture->inner.ADDREF();
  *out = picture->INNER();
  return S_OK;
}

// The model classes: each is its table entry; the picture class comes with its family.
#define GENERIC_MODEL(NAME, INDEX)                               \
  class NAME : public GENERICCOLORMODEL {                        \
   public:                                                       \
    NAME() : GENERICCOLORMODEL(kModelInfo[INDEX]) {}             \
  };
#define QUIVER_MODEL(NAME, INDEX)                                \
  class NAME : public QUIVERCOLORMODEL {                         \
   public:                                                       \
    NAME() : QUIVERCOLORMODEL(kModelInfo[INDEX]) {}              \
  };
// The number is the row in kModelInfo, and a wrong one still compiles. The macro chosen decides
// the picture class: rows 3, 4, 9 and 11 make QUIVERPICTURE, the others go through the switch
// above.
GENERIC_MODEL(RGBMODEL, 0)
GENERIC_MODEL(RGBAMODEL, 1)
GENERIC_MODEL(RGBAINTMODEL, 2)
QUIVER_MODEL(RGBPACKEDMODEL, 3)
QUIVER_MODEL(RGBAPACKEDMODEL, 4)
GENERIC_MODEL(HLSMODEL, 5)
GENERIC_MODEL(HLSAMODEL, 6)
GENERIC_MODEL(HLSAINTMODEL, 7)
GENERIC_MODEL(MONOINTMODEL, 8)
QUIVER_MODEL(MONO8MODEL, 9)
GENERIC_MODEL(RGBPLUSAMODEL, 10)
QUIVER_MODEL(ALPHA8MODEL, 11)
GENERIC_MODEL(RGBDIBMODEL, 12)
GENERIC_MODEL(MONO8DIBMODEL, 13)
GENERIC_MODEL(ALPHA8DIBMODEL, 14)
#undef GENERIC_MODEL
#undef QUIVER_MODEL

namespace {

// The model objects, built in table order when the library is loaded and destroyed in reverse
// order when it is unloaded.
RGBMODEL rgbModel;
RGBAMODEL rgbaModel;
RGBAINTMODEL rgbaIntModel;
RGBPACKEDMODEL rgbPackedModel;
RGBAPACKEDMODEL rgbaPackedModel;
HLSMODEL hlsModel;
HLSAMODEL hlsaModel;
HLSAINTMODEL hlsaIntModel;
MONOINTMODEL monoIntModel;
MONO8MODEL mono8Model;
RGBPLUSAMODEL rgbPlusAModel;
ALPHA8MODEL alpha8Model;
RGBDIBMODEL rgbDibModel;
MONO8DIBMODEL mono8DibModel;
ALPHA8DIBMODEL alpha8DibModel;

// A list with too few entries would still compile and leave null pointers at its end, which
// FINDCLASSOBJECT would follow.
ACOLORMODEL* const kModels[canvas::kModelCount] = {
    &rgbModel,    &rgbaModel,  &rgbaIntModel,   &rgbPackedModel, &rgbaPackedModel,
    &hlsModel,    &hlsaModel,  &hlsaIntModel,   &monoIntModel,   &mono8Model,
    &rgbPlusAModel, &alpha8Model, &rgbDibModel, &mono8DibModel,  &alpha8DibModel,
};

// Names and ids for BuiltInModels, kept apart from kModelInfo, so a new model has to be entered in
// both.
const canvas::ModelEntry kEntries[canvas::kModelCount] = {
    {"RGBMODEL", &CLSID_RGBMODEL},           {"RGBAMODEL", &CLSID_RGBAMODEL},
    {"RGBAINTMODEL", &CLSID_RGBAINTMODEL},   {"RGBPACKEDMODEL", &CLSID_RGBPACKEDMODEL},
    {"RGBAPACKEDMODEL", &CLSID_RGBAPACKEDMODEL}, {"HLSMODEL", &CLSID_HLSMODEL},
    {"HLSAMODEL", &CLSID_HLSAMODEL},         {"HLSAINTMODEL", &CLSID_HLSAINTMODEL},
    {"MONOINTMODEL", &CLSID_MONOINTMODEL},   {"MONO8MODEL", &CLSID_MONO8MODEL},
    {"RGBPLUSAMODEL", &CLSID_RGBPLUSAMODEL}, {"ALPHA8MODEL", &CLSID_ALPHA8MODEL},
    {"RGBDIBMODEL", &CLSID_RGBDIBMODEL},     {"MONO8DIBMODEL", &CLSID_MONO8DIBMODEL},
    {"ALPHA8DIBMODEL", &CLSID_ALPHA8DIBMODEL},
};

// The built-in model with that class id, asked for the interface: walked from the last table
// entry to the first; 0x800401F2 with out untouched when none has the id.
HRESULT FINDCLASSOBJECT(REFCLSID clsid, REFIID id, void** out) {
  for (int i = canvas::kModelCount - 1; i >= 0; --i) {
    ICOLORMODEL* model = kModels[i];
    // Once the id matches, the answer of QUERYINTERFACE is final: a missing interface gives
    // E_NOINTERFACE, not the code for an unknown class.
    if (IsEqualGUID(model->MODELID(), clsid)) return kModels[i]->QUERYINTERFACE(id, out);
  }
  return CO_E_CLASSNOTSERVED;
}

}  // namespace

namespace canvas {

const ModelEntry* BuiltInModels() { return kEntries; }

namespace testing {
int32_t LiveClassObjects() { return liveClassObjects; }
}  // namespace testing

}  // namespace canvas

// The built-in models are tried first and need no COM. Other ids go to CoCreateInstance, for which
// the calling thread must have initialised COM. On success the caller owns one reference.
HRESULT FINDCOLORMODEL(const GUID& model, ICOLORMODEL** out) {
  if (!out) return E_POINTER;
  HRESULT result = FINDCLASSOBJECT(model, IID_ICOLORMODEL, reinterpret_cast<void**>(out));
  if (SUCCEEDED(result)) return result;
  // A model served by another in-process server is usable everywhere a built-in one is.
  return CoCreateInstance(model, nullptr, CLSCTX_INPROC_SERVER, IID_ICOLORMODEL, reinterpret_cast<void**>(out));
}

// The size is not used here: the picture comes back without pixels, and the caller has to allocate
// them, as MAKEPICTURE does. An outer object, if given, is handed on to the picture.
HRESULT MAKEAGGPICTURE(const GUID& model, uint32_t, IUnknown* outer, IUnknown** out) {
  if (!out) return E_POINTER;
  HOLDER<ICOLORMODEL> found;
  HRESULT result = FINDCOLORMODEL(model, found.OUT());
  if (FAILED(result)) return result;
  return found->MAKEMODELPICTURE(out, outer);
}

HRESULT MAKEPICTURE(const GUID& model, uint32_t size, ICANVAS** out) {
  if (!out) return E_POINTER;
  HOLDER<IUnknown> inner;
  HRESULT result = MAKEAGGPICTURE(model, size, nullptr, inner.OUT());
  if (FAILED(result)) return result;
  // The canvas interface brings its own reference, so the picture outlives the inner holder, which
  // lets go on return.
  result = inner->QUERYINTERFACE(IID_ICANVAS, reinterpret_cast<void**>(out));
  if (FAILED(result)) return result;
  // Size packs two 16-bit numbers: 0x00400020 is passed on as 64 and 32.
  if (!(*out)->ALLOCATESIZE(uint16_t(size >> 16), uint16_t(size & 0xFFFF))) return E_OUTOFMEMORY;
  return S_OK;
}

// Answers for the built-in models alone. It does not go through FINDCOLORMODEL, whose second step
// would turn back to COM, the usual caller of this function.
HRESULT DLLGETCLASSOBJECT(const CLSID& clsid, const IID& id, void** out) {
  if (!out) return E_POINTER;
  return FINDCLASSOBJECT(clsid, id, out);
}

HRESULT DLLCANUNLOADNOW() {
  return canvas::liveClassObjects != 0 || canvas::lockCount != 0 ? S_FALSE : S_OK;
}
