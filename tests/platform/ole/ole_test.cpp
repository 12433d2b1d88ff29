// OLE: GUID comparison and CoCreateInstance over a function server, with the refusals.
#include <gtest/gtest.h>

#include "platform/ole.h"

namespace {

// The two ids differ only in their last byte, 8 against 9, so a comparison that stopped early
// would take them for equal.
constexpr CLSID kClass = {0x12345678, 0x1234, 0x5678, {1, 2, 3, 4, 5, 6, 7, 8}};
constexpr CLSID kOther = {0x12345678, 0x1234, 0x5678, {1, 2, 3, 4, 5, 6, 7, 9}};

// A static object that is never deleted: RELEASE only counts. The count starts at 1, for the
// static object itself, so balanced callers bring it back to 1.
struct Object : IUnknown {
  uint32_t count = 1;
  HRESULT QUERYINTERFACE(REFIID id, void** out) override {
    if (!IsEqualIID(id, IID_IUnknown)) {
      *out = nullptr;
      return E_NOINTERFACE;
    }
    *out = this;
    // Each pointer handed out carries a reference that the caller must release; the refusal above
    // hands out null and adds none.
    ADDREF();
    return S_OK;
  }
  uint32_t ADDREF() override { return ++count; }
  uint32_t RELEASE() override { return --count; }
};
Object object;

// Also static, but counted from 0, so any reference still held after a creation shows up as a
// nonzero count.
struct Factory : IClassFactory {
  uint32_t count = 0;
  HRESULT QUERYINTERFACE(REFIID id, void** out) override {
    if (IsEqualIID(id, IID_IUnknown) || IsEqualIID(id, IID_IClassFactory)) {
      *out = this;
      ADDREF();
      return S_OK;
    }
    *out = nullptr;
    return E_NOINTERFACE;
  }
  uint32_t ADDREF() override { return ++count; }
  uint32_t RELEASE() override { return --count; }
  // No new object is made: each creation hands out the one static object with its count raised.
  // Aggregation is refused.
  HRESULT CREATEINSTANCE(IUnknown* outer, REFIID id, void** out) override {
    if (outer != nullptr) return CLASS_E_NOAGGREGATION;
    return object.QUERYINTERFACE(id, out);
  }
  HRESULT LOCKSERVER(BOOL) override { return S_OK; }
};
Factory factory;

// The registered server function. It checks the class itself and passes on a factory reference for
// the caller to release.
HRESULT GetClassObject(REFCLSID clsid, REFIID id, void** out) {
  if (!IsEqualCLSID(clsid, kClass)) return CLASS_E_CLASSNOTAVAILABLE;
  return factory.QUERYINTERFACE(id, out);
}

TEST(Ole, GuidsCompareAsBytes) {
  EXPECT_TRUE(IsEqualGUID(kClass, kClass));
  EXPECT_FALSE(IsEqualGUID(kClass, kOther));
  EXPECT_FALSE(IsEqualIID(IID_IUnknown, IID_IClassFactory));
}

TEST(Ole, CoCreateInstanceAsksTheRegisteredServer) {
  ASSERT_TRUE(platform::RegisterClassObjectFunction(kClass, GetClassObject));
  // Starts as a non-null marker, so the check below proves that the call wrote the pointer.
  void* out = reinterpret_cast<void*>(1);
  EXPECT_EQ(CoCreateInstance(kClass, nullptr, CLSCTX_INPROC_SERVER, IID_IUnknown, &out), S_OK);
  EXPECT_EQ(out, static_cast<IUnknown*>(&object));
  // 1 for the static object and 1 for the pointer just received; the RELEASE below returns it to
  // 1.
  EXPECT_EQ(object.count, 2u);
  EXPECT_EQ(factory.count, 0u) << "the factory is released";
  object.RELEASE();

  struct Case { const char* why; const CLSID* clsid; DWORD context; const IID* id; HRESULT answer; };
  // A class id used as an interface id that the object does not answer.
  const IID kNoSuch = kOther;
  const Case cases[] = {
      {"unknown class", &kOther, CLSCTX_INPROC_SERVER, &IID_IUnknown, REGDB_E_CLASSNOTREG},
      {"not in process", &kClass, 4, &IID_IUnknown, REGDB_E_CLASSNOTREG},
      {"interface the object lacks", &kClass, CLSCTX_INPROC_SERVER, &kNoSuch, E_NOINTERFACE},
  };
  for (const Case& c : cases) {
    // Set again for each case, so the null expected below must come from the refusing call.
    out = reinterpret_cast<void*>(1);
    EXPECT_EQ(CoCreateInstance(*c.clsid, nullptr, c.context, *c.id, &out), c.answer) << c.why;
    EXPECT_EQ(out, nullptr) << c.why;
  }
  EXPECT_TRUE(platform::UnregisterServer(kClass));
  EXPECT_EQ(CoCreateInstance(kClass, nullptr, CLSCTX_INPROC_SERVER, IID_IUnknown, &out), REGDB_E_CLASSNOTREG);
  // The first removal took the entry away, so a second finds nothing.
  EXPECT_FALSE(platform::UnregisterServer(kClass));
}

TEST(Ole, ModuleServerThatCannotBeLoadedIsNotRegistered) {
  // Registration succeeds although the module cannot be loaded; the failure shows only when an
  // object is asked for.
  ASSERT_TRUE(platform::RegisterInprocServer(kOther, "nosuchserver.dll"));
  void* out = nullptr;
  EXPECT_EQ(CoCreateInstance(kOther, nullptr, CLSCTX_INPROC_SERVER, IID_IUnknown, &out), REGDB_E_CLASSNOTREG);
  EXPECT_FALSE(platform::RegisterInprocServer(kOther, ""));
  // Registrations outlast a test, so the entry is taken out again.
  platform::UnregisterServer(kOther);
}

}  // namespace
