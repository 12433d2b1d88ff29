// The object base and the library's entry points: live class objects and DLLCANUNLOADNOW,
// class objects per interface id, aggregation of a picture in an outer object, the object base
// compiled into another module, and a colour model served by another in-process server through
// CoCreateInstance and used in a translation chain.
#include <gtest/gtest.h>

#include "unknown.h"
#include "canvastest.h"

#include "canvas/icanvas.h"

namespace {

using canvas::testing::LiveClassObjects;
using canvastest::CanvasTest;

class Objects : public CanvasTest {};

TEST_F(Objects, LiveClassObjectsRiseOnceAndFallToIdle) {
  EXPECT_EQ(DLLCANUNLOADNOW(), S_OK);
  int32_t live = LiveClassObjects();
  ICOLORMODEL *a = nullptr, *b = nullptr;
  ASSERT_EQ(FINDCOLORMODEL(CLSID_HLSMODEL, &a), S_OK);
  ASSERT_EQ(FINDCOLORMODEL(CLSID_HLSMODEL, &b), S_OK);
  EXPECT_EQ(a, b);
  EXPECT_EQ(LiveClassObjects(), live + 1);
  EXPECT_EQ(DLLCANUNLOADNOW(), S_FALSE);
  EXPECT_EQ(a->RELEASE(), 1u);
  EXPECT_EQ(b->RELEASE(), 0u);
  EXPECT_EQ(LiveClassObjects(), live);
  EXPECT_EQ(DLLCANUNLOADNOW(), S_OK);
  // A release past idle changes nothing.
  EXPECT_EQ(b->RELEASE(), 0u);
  EXPECT_EQ(LiveClassObjects(), live);
}

TEST_F(Objects, APictureKeepsItsModelLive) {
  ICANVAS *first = nullptr, *second = nullptr;
  ASSERT_EQ(MAKEPICTURE(CLSID_RGBDIBMODEL, (4u << 16) | 3, &first), S_OK);
  ASSERT_EQ(MAKEPICTURE(CLSID_RGBDIBMODEL, (4u << 16) | 3, &second), S_OK);
  EXPECT_EQ(DLLCANUNLOADNOW(), S_FALSE);
  EXPECT_EQ(first->RELEASE(), 0u);
  EXPECT_EQ(DLLCANUNLOADNOW(), S_FALSE);
  EXPECT_EQ(second->RELEASE(), 0u);
  EXPECT_EQ(DLLCANUNLOADNOW(), S_OK);
}

TEST_F(Objects, ClassObjectsPerInterface) {
  struct Case {
    const char* why;
    const IID* id;
    HRESULT result;
  } cases[] = {
      {"IUnknown: the primary interface", &IID_IUnknown, S_OK},
      {"its colour-model interface", &IID_ICOLORMODEL, S_OK},
      {"the class factory, so OLE's own road works", &IID_IClassFactory, S_OK},
      {"anything else", &IID_ICANVAS, E_NOINTERFACE},
  };
  ICOLORMODEL* model = nullptr;
  ASSERT_EQ(FINDCOLORMODEL(CLSID_MONOINTMODEL, &model), S_OK);
  for (const Case& c : cases) {
    void* out = &out;
    EXPECT_EQ(DLLGETCLASSOBJECT(CLSID_MONOINTMODEL, *c.id, &out), c.result) << c.why;
    if (c.result == S_OK) {
      ASSERT_NE(out, nullptr);
      if (c.id == &IID_ICOLORMODEL) {
        EXPECT_EQ(out, model);
      }
      static_cast<IUnknown*>(out)->RELEASE();
    } else {
      EXPECT_EQ(out, nullptr) << c.why;
    }
  }
  // A class not built in: the library's own code, out untouched.
  void* out = &out;
  EXPECT_EQ(DLLGETCLASSOBJECT(CanvasGuid(0x98), IID_IUnknown, &out), CO_E_CLASSNOTSERVED);
  EXPECT_EQ(out, &out);
  // The factory hands out the model itself and refuses aggregation.
  IClassFactory* factory = nullptr;
  ASSERT_EQ(DLLGETCLASSOBJECT(CLSID_MONOINTMODEL, IID_IClassFactory, reinterpret_cast<void**>(&factory)), S_OK);
  void* made = nullptr;
  EXPECT_EQ(factory->CREATEINSTANCE(nullptr, IID_ICOLORMODEL, &made), S_OK);
  EXPECT_EQ(made, model);
  static_cast<ICOLORMODEL*>(made)->RELEASE();
  IUnknown* outer = model;
  void* refused = &refused;
  EXPECT_EQ(factory->CREATEINSTANCE(outer, IID_ICOLORMODEL, &refused), E_NOTIMPL);
  EXPECT_EQ(refused, &refused);
  EXPECT_EQ(factory->LOCKSERVER(TRUE), S_OK);
  factory->RELEASE();
  model->RELEASE();
  EXPECT_EQ(DLLCANUNLOADNOW(), S_OK);
}

TEST_F(Objects, UnknownModelsStoreNothing) {
  ICANVAS* picture = reinterpret_cast<ICANVAS*>(&picture);
  EXPECT_EQ(MAKEPICTURE(CanvasGuid(0x99), 0x10001, &picture), REGDB_E_CLASSNOTREG);
  EXPECT_EQ(picture, reinterpret_cast<ICANVAS*>(&picture));
}

// An outer object that aggregates a picture: its own count, and the picture's interfaces
// reached through its inner unknown.
struct Outer : IUnknown {
  uint32_t count = 1;
  IUnknown* inner = nullptr;
  HRESULT QUERYINTERFACE(REFIID id, void** out) override {
    if (IsEqualIID(id, IID_IUnknown)) {
      *out = this;
      ADDREF();
      return S_OK;
    }
    return inner->QUERYINTERFACE(id, out);
  }
  uint32_t ADDREF() override { return ++count; }
  uint32_t RELEASE() override { return --count; }
};

TEST_F(Objects, AnAggregatedPictureAnswersThroughItsOuterObject) {
  Outer outer;
  ASSERT_EQ(MAKEAGGPICTURE(CLSID_RGBAMODEL, 0, &outer, &outer.inner), S_OK);
  ICANVAS* picture = nullptr;
  ASSERT_EQ(outer.inner->QUERYINTERFACE(IID_ICANVAS, reinterpret_cast<void**>(&picture)), S_OK);
  EXPECT_EQ(outer.count, 2u);  // the picture's interface counts on the outer object
  EXPECT_EQ(picture->WIDTH(), 0);
  void* unknown = nullptr;
  ASSERT_EQ(picture->QUERYINTERFACE(IID_IUnknown, &unknown), S_OK);
  EXPECT_EQ(unknown, &outer);
  outer.RELEASE();
  picture->RELEASE();
  EXPECT_EQ(outer.count, 1u);
  void* inner = nullptr;
  ASSERT_EQ(outer.inner->QUERYINTERFACE(IID_IUnknown, &inner), S_OK);
  EXPECT_EQ(inner, outer.inner);
  EXPECT_EQ(outer.inner->RELEASE(), 1u);
  // The inner unknown's last release destroys the picture while the outer object lives on.
  EXPECT_EQ(outer.inner->RELEASE(), 0u);
  EXPECT_EQ(DLLCANUNLOADNOW(), S_OK);
}

// The object base compiled into this test as into another module: a copy controls itself.
int releases = 0;
void CountRelease() { ++releases; }
struct Thing : AAGGREGATE {
  using AAGGREGATE::AAGGREGATE;
  HRESULT LOOKUP(REFIID, void** out) override {
    *out = nullptr;
    return E_NOINTERFACE;
  }
};

TEST(ObjectBase, CopiesControlThemselvesAndReleaseCallsTheCallback) {
  Outer outer;
  auto* first = new Thing(&outer, CountRelease);
  EXPECT_EQ(first->controlling, &outer);
  auto* copy = new Thing(*first);
  EXPECT_EQ(copy->controlling, copy->INNER());
  EXPECT_EQ(copy->refCount, 0u);
  EXPECT_EQ(copy->releaseCallback, &CountRelease);
  void* nothing = &nothing;
  EXPECT_EQ(copy->INNER()->QUERYINTERFACE(IID_ICANVAS, &nothing), E_NOINTERFACE);
  EXPECT_EQ(nothing, nullptr);
  copy->ADDREF();
  releases = 0;
  EXPECT_EQ(copy->RELEASE(), 0u);
  EXPECT_EQ(releases, 1);
  first->INNER()->ADDREF();
  EXPECT_EQ(first->INNER()->RELEASE(), 0u);
  EXPECT_EQ(releases, 2);
}

// ---- a colour model from another server ----

// {5A5A5A5A-...}: 4-byte B, G, R, X pixels, listing RGBPACKEDMODEL with its two translators.
constexpr CLSID kForeignId = {0x5A5A5A5A, 0x1, 0x2, {1, 2, 3, 4, 5, 6, 7, 8}};
void ToPacked(void* d, const void* s, uint16_t n) {
  auto* o = static_cast<uint8_t*>(d);
  auto* i = static_cast<const uint8_t*>(s);
  for (uint16_t k = 0; k < n; ++k, o += 4, i += 4) o[0] = i[2], o[1] = i[1], o[2] = i[0];
}

struct Foreign : ICOLORMODEL, IClassFactory {
  uint32_t count = 0;
  HRESULT QUERYINTERFACE(REFIID id, void** out) override {
    if (IsEqualIID(id, IID_ICOLORMODEL) || IsEqualIID(id, IID_IUnknown)) {
      *out = static_cast<ICOLORMODEL*>(this);
    } else if (IsEqualIID(id, IID_IClassFactory)) {
      *out = static_cast<IClassFactory*>(this);
    } else {
      *out = nullptr;
      return E_NOINTERFACE;
    }
    ++count;
    return S_OK;
  }
  uint32_t ADDREF() override { return ++count; }
  uint32_t RELEASE() override { return --count; }
  uint16_t BITCOUNT() override { return 32; }
  uint16_t BYTECOUNT(uint16_t n) override { return uint16_t(4 * n); }
  BOOL HASALPHA() override { return FALSE; }
  BOOL HASIMAGE() override { return TRUE; }
  const GUID& MODELID() override { return kForeignId; }
  void* BLACK() override { return black; }
  HRESULT MAKEMODELPICTURE(IUnknown**, IUnknown*) override { return E_NOTIMPL; }
  BOOL GETTRANSLATOR(ICOLORMODEL* target, TRANSLATOR* to, TRANSLATOR* from) override {
    if (!IsEqualGUID(target->MODELID(), CLSID_RGBPACKEDMODEL)) return FALSE;
    *to = ToPacked, *from = ToPacked;
    return TRUE;
  }
  const GUID* LISTTRANSLATIONS(ICOLORMODEL*, int16_t i) override { return i == 0 ? &CLSID_RGBPACKEDMODEL : nullptr; }
  HRESULT CREATEINSTANCE(IUnknown* outer, REFIID id, void** out) override {
    return outer ? CLASS_E_NOAGGREGATION : QUERYINTERFACE(id, out);
  }
  HRESULT LOCKSERVER(BOOL) override { return S_OK; }
  uint8_t black[4] = {0, 0, 0, 0};
};
Foreign foreign;

HRESULT ForeignServer(REFCLSID clsid, REFIID id, void** out) {
  if (!IsEqualCLSID(clsid, kForeignId)) return REGDB_E_CLASSNOTREG;
  return foreign.QUERYINTERFACE(id, out);
}

TEST_F(Objects, AModelFromAnotherServerWorksInAChain) {
  ASSERT_TRUE(platform::RegisterClassObjectFunction(kForeignId, ForeignServer));
  ICANVAS* picture = nullptr;
  ASSERT_EQ(MAKEPICTURE(CLSID_RGBDIBMODEL, (2u << 16) | 1, &picture), S_OK);
  IPICBUF* dib = nullptr;
  ASSERT_EQ(picture->MAKEPICBUF(CLSID_RGBDIBMODEL, 0, &dib), S_OK);
  const uint8_t bgr[3] = {10, 20, 30};
  ASSERT_NE(dib->PUTPIXEL(bgr, 1, 0), nullptr);
  dib->RELEASE();
  // RGBDIBMODEL to RGBPACKEDMODEL from the DIB model's list, then the foreign model's entry.
  IPICBUF* buffer = nullptr;
  ASSERT_EQ(picture->MAKEPICBUF(kForeignId, 1, &buffer), S_OK);
  EXPECT_TRUE(IsEqualGUID(buffer->MODELID(), kForeignId));
  EXPECT_FALSE(buffer->ISDIRECT());
  uint8_t pixel[4] = {0, 0, 0, 0};
  ASSERT_NE(buffer->COPYPIXEL(pixel, 1, 0), nullptr);
  EXPECT_EQ(pixel[0], 10);
  EXPECT_EQ(pixel[1], 20);
  EXPECT_EQ(pixel[2], 30);
  buffer->RELEASE();
  picture->RELEASE();
  EXPECT_EQ(foreign.count, 0u);
  EXPECT_TRUE(platform::UnregisterServer(kForeignId));
}

}  // namespace
