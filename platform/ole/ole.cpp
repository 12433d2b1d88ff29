// OLE's class registry and CoCreateInstance: a class maps to a server module that is loaded on
// first use and asked for its class factory through DLLGETCLASSOBJECT, or to a function in the
// process. One registry for the process, shared by every task, as the in-process servers are.
#include "platform/ole.h"

#include <string>
#include <vector>

#include "platform/kernel.h"

namespace {

struct Server {
  CLSID clsid;
  std::string module;               // empty for a function server
  LPFNGETCLASSOBJECT function;      // the function, or the module's export once loaded
  HINSTANCE instance;               // the loaded module, 0 until the first use
};

std::vector<Server>& Registry() {
  static std::vector<Server> servers;
  return servers;
}

Server* Find(REFCLSID clsid) {
  for (Server& s : Registry())
    if (IsEqualCLSID(s.clsid, clsid)) return &s;
  return nullptr;
}

void Drop(Server& s) {
  if (s.instance >= HINSTANCE_ERROR) FreeLibrary(s.instance);
  s.instance = 0;
}

Server& Entry(REFCLSID clsid) {
  if (Server* s = Find(clsid)) {
    Drop(*s);
    return *s;
  }
  Registry().push_back(Server{clsid, {}, nullptr, 0});
  return Registry().back();
}

// The class object getter of a registered server, loading its module when needed.
LPFNGETCLASSOBJECT Getter(Server& s) {
  if (s.function != nullptr || s.module.empty()) return s.function;
  HINSTANCE instance = LoadLibrary(s.module.c_str());
  if (instance < HINSTANCE_ERROR) return nullptr;
  auto getter = reinterpret_cast<LPFNGETCLASSOBJECT>(GetProcAddress(instance, "DLLGETCLASSOBJECT"));
  if (getter == nullptr) {
    FreeLibrary(instance);
    return nullptr;
  }
  s.instance = instance;
  s.function = getter;
  return getter;
}

}  // namespace

HRESULT CoCreateInstance(REFCLSID clsid, IUnknown* outer, DWORD context, REFIID id, void** out) {
  if (out == nullptr) return E_POINTER;
  *out = nullptr;
  if (context != CLSCTX_INPROC_SERVER) return REGDB_E_CLASSNOTREG;
  Server* server = Find(clsid);
  if (server == nullptr) return REGDB_E_CLASSNOTREG;
  LPFNGETCLASSOBJECT getter = Getter(*server);
  if (getter == nullptr) return REGDB_E_CLASSNOTREG;
  void* object = nullptr;
  HRESULT hr = getter(clsid, IID_IClassFactory, &object);
  if (FAILED(hr) || object == nullptr) return FAILED(hr) ? hr : REGDB_E_CLASSNOTREG;
  auto* factory = static_cast<IClassFactory*>(object);
  hr = factory->CREATEINSTANCE(outer, id, out);
  factory->RELEASE();
  if (FAILED(hr)) *out = nullptr;
  return hr;
}

namespace platform {

bool RegisterInprocServer(REFCLSID clsid, const char* module) {
  if (module == nullptr || *module == '\0') return false;
  Server& s = Entry(clsid);
  s.module = module;
  s.function = nullptr;
  return true;
}

bool RegisterClassObjectFunction(REFCLSID clsid, LPFNGETCLASSOBJECT function) {
  if (function == nullptr) return false;
  Server& s = Entry(clsid);
  s.module.clear();
  s.function = function;
  return true;
}

bool UnregisterServer(REFCLSID clsid) {
  auto& servers = Registry();
  for (auto it = servers.begin(); it != servers.end(); ++it) {
    if (!IsEqualCLSID(it->clsid, clsid)) continue;
    Drop(*it);
    servers.erase(it);
    return true;
  }
  return false;
}

}  // namespace platform
