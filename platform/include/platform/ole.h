// OLE: GUIDs, result codes, IUnknown and the class factory, and CoCreateInstance over a registry
// of in-process servers. The system's interfaces derive from IUnknown; its three slots carry the
// names the system calls them by (QUERYINTERFACE, ADDREF, RELEASE).
#pragma once

#include <cstring>

#include "platform/types.h"

struct GUID {
  uint32_t Data1;
  uint16_t Data2;
  uint16_t Data3;
  uint8_t Data4[8];
};
static_assert(sizeof(GUID) == 16, "a GUID is 16 bytes, compared as bytes");
using IID = GUID;
using CLSID = GUID;
using REFGUID = const GUID&;
using REFIID = const IID&;
using REFCLSID = const CLSID&;

inline BOOL IsEqualGUID(REFGUID a, REFGUID b) { return std::memcmp(&a, &b, sizeof(GUID)) == 0; }
inline BOOL IsEqualIID(REFIID a, REFIID b) { return IsEqualGUID(a, b); }
inline BOOL IsEqualCLSID(REFCLSID a, REFCLSID b) { return IsEqualGUID(a, b); }

using HRESULT = int32_t;
using SCODE = int32_t;
constexpr bool SUCCEEDED(HRESULT hr) { return hr >= 0; }
constexpr bool FAILED(HRESULT hr) { return hr < 0; }
constexpr HRESULT MAKE_SCODE(uint32_t severity, uint32_t facility, uint32_t code) {
  return HRESULT((severity << 31) | (facility << 16) | code);
}

// The result codes of OLE 2 (16-bit numbering).
constexpr HRESULT S_OK = 0;
constexpr HRESULT S_FALSE = 1;
constexpr HRESULT E_NOTIMPL = HRESULT(0x80000001u);
constexpr HRESULT E_OUTOFMEMORY = HRESULT(0x80000002u);
constexpr HRESULT E_INVALIDARG = HRESULT(0x80000003u);
constexpr HRESULT E_NOINTERFACE = HRESULT(0x80000004u);
constexpr HRESULT E_POINTER = HRESULT(0x80000005u);
constexpr HRESULT E_HANDLE = HRESULT(0x80000006u);
constexpr HRESULT E_ABORT = HRESULT(0x80000007u);
constexpr HRESULT E_FAIL = HRESULT(0x80000008u);
constexpr HRESULT E_ACCESSDENIED = HRESULT(0x80000009u);
constexpr HRESULT E_UNEXPECTED = HRESULT(0x8000FFFFu);
constexpr HRESULT CLASS_E_NOAGGREGATION = HRESULT(0x80040110u);
constexpr HRESULT CLASS_E_CLASSNOTAVAILABLE = HRESULT(0x80040111u);
constexpr HRESULT REGDB_E_CLASSNOTREG = HRESULT(0x80040154u);

inline constexpr IID IID_IUnknown = {0x00000000, 0x0000, 0x0000, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}};
inline constexpr IID IID_IClassFactory = {0x00000001, 0x0000, 0x0000, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}};

// Every interface begins with these three slots, in this order. A successful QUERYINTERFACE stores
// the interface and adds one reference; a failed one stores null. Objects are destroyed by their
// last RELEASE, never by delete through an interface.
struct IUnknown {
  virtual HRESULT QUERYINTERFACE(REFIID id, void** out) = 0;
  virtual uint32_t ADDREF() = 0;
  virtual uint32_t RELEASE() = 0;

 protected:
  ~IUnknown() = default;
};

struct IClassFactory : IUnknown {
  virtual HRESULT CREATEINSTANCE(IUnknown* outer, REFIID id, void** out) = 0;
  virtual HRESULT LOCKSERVER(BOOL lock) = 0;

 protected:
  ~IClassFactory() = default;
};

constexpr DWORD CLSCTX_INPROC_SERVER = 1;

// Makes an object of the class: finds the class's server in the registry below, asks it for its
// class object (IID_IClassFactory), calls CREATEINSTANCE(outer, id, out) and releases the factory.
// An unknown class, a context other than CLSCTX_INPROC_SERVER, or a server module that cannot be
// loaded or has no DLLGETCLASSOBJECT answers REGDB_E_CLASSNOTREG with out set to null; a server's
// failure is answered as it comes.
PLATFORM_API HRESULT CoCreateInstance(REFCLSID clsid, IUnknown* outer, DWORD context, REFIID id,
                                      void** out);

// The signature of a server's exported "DLLGETCLASSOBJECT".
using LPFNGETCLASSOBJECT = HRESULT (*)(REFCLSID clsid, REFIID id, void** out);

namespace platform {
// Registers an in-process server for the class: a module that LoadLibrary finds by the name and
// that exports DLLGETCLASSOBJECT. The module is loaded at the first CoCreateInstance of the class
// and stays loaded until the class is unregistered. A later registration of the class replaces
// an earlier one. Answers false for an empty name.
PLATFORM_API bool RegisterInprocServer(REFCLSID clsid, const char* module);
// Registers a function in this process as the class's server (tests, and libraries that serve
// their own classes).
PLATFORM_API bool RegisterClassObjectFunction(REFCLSID clsid, LPFNGETCLASSOBJECT function);
// Removes the class from the registry (and frees a module loaded for it); false when unknown.
PLATFORM_API bool UnregisterServer(REFCLSID clsid);
}  // namespace platform
